#include "platform/fileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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
    struct stat status {};
    int result = 0;
    if (::fstat(fd, &status) != 0)
        result = errno;
    else if (!S_ISREG(status.st_mode))
        result = EINVAL;
    while (result == 0 && ::flock(fd, (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        result = errno == EAGAIN ? EWOULDBLOCK : errno;
    }
    if (result != 0) {
        ::close(fd);
        return result;
    }
    m_handle = fd;
    return 0;
}

void FileLock::release() {
    if (m_handle < 0) return;
    ::close(m_handle);  // closing the only descriptor of the open file releases its lock
    m_handle = -1;
}

}  // namespace platform
