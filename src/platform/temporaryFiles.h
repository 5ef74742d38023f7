#pragma once
// Bookkeeping of the temporary files the program writes beside their targets (names start
// with kTemporaryPrefix): those of this process are removed when a termination signal ends it,
// and those that a killed run left are removed by a later one. A run holds the lock of each of
// its temporaries from the moment it is made until it is renamed or removed, so a later run
// removes only what it can lock: never the file of a run that is still writing it, whatever
// PID namespace or machine that run is in.

#include <string>
#include <string_view>

namespace platform {

// Marks a temporary file as being written (its removal on a termination signal starts with
// the first one), and as done once it was renamed or removed: its lock goes then. Any other file
// that must not outlive a run ended by a signal (an SDK's output being written) is tracked the
// same way.
void trackTemporary(const std::string& path);
void untrackTemporary(const std::string& path);

// Marks a folder made for an output that may not come about: a termination signal removes it
// after the tracked files, and only while it is empty then (folders tracked in the order they
// were made, outermost first, go innermost first). Untracked once the output is there, or the
// folder is gone.
void trackFolderMade(const std::string& path);
void untrackFolderMade(const std::string& path);

// Holds the lock of the tracked temporary just made at path, open at handle, until it is
// untracked. False when another run's sweep took it for a leftover between its making and the
// lock (that run removes it): the caller makes another. A file system that cannot lock leaves
// it unheld (true): no sweep can lock it either, so none removes it.
bool holdTemporary(const std::string& path, int handle);

// Whether a file name is one the program gives its temporaries: ".wftmp-<pid>-...".
bool isTemporaryName(std::string_view name);

// Removes the temporary file at path unless a running process holds it: it is locked without
// waiting and removed while locked, the test of the sweep below. 0 when removed; EWOULDBLOCK when
// a run holds it; ENOENT when nothing is there; EINVAL when it is not a regular file (ELOOP: a
// link); another errno value when it cannot be locked or removed.
int removeUnheldTemporary(const std::string& path);

// Removes, once per folder and process, the temporary files in the folder that no running
// process holds: regular files of the current user whose name carries the prefix. Links and
// other entries are left alone.
void removeStaleTemporaries(const std::string& folder);

// Forgets which folders were cleaned (for tests).
void resetStaleTemporaryFolders();

}  // namespace platform
