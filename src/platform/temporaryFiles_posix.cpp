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
#include <utility>
#include <vector>

#include "platform/fileLock.h"
#include "platform/filesystem.h"
#include "platform/terminationCleanup.h"

namespace platform {
namespace {

constexpr size_t kPathSize = 4096;

// A table the signal handler reads without a lock: a first block of slots in static storage, and
// further blocks made when every slot is taken (outside the handler, under g_slotsMutex), linked
// once complete and never freed, so that the handler can walk them whenever it runs. A slot's
// path is complete before it is marked in use. Zero at load without code: a block's pages are
// touched only when its slots are used.
template <class SlotT, int N>
struct GuardTable {
    struct Block {
        SlotT slots[N];
        std::atomic<Block*> next{nullptr};
    };
    Block first;

    // Calls visit on every slot, as the handler does.
    template <class Visit>
    void forEach(Visit visit) {
        for (Block* block = &first; block; block = block->next.load(std::memory_order_acquire)) {
            for (SlotT& slot : block->slots)
                visit(slot);
        }
    }
    // A slot not in use, the table grown when none is; nullptr when no memory can be had.
    // g_slotsMutex held.
    SlotT* freeSlot() {
        Block* last = &first;
        for (Block* block = &first; block; block = block->next.load(std::memory_order_relaxed)) {
            for (SlotT& slot : block->slots) {
                if (!slot.used.load(std::memory_order_relaxed)) return &slot;
            }
            last = block;
        }
        Block* grown = new (std::nothrow) Block();
        if (!grown) return nullptr;
        last->next.store(grown, std::memory_order_release);
        return &grown->slots[0];
    }
};

struct Slot {
    std::atomic<bool> used{false};
    char path[kPathSize]{};
};
// The temporary files being written, the folders made for outputs, and the working folders of the
// jobs running now and of those given up on.
constinit GuardTable<Slot, 32> g_temporaries;
constinit GuardTable<Slot, 8> g_foldersMade;
constinit GuardTable<Slot, 8> g_workingFolders;
std::mutex g_slotsMutex;

// A file put at its final name, with the identity it had then: a spanned clip is many files.
// `reported` marks the files that the results file being committed reports (see beginReport).
// `guard` names the placement (never 0 while used) and `handle` keeps the file's identity (valid
// while used); both under g_slotsMutex, never read by the handler.
struct PlacedSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> reported{false};
    dev_t device = 0;
    ino_t inode = 0;
    char path[kPathSize]{};
    PlacedGuard guard = 0;
    int handle = 0;
};
constinit GuardTable<PlacedSlot, 32> g_placed;
PlacedGuard g_lastGuard = 0;  // under g_slotsMutex

// The results file being renamed into place, with the identity of its temporary file; filled
// while g_commit holds kPreparing, read by the handler once it holds kCommitting.
struct PendingReport {
    dev_t device = 0;
    ino_t inode = 0;
    char temporary[kPathSize]{};
    char target[kPathSize]{};
};
constinit PendingReport g_report;

// The one word that a results commit and the termination clean-up take (see beginReport).
constexpr unsigned kPreparing = 1;   // a commit fills g_report
constexpr unsigned kCommitting = 2;  // g_report is complete; its rename may come
constexpr unsigned kCleaningUp = 4;  // the clean-up began: no commit begins any more
constinit std::atomic<unsigned> g_commit{0};

// Deepest level of a working folder that is emptied: an SDK writes its files at the top.
constexpr int kMaxTreeDepth = 8;

// Removes the entry `name` of the folder open at parent: a folder with everything in it (never
// through a link), anything else as it is. Async-signal-safe: the handler calls it too. A folder
// that a thread of the process fills meanwhile is read again until it stays empty.
void removeTree(int parent, const char* name, int depth) {
    if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[2048];
    for (int pass = 0; pass < 8; ++pass) {
        bool found = false;
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t got; (got = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* entryName = entry->d_name;
                if (entryName[0] == '.' && (entryName[1] == '\0' || (entryName[1] == '.' && entryName[2] == '\0')))
                    continue;
                found = true;
                if (depth < kMaxTreeDepth) removeTree(fd, entryName, depth + 1);
            }
        }
        if (!found || ::unlinkat(parent, name, AT_REMOVEDIR) == 0) break;
    }
    ::close(fd);
    (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

// Whether results took their name: the clean-up takes the commit word first, so that no commit
// begins from now on; a commit under way is decided by the rename itself: the temporary is removed
// first, so that a rename still to come finds nothing; when it was gone already and the target is
// that very file, the rename came. Async-signal-safe.
bool reportWasCommitted() {
    if ((g_commit.fetch_or(kCleaningUp, std::memory_order_acq_rel) & kCommitting) == 0) return false;
    if (::unlink(g_report.temporary) == 0 || errno != ENOENT) return false;
    struct stat st;
    return ::lstat(g_report.target, &st) == 0 && st.st_dev == g_report.device && st.st_ino == g_report.inode;
}

// Placed files that are still the files placed, then the files being written, then the working
// folders, so that the folders they were in are empty; then the folders made, each only while
// empty (rmdir), again while one went: a deeper level may sit in an earlier slot than its parent.
void removeEveryTrackedFile() {
    const bool reportedStay = reportWasCommitted();
    g_placed.forEach([&](PlacedSlot& slot) {
        struct stat st;
        if (slot.used.load(std::memory_order_acquire) &&
            !(reportedStay && slot.reported.load(std::memory_order_acquire)) && ::lstat(slot.path, &st) == 0 &&
            st.st_dev == slot.device && st.st_ino == slot.inode)
            ::unlink(slot.path);
    });
    g_temporaries.forEach([](Slot& slot) {
        if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
    });
    g_workingFolders.forEach([](Slot& slot) {
        if (slot.used.load(std::memory_order_acquire)) removeTree(AT_FDCWD, slot.path, 0);
    });
    for (bool removed = true; removed;) {
        removed = false;
        g_foldersMade.forEach([&](Slot& slot) {
            if (slot.path[0] != '\0' && slot.used.load(std::memory_order_acquire) && ::rmdir(slot.path) == 0) {
                slot.path[0] = '\0';  // gone: not tried again
                removed = true;
            }
        });
    }
}

// Takes a free slot of the table for path (nothing when it is too long, or no memory is left).
template <int N>
void takeSlot(GuardTable<Slot, N>& table, const std::string& path) {
    runOnTerminationSignal(removeEveryTrackedFile);
    if (path.size() >= kPathSize) return;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    if (Slot* slot = table.freeSlot()) {
        std::memcpy(slot->path, path.c_str(), path.size() + 1);
        slot->used.store(true, std::memory_order_release);
    }
}

// The slot in use for path, nullptr when none is; g_slotsMutex held.
template <class SlotT, int N>
SlotT* slotOf(GuardTable<SlotT, N>& table, const std::string& path) {
    SlotT* found = nullptr;
    table.forEach([&](SlotT& slot) {
        if (!found && slot.used.load(std::memory_order_relaxed) && path == slot.path) found = &slot;
    });
    return found;
}

// Frees the slot of path; g_slotsMutex held.
template <int N>
void freeSlot(GuardTable<Slot, N>& table, const std::string& path) {
    if (Slot* slot = slotOf(table, path)) slot->used.store(false, std::memory_order_release);
}

// The locks of this process's temporaries, by path, under g_slotsMutex; never read by the
// signal handler. Never destroyed: a copy may still run on another thread while the process exits.
std::map<std::string, FileLock>& heldLocks() {
    static auto& held = *new std::map<std::string, FileLock>;
    return held;
}

// The slot of the placement guard, nullptr when it is no longer held; g_slotsMutex held.
PlacedSlot* slotOfGuard(PlacedGuard guard) {
    PlacedSlot* found = nullptr;
    g_placed.forEach([&](PlacedSlot& slot) {
        if (!found && guard != 0 && slot.guard == guard && slot.used.load(std::memory_order_relaxed)) found = &slot;
    });
    return found;
}

// Ends the placement's guard: its slot freed, its descriptor given (-1 when the guard is no longer
// held); g_slotsMutex held.
int unguardPlaced(PlacedSlot* slot) {
    if (!slot) return -1;
    slot->used.store(false, std::memory_order_release);
    slot->guard = 0;
    return slot->handle;
}

// Frees the slot of the entry at path and lets its lock go (after the mutex: the lock's object
// outlives the guard).
template <int N>
void untrackHeld(GuardTable<Slot, N>& table, const std::string& path) {
    FileLock released;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    if (auto held = heldLocks().find(path); held != heldLocks().end()) {
        released = std::move(held->second);
        heldLocks().erase(held);
    }
    freeSlot(table, path);
}

std::mutex g_foldersMutex;
std::set<std::string> g_cleanedFolders;

// Removes the working folder at path with what it holds unless a running process holds it, and
// only when it is provably a run's: it carries the mark that a run puts in first (a regular file
// of the user), or it is empty (its run was killed before that). A folder of a like name that
// the user made is left as it is.
void removeUnheldTemporaryFolder(const std::string& path) {
    FileLock abandoned;
    if (abandoned.tryLockExistingFolder(path) != 0) return;
    struct stat mark;
    if (::fstatat(abandoned.handle(), kWorkingFolderMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode) &&
        mark.st_uid == ::geteuid())
        removeTree(AT_FDCWD, path.c_str(), 0);
    else
        (void)::rmdir(path.c_str());  // only while empty
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHexDigit(char c) { return isDecimalDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

bool isTemporaryName(std::string_view name) {
    const std::string_view prefix(kTemporaryPrefix);
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    // The process id: no sign, no leading zero, at most ten digits.
    size_t digits = 0;
    while (digits < name.size() && isDecimalDigit(name[digits]))
        ++digits;
    if (digits == 0 || digits > 10 || name[0] == '0' || digits == name.size() || name[digits] != '-') return false;
    name.remove_prefix(digits + 1);
    if (name.size() <= kTemporaryUniqueDigits || name[kTemporaryUniqueDigits] != '-') return false;
    for (size_t i = 0; i < kTemporaryUniqueDigits; ++i)
        if (!isLowerHexDigit(name[i])) return false;
    return name.size() - kTemporaryUniqueDigits - 1 <= kTemporaryNamePart;
}

int removeUnheldTemporary(const std::string& path) {
    // Locked: its run still writes it (this process's own included).
    FileLock abandoned;
    if (const int rc = abandoned.tryLockExisting(path); rc != 0) return rc;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

void trackTemporary(const std::string& path) { takeSlot(g_temporaries, path); }

void untrackTemporary(const std::string& path) { untrackHeld(g_temporaries, path); }

void trackTemporaryFolder(const std::string& path) { takeSlot(g_workingFolders, path); }

void untrackTemporaryFolder(const std::string& path) { untrackHeld(g_workingFolders, path); }

int removeFolderTree(const std::string& path) {
    removeTree(AT_FDCWD, path.c_str(), 0);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    return ENOTEMPTY;
}

PlacedGuard guardPlacedFile(const std::string& path, int handle) {
    runOnTerminationSignal(removeEveryTrackedFile);
    struct stat st;
    if (path.size() >= kPathSize || ::fstat(handle, &st) != 0) {
        ::close(handle);
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    PlacedSlot* slot = g_placed.freeSlot();
    if (!slot) {
        ::close(handle);
        return 0;
    }
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    slot->device = st.st_dev;
    slot->inode = st.st_ino;
    slot->guard = ++g_lastGuard;
    slot->handle = handle;
    // A slot that a file kept by a report left: the new file is no part of that report.
    slot->reported.store(false, std::memory_order_relaxed);
    slot->used.store(true, std::memory_order_release);
    return slot->guard;
}

bool beginReport(const std::string& temporary, const std::string& target, const std::vector<PlacedGuard>& reported) {
    runOnTerminationSignal(removeEveryTrackedFile);
    struct stat st;
    if (temporary.size() >= kPathSize || target.size() >= kPathSize || ::lstat(temporary.c_str(), &st) != 0)
        return false;  // no rename can come
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    unsigned idle = 0;
    if (!g_commit.compare_exchange_strong(idle, kPreparing, std::memory_order_acq_rel)) return false;
    std::memcpy(g_report.temporary, temporary.c_str(), temporary.size() + 1);
    std::memcpy(g_report.target, target.c_str(), target.size() + 1);
    g_report.device = st.st_dev;
    g_report.inode = st.st_ino;
    for (PlacedGuard guard : reported) {
        if (PlacedSlot* slot = slotOfGuard(guard)) slot->reported.store(true, std::memory_order_release);
    }
    // The clean-up may have begun while the report was filled: it counted no commit, so none comes.
    unsigned preparing = kPreparing;
    if (g_commit.compare_exchange_strong(preparing, kCommitting, std::memory_order_acq_rel)) return true;
    g_placed.forEach([](PlacedSlot& slot) { slot.reported.store(false, std::memory_order_release); });
    return false;
}

void endReport() {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    g_placed.forEach([](PlacedSlot& slot) { slot.reported.store(false, std::memory_order_release); });
    g_commit.fetch_and(~kCommitting, std::memory_order_acq_rel);
}

void keepPlacedFile(PlacedGuard guard) {
    int handle = -1;
    {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        handle = unguardPlaced(slotOfGuard(guard));
    }
    if (handle >= 0) ::close(handle);
}

int takeBackPlacedFile(PlacedGuard guard) {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    PlacedSlot* slot = slotOfGuard(guard);
    if (!slot) return ENOENT;
    const std::string path = slot->path;
    const int handle = unguardPlaced(slot);
    struct stat held;
    struct stat named;
    const bool same = ::fstat(handle, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    const int rc = !same ? ENOENT : ::unlink(path.c_str()) == 0 ? 0 : errno;
    ::close(handle);
    return rc;
}

void trackFolderMade(const std::string& path) { takeSlot(g_foldersMade, path); }

void untrackFolderMade(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    freeSlot(g_foldersMade, path);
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
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
        if (S_ISREG(st.st_mode))
            (void)removeUnheldTemporary(folder + "/" + entry->d_name);
        else if (S_ISDIR(st.st_mode))
            removeUnheldTemporaryFolder(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
}

void resetStaleTemporaryFolders() {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    g_cleanedFolders.clear();
}

}  // namespace platform
