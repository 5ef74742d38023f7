#pragma once
// The files one run of a command reads and writes, named before it writes anything, so
// that no output lands on one of the run's inputs or on another of its outputs.
//
//     DeclaredFiles files;
//     files.reads(listPath, "media list");
//     if (QvResult refused = files.writes(outputPath, "output file"); refused.error) ...
//
// Two paths name the same file when they lead to one device and inode (hard links and
// links followed), or to one name in one folder however the folder is spelled, or, when
// the folder is missing, to one absolute text once "." and ".." parts and repeated
// separators are folded. Names are compared case-sensitively. A refused target is not
// remembered; the command reports the refusal as its own write error and writes nothing
// there. Cache files a command works through are declared like any other file.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "platform/filesystem.h"

class DeclaredFiles {
public:
    // A file the run reads; `role` names it in refusals ("media list"). Whether it exists; what
    // the look at it found goes to info when given, for callers that need its size.
    bool reads(const qvUtf8String& path, std::string_view role, platform::FileInfo* info = nullptr);

    // A file the run writes, the whole run's result or one item's output. Refused when it is
    // a file read or written so far ("<role> is the same file as the <other role> : <path>"),
    // or an existing file the user may not write ("<role> cannot be written : <path> : " and
    // the system's reason), as writing into it would be. Accepted, it joins the written files.
    // systemError, when given, receives the errno value of a refusal (EINVAL for the same file,
    // else the permission's), for commands whose documented error is the system's text.
    // Outputs given one non-empty `content` (a copy's source) are the same bytes written again:
    // such a repeat of an earlier output is accepted. existed, when given, is told whether the
    // look at path (links followed) found a file, for writers that would look again.
    QvResult writes(const qvUtf8String& path, std::string_view role, int* systemError = nullptr,
                    std::string_view content = {}, bool* existed = nullptr);
    // The same checks as writes, but the output does not join the written files: for outputs
    // that a later item may name again without a clash.
    QvResult checkWrite(const qvUtf8String& path, std::string_view role, int* systemError = nullptr);

private:
    // The keys under which a path is known: its device and inode when it exists, and its
    // name in its folder (or its folded text); two paths sharing a key are one file.
    std::vector<std::string> keysOf(const std::string& path, bool& exists, platform::FileInfo& info);
    // The key part of the folder, looked up once per folder text.
    const std::string& folderKey(const std::string& foldedFolder);
    // The index of the declared file behind one of the keys, or npos.
    size_t find(const std::vector<std::string>& keys) const;
    QvResult refusal(const qvUtf8String& path, std::string_view role, int* systemError, std::string_view content,
                     std::vector<std::string>& keys, bool* existed = nullptr);
    void remember(const std::vector<std::string>& keys, std::string_view role, std::string_view content = {});

    struct Declared {
        std::string role;
        std::string content;  // of an output, when given
    };
    std::vector<Declared> m_files;                           // by declaration
    std::unordered_map<std::string, size_t> m_keys;          // key to index in m_files
    std::unordered_map<std::string, std::string> m_folders;  // folded folder text to its key part
};
