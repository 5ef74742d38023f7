#pragma once
// Bookkeeping of the temporary files the program writes beside their targets (names start
// with kTemporaryPrefix, then "<pid>-"): those of this process are removed when a termination
// signal ends it, and those that a killed run left are removed by a later one.

#include <string>

namespace platform {

// Marks a temporary file as being written (its removal on a termination signal starts with
// the first one), and as done once it was renamed or removed.
void trackTemporary(const std::string& path);
void untrackTemporary(const std::string& path);

// Removes, once per folder and process, the temporary files in the folder that a process
// which no longer runs left there: regular files of the current user whose name carries the
// prefix and a dead process id. Links and other entries are left alone.
void removeStaleTemporaries(const std::string& folder);

// Forgets which folders were cleaned (for tests).
void resetStaleTemporaryFolders();

}  // namespace platform
