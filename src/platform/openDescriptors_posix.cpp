/*
 * Scans /proc/self/fd with raw getdents64 and points each descriptor that opens the data of one
 * regular file at a shared /dev/null descriptor with dup2, using a fixed stack buffer and no
 * allocation so it can run in a signal's clean-up.
 */
#include "platform/openDescriptors_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The descriptor named by an entry of /proc/self/fd, -1 for "." and "..".
int descriptorOf(const char* name) {
    if (*name == '\0') return -1;
    int fd = 0;
    for (; *name != '\0'; ++name) {
        // Only decimal digits count, and the cap keeps fd * 10 + 9 within int, so an overlong name
        // gives -1 instead of overflowing.
        if (*name < '0' || *name > '9' || fd > 100000000) return -1;
        fd = fd * 10 + (*name - '0');
    }
    return fd;
}

// Whether fd opens the data of that very file.
bool opensFile(int fd, dev_t device, ino_t inode) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device || st.st_ino != inode) return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_PATH) == 0;
}

}  // namespace

int releaseDescriptorsOn(int at, const char* name, int& nullDevice) {
    struct stat file;
    // AT_SYMLINK_NOFOLLOW stats the entry itself, so a link or any non-regular entry matches
    // nothing and 0 is returned.
    if (::fstatat(at, name, &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)) return 0;
    const dev_t device = file.st_dev;
    const ino_t inode = file.st_ino;
    const int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return 0;
    int released = 0;
    alignas(8) char buffer[1024];
    for (bool more = true; more;) {
        const ssize_t got = ::getdents64(listing, buffer, sizeof buffer);
        more = got > 0;
        for (ssize_t at = 0; more && at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            // The offset moves to the next record before any continue below, so a skipped entry
            // never stalls the loop.
            at += entry->d_reclen;
            const int fd = descriptorOf(entry->d_name);
            if (fd < 0 || fd == listing || fd == nullDevice || !opensFile(fd, device, inode)) continue;
            if (nullDevice < 0) nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            // When /dev/null cannot be opened, both loops end and the remaining descriptors are
            // left as they are.
            more = nullDevice >= 0;
            if (more && ::dup2(nullDevice, fd) == fd) ++released;
        }
    }
    ::close(listing);
    return released;
}

}  // namespace platform
