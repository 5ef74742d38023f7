#pragma once
// Renaming without replacing anything. For the platform's own sources only.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Moves from to to unless an entry is there (EEXIST): an exclusive rename, else a link and the
// removal of the old name, else (a file system that has neither) a look at the target just before
// a rename. A symbolic link is moved as the link. Async-signal-safe.
inline int renameWithoutReplacing(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (::link(from, to) == 0) {
        (void)::unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    struct stat st;
    if (::lstat(to, &st) == 0) return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

}  // namespace platform
