#pragma once
// The process's own descriptors on a file, as a signal's clean-up lets them go. For the platform's
// own sources only.

namespace platform {

// Points every descriptor of the process that opens the data of the regular file `name` of the
// folder open at `at` (AT_FDCWD and a path: a path) at /dev/null (dup2); descriptors that only hold
// the file (O_PATH) are left, and nothing is done for a link or another kind of entry. The thread
// that holds one, an SDK still writing its clip, keeps a valid number whose writes go nowhere,
// never into a file opened later under that number; and the file gets its last close, so that a
// FUSE driver removes it at its unlink instead of keeping it under a hidden ".fuse_hidden" name,
// which would hold its folder until the process ends. For a clean-up that ends the process: a
// descriptor that another thread closes meanwhile may give its number to a file opened right then,
// which is pointed at /dev/null too. Async-signal-safe: the descriptors are read from /proc/self/fd
// with getdents64, within a kilobyte of stack; where /proc or /dev/null cannot be opened, none is
// pointed. nullDevice holds /dev/null once opened (-1 before), for the next call; the caller
// closes it. Returns how many descriptors were pointed.
int releaseDescriptorsOn(int at, const char* name, int& nullDevice);

}  // namespace platform
