/*
 * Reads the clip list for the metadata job and classifies each path by its extension.
 * readGetInfosTxt reads the whole file, splits it on LF, drops one trailing CR per line, skips
 * empty lines, and tags each path through getInfosKindOf while collecting the distinct kinds in
 * first-seen order.
 */
#include "media/getInfosUtils.h"

#include <algorithm>
#include <string_view>

#include "core/FileOperations.h"
#include "core/qvLogging.h"

int getInfosKindOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last separator belongs to a folder, so "/m.braw/clip" is unknown.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return kGetInfosUnknown;
    std::string extension = path.substr(dot + 1);
    // The lower-casing is ASCII only and ignores the locale: "R3D" becomes "r3d" and other bytes
    // stay as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (extension == "braw") return kGetInfosBRAW;
    if (extension == "r3d") return kGetInfosR3D;
    if (extension == "nev") return kGetInfosNEV;
    return kGetInfosUnknown;
}

QvResult readGetInfosTxt(const std::string& path, std::vector<std::pair<int, std::string>>& entries,
                         std::vector<int>& kinds) {
    QV_LOG(qvLogLevels::INFO, "Opening TXT");
    std::string text;
    if (readWholeFile(path, text).error) return QvResult("Impossible to open Txt Input");
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Only one CR is removed, so "w.braw\r\r" keeps one and is unknown.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // The check comes before the append, so 10001 paths pass and a 10002nd non-empty line
        // fails. Entries read before the failure stay in entries.
        if (entries.size() >= kMaxGetInfosPaths) return QvResult("Too much filepaths in Txt Input");
        std::string entryPath(line);
        const int kind = getInfosKindOf(entryPath);
        entries.emplace_back(kind, std::move(entryPath));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    return QvResult();
}
