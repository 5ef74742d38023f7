#pragma once
// The media list of "-show_metadata": one clip path per line.

#include <string>
#include <utility>
#include <vector>

#include "core/QvResult.h"

// Kinds of clip, by extension.
enum GetInfosKind : int {
    kGetInfosUnknown = 0,
    kGetInfosBRAW = 1,
    kGetInfosR3D = 2,
    kGetInfosNEV = 3,  // read through the RED SDK too
};

// At most this many paths are read.
inline constexpr std::size_t kMaxGetInfosPaths = 10001;

// The kind of the path from its extension (after the last "." behind the last "/" or "\",
// compared lower-cased).
int getInfosKindOf(const std::string& path);

// Reads the list at path: one path per line, taken as written but for one trailing CR (a NUL in
// it included: such a line names no clip, and is answered as one that cannot be opened); empty
// lines are skipped. Fills the (kind, path) entries in file order and the kinds that occur, each once.
// Errors "Impossible to open Txt Input" and "Too much filepaths in Txt Input".
QvResult readGetInfosTxt(const std::string& path, std::vector<std::pair<int, std::string>>& entries,
                         std::vector<int>& kinds);
