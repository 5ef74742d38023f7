#include "platform/fileAccess.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

bool isOpenInThisProcess(std::uint64_t device, std::uint64_t inode) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return false;
    bool open = false;
    while (const dirent* entry = ::readdir(dir)) {
        // Through the descriptor's link, which names its file even once removed: the descriptor
        // itself belongs to whichever thread opened it and is never touched here.
        struct stat st;
        if (entry->d_name[0] == '.' || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
        if (static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode) {
            open = true;
            break;
        }
    }
    ::closedir(dir);
    return open;
}

}  // namespace platform
