#include "platform/ownedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int readOwnedRegularFile(const std::string& path, std::string& content, std::int64_t maxSize) {
    // O_NOFOLLOW refuses a link; fstat checks the file actually opened, so nothing
    // can be swapped in between the check and the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? EPERM : errno;
    struct stat status {};
    int result = 0;
    if (::fstat(fd, &status) != 0)
        result = errno;
    else if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        result = EPERM;
    else if (status.st_size > maxSize)
        result = EFBIG;
    std::string bytes;
    char buffer[4096];
    while (result == 0) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0)
            result = errno;
        else if (count == 0)
            break;
        else if (static_cast<std::int64_t>(bytes.size()) + count > maxSize)
            result = EFBIG;  // it grew while being read
        else
            bytes.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    if (result == 0) content.swap(bytes);
    return result;
}

}  // namespace platform
