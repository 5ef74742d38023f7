#include "platform/fileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Takes the lock of the open file without waiting: 0, EWOULDBLOCK or the error of flock.
int lockWithoutWaiting(int fd, LockMode mode) {
    while (::flock(fd, (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN ? EWOULDBLOCK : errno;
    }
    return 0;
}

// 0 for an open regular file; EINVAL for any other kind of entry.
int regularFile(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return errno;
    return S_ISREG(status.st_mode) ? 0 : EINVAL;
}

// 0 when path leads to the open file; ENOENT when it leads nowhere or to another file.
int stillAtPath(int fd, const std::string& path, bool followLink) {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0) return errno;
    if ((followLink ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0)
        return errno == ENOTDIR ? ENOENT : errno;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 0 : ENOENT;
}

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

int FileLock::tryLock(const std::string& path, LockMode mode) {
    release();
    // Non-blocking open: a FIFO planted at the path must not stall the run.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int result = regularFile(fd);
    if (result == 0) result = lockWithoutWaiting(fd, mode);
    return keep(fd, result);
}

int FileLock::tryLockExisting(const std::string& path, bool followLink) {
    release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno == ENOTDIR ? ENOENT : errno;
    int result = regularFile(fd);
    if (result == 0) result = lockWithoutWaiting(fd, LockMode::Exclusive);
    // Locked only now: the file may have been renamed away (committed) or removed since the open.
    if (result == 0) result = stillAtPath(fd, path, followLink);
    return keep(fd, result);
}

int FileLock::tryLockExistingFolder(const std::string& path) {
    release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? EINVAL : errno;
    int result = lockWithoutWaiting(fd, LockMode::Exclusive);
    if (result == 0) result = stillAtPath(fd, path, false);
    return keep(fd, result);
}

int FileLock::tryLockOpenFile(int handle, const std::string& path) {
    release();
    // A descriptor of its own on the same open file: the lock stays when the caller closes handle.
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    int result = lockWithoutWaiting(fd, LockMode::Exclusive);
    // Between the making and the lock, another run may have locked it and removed it.
    if (result == 0) result = stillAtPath(fd, path, false);
    return keep(fd, result);
}

int FileLock::keep(int fd, int result) {
    if (result != 0) {
        ::close(fd);
        return result;
    }
    m_handle = fd;
    return 0;
}

void FileLock::release() {
    if (m_handle < 0) return;
    ::close(m_handle);  // closing the last descriptor of the open file releases its lock
    m_handle = -1;
}

}  // namespace platform
