#include "platform/inputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

InputFile::~InputFile() { close(); }

int InputFile::open(const std::string& path, bool followLinks) {
    close();
    // Non-blocking, so that opening a FIFO returns at once; the type test below refuses it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int rc = errno;
        ::close(fd);
        return rc;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    m_fd = fd;
    m_info.kind = FileKind::File;
    m_info.size = static_cast<std::int64_t>(st.st_size);
    m_info.device = static_cast<std::uint64_t>(st.st_dev);
    m_info.inode = static_cast<std::uint64_t>(st.st_ino);
    m_info.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    m_info.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (const auto& hook = openedHook()) hook(path);
    return 0;
}

std::function<void(const std::string& path)>& InputFile::openedHook() {
    static std::function<void(const std::string& path)> hook;
    return hook;
}

int InputFile::read(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (m_fd < 0) return EBADF;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int InputFile::seekTo(std::int64_t offset) {
    if (m_fd < 0) return EBADF;
    return ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

void InputFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_info = FileInfo();
}

}  // namespace platform
