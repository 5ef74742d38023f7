#pragma once
// The removal of a folder with everything in it, in one walk that a signal handler may run. For
// the platform's own sources only.

namespace platform {

// A folder is emptied down to this many levels of folders below it: an SDK writes its files at the
// top, and what lies deeper stays as it is.
inline constexpr int kMaxTreeDepth = 32;

// Removes the entry `name` of the folder open at parent (AT_FDCWD and a path for a folder named by
// path): a folder with everything in it, anything else as it is. Async-signal-safe: system calls
// only, no memory but a few kilobytes of stack, whatever the length of the names. Links are removed
// as links, never followed, and the walk stays on the folder's own mount: a folder mounted inside
// it (another file system, or a bind mount of the same one) is left as it is, and so is a folder
// that is itself a mount point. What stays (that, what lies more than kMaxTreeDepth levels below,
// anything the system refuses to remove) stays with the folders that lead to it and the working
// folder's mark (kWorkingFolderMark), which goes last. The caller looks at what is left.
// With OpenFiles::Released, for a signal's clean-up only, the process's descriptors on each file
// are pointed at /dev/null before the file goes (see releaseDescriptorsOn), so that a FUSE driver
// keeps no hidden name of a file that a thread of the process, an SDK's, still holds open.
enum class OpenFiles { Kept, Released };
void removeTree(int parent, const char* name, OpenFiles openFiles = OpenFiles::Kept);

}  // namespace platform
