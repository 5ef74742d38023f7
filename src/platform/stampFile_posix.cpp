/*
 * Creates or empties a stamp file and sets its times through the one descriptor opened, so the
 * type check, truncation and time update all act on that same entry.
 */
#include "platform/stampFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int touchStampFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int result = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        result = errno;
    } else if (!S_ISREG(st.st_mode)) {
        result = EINVAL;
    } else if (::ftruncate(fd, 0) != 0 || ::futimens(fd, nullptr) != 0) {
        result = errno;
    }
    // A failed close is reported only when nothing failed earlier, so the first error wins.
    if (::close(fd) != 0 && result == 0) result = errno;
    return result;
}

}  // namespace platform
