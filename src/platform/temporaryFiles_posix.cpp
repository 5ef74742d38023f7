#include "platform/temporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/filesystem.h"
#include "platform/terminationCleanup.h"

namespace platform {
namespace {

// Enough for every file one command writes at a time; beyond it a file is simply not removed
// on a signal (a later run removes it).
constexpr int kSlots = 64;
constexpr size_t kPathSize = 4096;

// Read by the signal handler: a slot's path is complete before it is marked in use. Zero at
// load without code: the table is 256 KiB, and a slot's page is touched only when used.
struct Slot {
    std::atomic<bool> used{false};
    char path[kPathSize]{};
};
constinit Slot g_slots[kSlots];
std::mutex g_slotsMutex;

void removeEveryTrackedFile() {
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
    }
}

std::mutex g_foldersMutex;
std::set<std::string> g_cleanedFolders;

// The process id of a temporary name ".wftmp-<pid>-...", or 0.
pid_t ownerOf(const std::string& name) {
    const size_t prefix = std::strlen(kTemporaryPrefix);
    if (name.compare(0, prefix, kTemporaryPrefix) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix, &end, 10);
    if (end == name.c_str() + prefix || *end != '-' || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

bool isRunning(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

void trackTemporary(const std::string& path) {
    runOnTerminationSignal(removeEveryTrackedFile);
    if (path.size() >= kPathSize) return;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_relaxed)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return;
    }
}

void untrackTemporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_relaxed) && path == slot.path) {
            slot.used.store(false, std::memory_order_release);
            return;
        }
    }
}

void removeStaleTemporaries(const std::string& folder) {
    {
        std::lock_guard<std::mutex> lock(g_foldersMutex);
        if (!g_cleanedFolders.insert(folder).second) return;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = ownerOf(name);
        if (owner == 0 || owner == self || isRunning(owner)) continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(dir);
}

void resetStaleTemporaryFolders() {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    g_cleanedFolders.clear();
}

}  // namespace platform
