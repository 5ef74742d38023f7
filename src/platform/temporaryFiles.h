#pragma once
// Bookkeeping of the temporary files the program writes beside their targets (names start
// with kTemporaryPrefix): those of this process are removed when a termination signal ends it,
// and those that a killed run left are removed by a later one. A run holds the lock of each of
// its temporaries from the moment it is made until it is renamed or removed, so a later run
// removes only what it can lock: never the file of a run that is still writing it, whatever
// PID namespace or machine that run is in.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Marks a temporary file as being written (its removal on a termination signal starts with
// the first one), and as done once it was renamed or removed: its lock goes then. Any other file
// that must not outlive a run ended by a signal (an SDK's output being written) is tracked the
// same way. The signal's clean-up points the process's descriptors on such a file at /dev/null
// before it removes it, and likewise on the files of working folders and on placed files (see
// placeGuardedFile): a FUSE drive would keep a file still open under a hidden name, and the folder
// that holds it, until the process ends.
// False, and nothing tracked, once a termination signal's clean-up has begun: the file must then
// not be made.
bool trackTemporary(const std::string& path);
void untrackTemporary(const std::string& path);

// Makes the folder at path (mode 0777 less umask) for an output that may not come about, and marks
// it made: a termination signal removes it after the tracked files, and only while it is empty
// then (folders made in order, outermost first, go innermost first). The making and the mark are
// one step for the signal (see TerminationStep), on whichever thread it comes: its clean-up finds
// the folder either not made or made and marked, never made and unmarked (as a signal that came
// during the mkdir, a round trip to a FUSE driver, would find it otherwise). 0, or mkdir's errno
// value (EEXIST when something is there), nothing marked then; ECANCELED, nothing made, once a
// clean-up has begun. A path too long to be marked is made unmarked. Unmarked once the output is
// there, or the folder is gone (untrackFolderMade).
int makeTrackedFolder(const std::string& path);
void untrackFolderMade(const std::string& path);

// Marks a working folder of the run (a temporary name, see FileSystem::makeTemporaryFolder),
// tracked before it is made: a termination signal removes what it holds and the folder itself,
// after the tracked files and before the folders made. False, and nothing tracked, once the
// signal's clean-up has begun: no folder is made from then on. A clean-up that begins on another
// thread while the folder is being made waits for the making to end (madeTemporaryFolder, called
// whether it was made or not) before it removes the folder. Untracked once it is removed (its lock
// goes then) or left to the end of the process.
bool trackTemporaryFolder(const std::string& path);
void madeTemporaryFolder(const std::string& path);
void untrackTemporaryFolder(const std::string& path);

// Puts the run's file `from` (a file of a working folder) at its final name `to`, without
// replacing anything (see FileSystem::placeNewFile), guarded from before the move until the run
// reports it: a termination signal removes it again, only while the path still leads to that very
// file, which the run holds open (handle, closed by the guard's end) so that its identity passes to
// no other file meanwhile. A move is settled by the signal's clean-up as a results commit is: none
// begins once the clean-up has begun (ECANCELED), and the clean-up removes the source of a move
// under way before it looks at `to`, so that a move still to come finds nothing. The guard belongs
// to the placement that made it: it is kept or taken back through its own value, never by path,
// so a placement that fails or ends leaves another's guard of the same path as it is. The guard
// grows with the files a run places, however many. 0 or an errno value, guard then 0 and nothing
// moved: ENAMETOOLONG or ENOMEM when the file cannot be guarded, else the move's.
using PlacedGuard = std::uint64_t;
int placeGuardedFile(const std::string& from, const std::string& to, int handle, PlacedGuard& guard);
// For tests: runs on the thread about to take a step that a termination signal's clean-up settles
// (a placement's move, the making of a working folder), once the clean-up would see the step and
// before it is taken, so that a test can start a clean-up in between. nullptr: none. Returns the
// previous one.
using SettledStepHook = void (*)(const std::string& path);
SettledStepHook setSettledStepHook(SettledStepHook hook);
// The run reported the file: it stays, and its handle is closed.
void keepPlacedFile(PlacedGuard guard);
// Takes a placed file back: removed while its path still leads to the file placed (0), else left
// as it is (ENOENT; also for a guard that is no longer held). Not guarded afterwards either way.
int takeBackPlacedFile(PlacedGuard guard);

// A results file that reports placed files is being renamed from temporary to target: the files
// it reports (placed and not kept) are the run's until the rename, and stay from the rename on.
// One word decides between a commit and the termination signal's clean-up, whichever thread each
// runs on: once the clean-up has begun, no commit begins any more (false: do not rename; the
// process is ending), and a commit that began before is counted by the rename itself. The
// clean-up removes the temporary first, so that a rename still to come finds nothing; when the
// temporary was gone already and the target is that very file, the rename came and the files
// reported stay. False also when the temporary is gone or a path is too long, since no rename can
// come then. After true: rename; after a rename, keep the files (keepPlacedFile), then call
// endReport; after a failure, endReport, and take them back. One commit at a time.
bool beginReport(const std::string& temporary, const std::string& target, const std::vector<PlacedGuard>& reported);
// Runs rename, which renames the temporary file at `temporary` over its target (0 or an errno
// value). For the temporary of the report begun, the rename is one step for a termination signal
// (see TerminationStep): on whichever thread the signal comes, the clean-up finds it either not
// taken or done, also where the file system links and unlinks instead, and keeps the files reported
// exactly when it was done. ECANCELED, nothing renamed, once a clean-up has begun.
int renameTemporary(const std::string& temporary, const std::function<int()>& rename);
void endReport();

// Removes the folder at path with everything in it, links inside as links, never following one,
// in one walk whose cost grows with the number of entries, however deep they lie and however long
// their names. The walk stays on the folder's own mount. What it cannot remove stays as it is,
// with the folders that lead to it and the working folder's mark (see kWorkingFolderMark), so that
// a later sweep still knows the folder: what lies in folders more than 32 levels below it, a
// folder mounted inside it (the whole folder when it is a mount point itself), and anything the
// system refuses to remove. 0 when it is gone, else an errno value (ENOTEMPTY: something stayed).
int removeFolderTree(const std::string& path);

// Holds the lock of the tracked temporary just made at path, open at handle, until it is
// untracked. False when another run's sweep took it for a leftover between its making and the
// lock (that run removes it): the caller makes another. A file system that cannot lock leaves
// it unheld (true): no sweep can lock it either, so none removes it.
bool holdTemporary(const std::string& path, int handle);

// Whether a file name has exactly the form the program gives its temporaries and working folders
// (see kTemporaryPrefix): ".wftmp-<pid>-<13 lower-case hex digits>-<at most 160 bytes>".
bool isTemporaryName(std::string_view name);

// Removes the temporary file at path unless a running process holds it: it is locked without
// waiting and removed while locked, the test of the sweep below. 0 when removed; EWOULDBLOCK when
// a run holds it; ENOENT when nothing is there; EINVAL when it is not a regular file (ELOOP: a
// link); another errno value when it cannot be locked or removed.
int removeUnheldTemporary(const std::string& path);

// Removes, once per folder and process, the temporary files and working folders in the folder
// that no running process holds: regular files and folders of the current user whose name has the
// temporaries' exact form; a folder only when it carries a working folder's mark (then with what
// it holds, as removeFolderTree removes it) or is empty. Links, other entries and a user's folder
// of a like name are left alone. What stays of a folder is left to the next run's sweep.
void removeStaleTemporaries(const std::string& folder);

// Forgets which folders were cleaned (for tests).
void resetStaleTemporaryFolders();

}  // namespace platform
