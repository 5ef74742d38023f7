#include "platform/fileAccess.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

bool isReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool isOpenInThisProcess(std::uint64_t device, std::uint64_t inode) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return false;
    bool open = false;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        struct stat st;
        if (end == entry->d_name || *end != '\0' || ::fstat(static_cast<int>(fd), &st) != 0) continue;
        if (static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode) {
            open = true;
            break;
        }
    }
    ::closedir(dir);
    return open;
}

}  // namespace platform
