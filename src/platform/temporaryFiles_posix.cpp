#include "platform/temporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/fileLock.h"
#include "platform/filesystem.h"
#include "platform/openDescriptors_posix.h"
#include "platform/renameWithoutReplacing_posix.h"
#include "platform/terminationCleanup.h"
#include "platform/treeRemoval_posix.h"
#include "platform/uniqueTag_posix.h"

namespace platform {
namespace {

constexpr size_t kPathSize = 4096;

// A table the signal handler reads without a lock: a first block of slots in static storage, and
// further blocks made when every slot is taken (outside the handler, under g_slotsMutex), linked
// once complete and never freed, so that the handler can walk them whenever it runs. A slot's
// path is complete before it is marked in use. Zero at load without code, and the marks stand
// apart from the slots: a walk reads one page of marks, and a slot's pages are touched only when
// it is used (a slot is a page or more; a walk that read each slot cost a page fault a slot).
template <class SlotT, int N>
struct GuardTable {
    struct Block {
        std::atomic<bool> used[N]{};
        SlotT slots[N];
        std::atomic<Block*> next{nullptr};
    };
    Block first;

    // Calls visit on every slot in use, as the handler does. The marks are read in the one order
    // of all sequentially consistent operations: a slot marked before its maker asked whether a
    // clean-up began is seen by a clean-up that the maker did not see (see cleanUpBegan).
    template <class Visit>
    void forEachUsed(Visit visit) {
        for (Block* block = &first; block; block = block->next.load(std::memory_order_acquire)) {
            for (int i = 0; i < N; ++i) {
                if (block->used[i].load()) visit(block->slots[i]);
            }
        }
    }
    // The first slot in use for which match holds, nullptr when none does.
    template <class Match>
    SlotT* findUsed(Match match) {
        for (Block* block = &first; block; block = block->next.load(std::memory_order_acquire)) {
            for (int i = 0; i < N; ++i) {
                if (block->used[i].load() && match(block->slots[i])) return &block->slots[i];
            }
        }
        return nullptr;
    }
    // A slot not in use, the table grown when none is; nullptr when no memory can be had.
    // g_slotsMutex held.
    SlotT* freeSlot() {
        Block* last = &first;
        for (Block* block = &first; block; block = block->next.load(std::memory_order_relaxed)) {
            for (int i = 0; i < N; ++i) {
                if (!block->used[i].load(std::memory_order_relaxed)) return &block->slots[i];
            }
            last = block;
        }
        Block* grown = new (std::nothrow) Block();
        if (!grown) return nullptr;
        last->next.store(grown, std::memory_order_release);
        return &grown->slots[0];
    }
    // Marks a slot of the table in use (its content complete) or free; g_slotsMutex held.
    // Sequentially consistent, as the reads of the marks.
    void mark(SlotT& slot, bool used) {
        for (Block* block = &first; block; block = block->next.load(std::memory_order_relaxed)) {
            if (&slot >= block->slots && &slot < block->slots + N) {
                block->used[&slot - block->slots].store(used);
                return;
            }
        }
    }
};

struct Slot {
    // A working folder being made, by the thread `maker` (see trackTemporaryFolder); a folder for
    // an output not made (see makeTrackedFolder).
    std::atomic<bool> making{false};
    pid_t maker = 0;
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
// `moving`: the move from `source` may still come. `guard` names the placement (never 0 while
// used) and `handle` keeps the file's identity (valid while used); both under g_slotsMutex, never
// read by the handler.
struct PlacedSlot {
    std::atomic<bool> reported{false};
    std::atomic<bool> moving{false};
    dev_t device = 0;
    ino_t inode = 0;
    char path[kPathSize]{};
    char source[kPathSize]{};
    PlacedGuard guard = 0;
    int handle = 0;
};
constinit GuardTable<PlacedSlot, 32> g_placed;
PlacedGuard g_lastGuard = 0;  // under g_slotsMutex

// How the rename of the results being committed went: not tried yet, under way, done, or not
// (refused, failed, or not taken once a clean-up began).
constexpr unsigned kRenameNotTried = 0;
constexpr unsigned kRenameUnderWay = 1;
constexpr unsigned kRenamed = 2;
constexpr unsigned kNotRenamed = 3;

// The results file being renamed into place, with the identity of its temporary file; filled
// while g_commit holds kPreparing, read by the handler once it holds kCommitting.
struct PendingReport {
    dev_t device = 0;
    ino_t inode = 0;
    char temporary[kPathSize]{};
    char target[kPathSize]{};
    std::atomic<unsigned> rename{kRenameNotTried};
};
constinit PendingReport g_report;

// The one word that a results commit and the termination clean-up take (see beginReport).
constexpr unsigned kPreparing = 1;   // a commit fills g_report
constexpr unsigned kCommitting = 2;  // g_report is complete; its rename may come
constexpr unsigned kCleaningUp = 4;  // the clean-up began: no commit begins any more
constinit std::atomic<unsigned> g_commit{0};

// Whether results took their name: the clean-up takes the commit word first, so that no commit
// begins from now on (nor a placement, nor a working folder's making: each asks the word after it
// marked its slot, and the clean-up reads the slots after it took the word, so that one side sees
// the other). The rename of a commit under way is a step of its own (see renameTemporary), which the
// clean-up waited for: it tells how it went. Only a step still under way after that wait (a network
// file system that does not answer) is decided by the rename itself: the temporary is removed
// first, so that a rename still to come finds nothing; when it was gone already and the target is
// that very file, the rename came. Async-signal-safe.
bool reportWasCommitted() {
    const unsigned before = g_commit.fetch_or(kCleaningUp);
    if ((before & kCommitting) == 0) return false;
    const unsigned rename = g_report.rename.load();
    if (rename != kRenameUnderWay) return rename == kRenamed;
    if (::unlink(g_report.temporary) == 0 || errno != ENOENT) return false;
    struct stat st;
    return ::lstat(g_report.target, &st) == 0 && st.st_dev == g_report.device && st.st_ino == g_report.inode;
}

std::atomic<SettledStepHook> g_settledStepHook{nullptr};

void beforeSettledStep(const std::string& path) {
    if (const SettledStepHook hook = g_settledStepHook.load()) hook(path);
}

// Whether a termination signal's clean-up has begun, asked once the slot of what is about to be
// made is marked (see reportWasCommitted): the mark, this read, the clean-up's taking of the word and
// its reads of the marks are all sequentially consistent.
bool cleanUpBegan() { return (g_commit.load() & kCleaningUp) != 0; }

bool sameEntry(const char* path, dev_t device, ino_t inode) {
    struct stat st;
    return ::lstat(path, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// How long the clean-up waits, in all, for working folders that other threads are making.
constexpr long kMakingWaitMilliseconds = 10000;

// Waits until the working folder of the slot is made, unless this thread was making it (the
// signal came in between: the making never goes on) or the clean-up has waited long enough.
// Async-signal-safe.
void waitForMaking(Slot& slot, pid_t self, long& waitedMilliseconds) {
    const timespec millisecond{0, 1000000};
    while (slot.making.load(std::memory_order_acquire) && slot.maker != self &&
           waitedMilliseconds < kMakingWaitMilliseconds) {
        ::nanosleep(&millisecond, nullptr);
        ++waitedMilliseconds;
    }
}

// How long, in all, a clean-up tries again the working folders that stayed.
constexpr long kRetryMilliseconds = 1000;

// Whether the working folder at path stayed, and may go on another try, once retried is under
// kRetryMilliseconds: sshfs may list a folder from a cache that missed a file another thread made
// meanwhile (an SDK's thread making its clip as the signal came), so the walk saw nothing to remove.
// A change of the folder's own attributes drops that cache: its mode is set to what it is. Then
// waits a moment, for the file's making to end, and says so. Async-signal-safe.
bool workingFolderStayed(const char* path, long& retried) {
    if (retried >= kRetryMilliseconds) return false;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
    ::close(fd);
    const timespec tenMilliseconds{0, 10000000};
    ::nanosleep(&tenMilliseconds, nullptr);
    retried += 10;
    return true;
}

// Removes the file at path, the process's descriptors on it let go first: a file still open would
// stay on a FUSE drive under a hidden name, and so would the folder that holds it, until the
// process ends (a writer of the run's, an SDK's thread still writing its clip or reading the clip
// placed, the flush before the results). The process ends anyway. nullDevice: see
// releaseDescriptorsOn. Async-signal-safe.
void removeReleased(const char* path, int& nullDevice) {
    (void)releaseDescriptorsOn(AT_FDCWD, path, nullDevice);
    ::unlink(path);
}

// The working folders with what they hold, each once its making is over, likewise; one that stayed
// is tried again a few times (see workingFolderStayed).
void removeWorkingFolders() {
    const pid_t self = ::gettid();
    long waited = 0;
    long retried = 0;
    g_workingFolders.forEachUsed([&](Slot& slot) {
        waitForMaking(slot, self, waited);
        do
            removeTree(AT_FDCWD, slot.path, OpenFiles::Released);
        while (workingFolderStayed(slot.path, retried));
    });
}

// The folders made, each only while empty (rmdir), again while one went: a deeper level may sit
// in an earlier slot than its parent. One still marked making was never made by this run: its mkdir
// failed, or never came.
void removeFoldersMade() {
    for (bool removed = true; removed;) {
        removed = false;
        g_foldersMade.forEachUsed([&](Slot& slot) {
            if (slot.path[0] != '\0' && !slot.making.load(std::memory_order_acquire) && ::rmdir(slot.path) == 0) {
                slot.path[0] = '\0';  // gone: not tried again
                removed = true;
            }
        });
    }
}

// Placed files that are still the files placed, then the files being written, then the working
// folders, so that the folders they were in are empty; then the folders made. A placement's source
// goes before its target is looked at: a move still to come finds nothing. Every file goes as
// removeReleased takes it.
void removeEveryTrackedFile() {
    const bool reportedStay = reportWasCommitted();
    int nullDevice = -1;
    g_placed.forEachUsed([&](PlacedSlot& slot) {
        if (slot.moving.load(std::memory_order_acquire) && sameEntry(slot.source, slot.device, slot.inode))
            removeReleased(slot.source, nullDevice);
    });
    g_placed.forEachUsed([&](PlacedSlot& slot) {
        if (!(reportedStay && slot.reported.load(std::memory_order_acquire)) &&
            sameEntry(slot.path, slot.device, slot.inode))
            removeReleased(slot.path, nullDevice);
    });
    g_temporaries.forEachUsed([&](Slot& slot) { removeReleased(slot.path, nullDevice); });
    if (nullDevice >= 0) ::close(nullDevice);
    removeWorkingFolders();
    removeFoldersMade();
}

// Holds the file just placed at `to` under that name, and names it so in the slot: a hard link may
// carry a number of its own (sshfs), and a file held keeps its number (exFAT numbers a file anew
// once the kernel forgets it). Held without opening its data (O_PATH), so that FUSE keeps no hidden
// name of the file moved away from the working folder. Left as it was when the name no longer
// leads to a regular file.
void holdUnderNewName(PlacedSlot& slot, const std::string& to) {
    const int held = ::open(to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) return;
    struct stat st;
    if (::fstat(held, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(held);
        return;
    }
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    ::close(slot.handle);
    slot.handle = held;
    slot.device = st.st_dev;
    slot.inode = st.st_ino;
}

// Moves the file of a placement into place without replacing anything, as one step for a
// termination signal: where the file system cannot rename without replacing, the link and the
// unlink of the old name are never split, and a clean-up on another thread waits until the file
// is held under its new name. ECANCELED, nothing moved, once a clean-up has begun.
int movePlaced(PlacedSlot& slot, const std::string& from, const std::string& to) {
    TerminationStep step;
    if (!step.mayBegin() || cleanUpBegan()) return ECANCELED;
    beforeSettledStep(to);
    const int rc = renameWithoutReplacing(from.c_str(), to.c_str());
    if (rc == 0) holdUnderNewName(slot, to);
    return rc;
}

// Takes a free slot of the table for path (nothing when it is too long, or no memory is left);
// making: the entry is about to be made by this thread (see trackTemporaryFolder). False, nothing
// taken, once a termination signal's clean-up has begun (the slot is filled as a
// LockedTerminationStep).
template <int N>
bool takeSlot(GuardTable<Slot, N>& table, const std::string& path, bool making = false) {
    runOnTerminationSignal(removeEveryTrackedFile);
    if (path.size() >= kPathSize) return true;
    const LockedTerminationStep step(g_slotsMutex);
    if (!step.mayBegin()) return false;
    if (Slot* slot = table.freeSlot()) {
        std::memcpy(slot->path, path.c_str(), path.size() + 1);
        slot->maker = making ? ::gettid() : 0;
        slot->making.store(making, std::memory_order_relaxed);
        table.mark(*slot, true);
    }
    return true;
}

// The slot in use for path, nullptr when none is; g_slotsMutex held.
template <class SlotT, int N>
SlotT* slotOf(GuardTable<SlotT, N>& table, const std::string& path) {
    return table.findUsed([&](SlotT& slot) { return path == slot.path; });
}

// Frees the slot of path; g_slotsMutex held.
template <int N>
void freeSlot(GuardTable<Slot, N>& table, const std::string& path) {
    if (Slot* slot = slotOf(table, path)) table.mark(*slot, false);
}

// The locks of this process's temporaries, by path, under g_slotsMutex; never read by the
// signal handler. Never destroyed: a copy may still run on another thread while the process exits.
std::map<std::string, FileLock>& heldLocks() {
    static auto& held = *new std::map<std::string, FileLock>;
    return held;
}

// The slot of the placement guard, nullptr when it is no longer held; g_slotsMutex held.
PlacedSlot* slotOfGuard(PlacedGuard guard) {
    return guard == 0 ? nullptr : g_placed.findUsed([&](PlacedSlot& slot) { return slot.guard == guard; });
}

// No placed file is part of a report any more (a slot freed meanwhile is cleared when it is taken
// again); g_slotsMutex held.
void clearReportMarks() {
    g_placed.forEachUsed([](PlacedSlot& slot) { slot.reported.store(false, std::memory_order_release); });
}

// Ends the placement's guard: its slot freed, its descriptor given (-1 when the guard is no longer
// held); g_slotsMutex held.
int unguardPlaced(PlacedSlot* slot) {
    if (!slot) return -1;
    g_placed.mark(*slot, false);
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
        removeTree(AT_FDCWD, path.c_str());
    else
        (void)::rmdir(path.c_str());  // only while empty
}

}  // namespace

bool isTemporaryName(std::string_view name) {
    const std::string_view prefix(kTemporaryPrefix);
    if (name.substr(0, prefix.size()) != prefix) return false;
    name.remove_prefix(prefix.size());
    const std::size_t tag = uniqueTagLength(name);
    if (tag == 0 || tag == name.size() || name[tag] != '-') return false;
    return name.size() - tag - 1 <= kTemporaryNamePart;
}

int removeUnheldTemporary(const std::string& path) {
    // Locked: its run still writes it (this process's own included).
    FileLock abandoned;
    if (const int rc = abandoned.tryLockExisting(path); rc != 0) return rc;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

bool trackTemporary(const std::string& path) { return takeSlot(g_temporaries, path); }

void untrackTemporary(const std::string& path) { untrackHeld(g_temporaries, path); }

bool trackTemporaryFolder(const std::string& path) {
    if (!takeSlot(g_workingFolders, path, true)) return false;
    if (cleanUpBegan()) {
        untrackTemporaryFolder(path);
        return false;
    }
    beforeSettledStep(path);
    return true;
}

void madeTemporaryFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    if (Slot* slot = slotOf(g_workingFolders, path)) slot->making.store(false, std::memory_order_release);
}

void untrackTemporaryFolder(const std::string& path) { untrackHeld(g_workingFolders, path); }

int removeFolderTree(const std::string& path) {
    removeTree(AT_FDCWD, path.c_str());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    return ENOTEMPTY;
}

int placeGuardedFile(const std::string& from, const std::string& to, int handle, PlacedGuard& guard) {
    guard = 0;
    runOnTerminationSignal(removeEveryTrackedFile);
    struct stat st;
    const int unguarded = from.size() >= kPathSize || to.size() >= kPathSize ? ENAMETOOLONG
                          : ::fstat(handle, &st) != 0                        ? errno
                                                                             : 0;
    if (unguarded != 0) {
        ::close(handle);
        return unguarded;
    }
    // The slot stays this placement's until it returns: no other thread knows its guard yet, so
    // none frees it meanwhile (slots are never freed as memory). Filled as a LockedTerminationStep;
    // none is filled once a clean-up has begun.
    PlacedSlot* slot = nullptr;
    {
        const LockedTerminationStep step(g_slotsMutex);
        if (!step.mayBegin()) {
            ::close(handle);
            return ECANCELED;
        }
        slot = g_placed.freeSlot();
        if (!slot) {
            ::close(handle);
            return ENOMEM;
        }
        std::memcpy(slot->path, to.c_str(), to.size() + 1);
        std::memcpy(slot->source, from.c_str(), from.size() + 1);
        slot->device = st.st_dev;
        slot->inode = st.st_ino;
        slot->guard = ++g_lastGuard;
        slot->handle = handle;
        // A slot that a file kept by a report left: the new file is no part of that report.
        slot->reported.store(false, std::memory_order_relaxed);
        slot->moving.store(true, std::memory_order_relaxed);
        g_placed.mark(*slot, true);
    }
    // Guarded before it is there: a signal in between finds another file or none at `to`, neither
    // of which is the held one, and removes nothing.
    const int rc = movePlaced(*slot, from, to);
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    slot->moving.store(false, std::memory_order_release);
    if (rc == 0) {
        guard = slot->guard;
        return 0;
    }
    // Nothing placed: this placement's guard goes, and only it (the path may be another's).
    ::close(unguardPlaced(slot));
    return rc;
}

bool beginReport(const std::string& temporary, const std::string& target, const std::vector<PlacedGuard>& reported) {
    runOnTerminationSignal(removeEveryTrackedFile);
    struct stat st;
    if (temporary.size() >= kPathSize || target.size() >= kPathSize || ::lstat(temporary.c_str(), &st) != 0)
        return false;  // no rename can come
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    unsigned idle = 0;
    if (!g_commit.compare_exchange_strong(idle, kPreparing)) return false;
    std::memcpy(g_report.temporary, temporary.c_str(), temporary.size() + 1);
    std::memcpy(g_report.target, target.c_str(), target.size() + 1);
    g_report.device = st.st_dev;
    g_report.inode = st.st_ino;
    g_report.rename.store(kRenameNotTried);
    for (PlacedGuard guard : reported) {
        if (PlacedSlot* slot = slotOfGuard(guard)) slot->reported.store(true, std::memory_order_release);
    }
    // The clean-up may have begun while the report was filled: it counted no commit, so none comes.
    unsigned preparing = kPreparing;
    if (g_commit.compare_exchange_strong(preparing, kCommitting)) return true;
    clearReportMarks();
    return false;
}

int renameTemporary(const std::string& temporary, const std::function<int()>& rename) {
    bool reported = false;
    {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        reported = (g_commit.load() & kCommitting) != 0 && temporary == g_report.temporary;
    }
    if (!reported) return rename();
    TerminationStep step;
    if (!step.mayBegin()) return ECANCELED;
    g_report.rename.store(kRenameUnderWay);
    const int rc = rename();
    g_report.rename.store(rc == 0 ? kRenamed : kNotRenamed);
    return rc;
}

void endReport() {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    clearReportMarks();
    g_commit.fetch_and(~kCommitting);
}

SettledStepHook setSettledStepHook(SettledStepHook hook) { return g_settledStepHook.exchange(hook); }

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

int makeTrackedFolder(const std::string& path) {
    runOnTerminationSignal(removeEveryTrackedFile);
    // The slot stays this making's until it returns. It is marked in use as making, which a
    // clean-up passes over, until the folder is made, inside the step; freed again (under the
    // mutex, after the step) when it is not.
    Slot* slot = nullptr;
    if (path.size() < kPathSize) {
        const LockedTerminationStep step(g_slotsMutex);
        if (!step.mayBegin()) return ECANCELED;
        slot = g_foldersMade.freeSlot();
        if (slot) {
            std::memcpy(slot->path, path.c_str(), path.size() + 1);
            slot->making.store(true, std::memory_order_relaxed);
            g_foldersMade.mark(*slot, true);
        }
    }
    int rc = ECANCELED;
    {
        TerminationStep step;
        if (step.mayBegin()) {
            beforeSettledStep(path);
            rc = ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
        }
        // Seen by a clean-up only once the step is over: a folder not made is not this run's.
        if (slot) slot->making.store(rc != 0, std::memory_order_release);
    }
    if (slot && rc != 0) {
        std::lock_guard<std::mutex> lock(g_slotsMutex);
        g_foldersMade.mark(*slot, false);
    }
    return rc;
}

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
