#pragma once
// "-copyFiles": copies groups of media files with their dependencies and proxies,
// prints the job's progress lines and rewrites the results file as groups finish.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/JsonDocument.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "media/copyFileWin.h"
#include "platform/filesystem.h"

class DeclaredFiles;

// One file to copy, and how its copy went.
struct CopyFileInfos {
    std::string inputFile;
    bool isProxy = false;  // always false for the main file of an action
    std::string outFilepath;
    // False for a path that is not a valid text (JsonDocument::isValidText; shown by showText):
    // it names no file, and fails the copy.
    bool inputFileUsable = true;
    bool outFilepathUsable = true;
    bool success = false;
    std::string details;
    // The job's look at inputFile while it counted the bytes, when it found the file: the copy
    // takes it instead of looking again.
    std::optional<platform::FileInfo> countedSource;
};

// One element of a group's "internalActions": a file and the files that belong to it.
struct InternalAction {
    CopyFileInfos mainFile;
    std::vector<CopyFileInfos> dependencies;
    bool onlyProxy = false;  // copy only the dependencies marked as proxies
};

// One group of the copy command: a member of its root object.
struct CopyAction {
    std::string groupName;
    std::vector<InternalAction> internalActions;
};

using CopyActionList = std::vector<std::shared_ptr<CopyAction>>;

// At most this many groups, actions per group and dependencies per action are read;
// reaching a limit is logged and the rest of that level is left out.
inline constexpr size_t kMaxCopyEntries = 100000;

// Appends the groups of the copy command at path, in file order. The first faulty
// entry ends the read with its error; the groups completed before it stay.
QvResult readJSONCopyCommand(const std::string& path, const std::shared_ptr<CopyActionList>& groups);
// The same with another limit per level.
QvResult readJSONCopyCommand(const std::string& path, const std::shared_ptr<CopyActionList>& groups, size_t maxEntries);

// The bytes the run will copy: regular files of more than 0 bytes. Each source it counts
// (absolute paths only) is declared as a file the run reads.
std::uint64_t getTotalFilesSize(const std::shared_ptr<CopyActionList>& groups, DeclaredFiles& files);

// Copies one group (its files' progress lines carry groupIndex) and writes its results
// member into results, a writer inside the results' root object. Always succeeds. Each
// destination must pass files.writes (see copyFile).
QvResult copy_and_fillJsonOutput(int groupIndex, const std::shared_ptr<CopyAction>& group, JsonStreamWriter& results,
                                 CopyProgress& progress, DeclaredFiles& files);

// args: the switch, the copy command JSON, the results JSON. 2 with fewer, -1 when
// the copy command cannot be read, else 0 (failed copies are in the results). A results
// path that is a file the run reads is refused before any copy, as a results file that
// cannot be written (logged only). When the last write of the results fails, a partial
// results file of an earlier write is removed.
int command_copyFiles(const std::vector<qvUtf8String>& args);
