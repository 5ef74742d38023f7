#include "platform/temporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/fileLock.h"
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
// The folders made for outputs: a job makes a few levels at a time.
constexpr int kFolderSlots = 16;
constinit Slot g_folderSlots[kFolderSlots];
std::mutex g_slotsMutex;

// Files first, so that the folders they were in are empty; then the folders, each only while
// empty (rmdir), again while one went: a deeper level may sit in an earlier slot than its parent.
void removeEveryTrackedFile() {
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
    }
    for (bool removed = true; removed;) {
        removed = false;
        for (int i = kFolderSlots - 1; i >= 0; --i) {
            Slot& slot = g_folderSlots[i];
            if (slot.path[0] != '\0' && slot.used.load(std::memory_order_acquire) && ::rmdir(slot.path) == 0) {
                slot.path[0] = '\0';  // gone: not tried again
                removed = true;
            }
        }
    }
}

// Takes the first free slot of the table for path (nothing when none is free or it is too long).
template <int N>
void takeSlot(Slot (&slots)[N], const std::string& path) {
    runOnTerminationSignal(removeEveryTrackedFile);
    if (path.size() >= kPathSize) return;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (Slot& slot : slots) {
        if (slot.used.load(std::memory_order_relaxed)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true, std::memory_order_release);
        return;
    }
}

// Frees the slot of path; g_slotsMutex held.
template <int N>
void freeSlot(Slot (&slots)[N], const std::string& path) {
    for (Slot& slot : slots) {
        if (slot.used.load(std::memory_order_relaxed) && path == slot.path) {
            slot.used.store(false, std::memory_order_release);
            return;
        }
    }
}

// The locks of this process's temporaries, by path, under g_slotsMutex; never read by the
// signal handler. Never destroyed: a copy may still run on another thread while the process exits.
std::map<std::string, FileLock>& heldLocks() {
    static auto& held = *new std::map<std::string, FileLock>;
    return held;
}

std::mutex g_foldersMutex;
std::set<std::string> g_cleanedFolders;

}  // namespace

bool isTemporaryName(std::string_view name) {
    const std::string_view prefix(kTemporaryPrefix);
    if (name.substr(0, prefix.size()) != prefix) return false;
    const size_t digits = prefix.size();
    size_t end = digits;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        ++end;
    return end != digits && end < name.size() && name[end] == '-';
}

int removeUnheldTemporary(const std::string& path) {
    // Locked: its run still writes it (this process's own included).
    FileLock abandoned;
    if (const int rc = abandoned.tryLockExisting(path); rc != 0) return rc;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

void trackTemporary(const std::string& path) { takeSlot(g_slots, path); }

void untrackTemporary(const std::string& path) {
    FileLock released;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    if (auto held = heldLocks().find(path); held != heldLocks().end()) {
        released = std::move(held->second);
        heldLocks().erase(held);
    }
    freeSlot(g_slots, path);
}

void trackFolderMade(const std::string& path) { takeSlot(g_folderSlots, path); }

void untrackFolderMade(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    freeSlot(g_folderSlots, path);
}

bool holdTemporary(const std::string& path, int handle) {
    FileLock lock;
    const int rc = lock.tryLockOpenFile(handle, path);
    if (rc == EWOULDBLOCK || rc == ENOENT) return false;
    if (rc != 0) return true;
    std::lock_guard<std::mutex> guard(g_slotsMutex);
    heldLocks()[path] = std::move(lock);
    return true;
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
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        (void)removeUnheldTemporary(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
}

void resetStaleTemporaryFolders() {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    g_cleanedFolders.clear();
}

}  // namespace platform
