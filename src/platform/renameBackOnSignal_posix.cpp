#include "platform/renameBackOnSignal.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/deviceFlush_posix.h"
#include "platform/renameWithoutReplacing_posix.h"
#include "platform/terminationCleanup.h"

namespace platform {
namespace {

// A job moves one file aside at a time; a few slots leave room for nested jobs.
constexpr int kSlots = 4;
constexpr size_t kPathSize = 4096;

// Read by the signal handler: a slot's paths are complete before it is marked in use. Zero at
// load without code, so a slot's pages are touched only when used.
struct Slot {
    std::atomic<bool> used{false};
    // The file is back under its name (or beside a newer one), its record not yet gone.
    std::atomic<bool> back{false};
    char aside[kPathSize]{};
    char original[kPathSize]{};
    char record[kPathSize]{};
};
constinit Slot g_slots[kSlots];
std::mutex g_slotsMutex;

// Puts back every guarded file, and removes its record once its way back is on the device (a record
// left says where to look for it).
void renameBackEveryGuardedFile() {
    char keptAs[kPathSize];
    for (Slot& slot : g_slots) {
        if (!slot.used.load(std::memory_order_acquire)) continue;
        const bool back = slot.back.load(std::memory_order_acquire) ||
                          putBackBeside(slot.aside, slot.original, keptAs, sizeof keptAs) == 0;
        if (back && slot.record[0] != '\0' && flushName(slot.original) == 0) ::unlink(slot.record);
    }
}

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Puts the file aside in place of original, the link to it seen as `link` (BackAs::LinkToItself):
// the two are swapped in one step, and the link, now under the aside name, goes. A file system
// without such a swap renames the file over the link just looked at. EAGAIN when something else
// had taken original meanwhile (swapped back: it is a newer file).
int replaceLinkBack(const char* aside, const char* original, const struct stat& link) {
    if (::renameat2(AT_FDCWD, aside, AT_FDCWD, original, RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        return ::rename(aside, original) == 0 ? 0 : errno;
    }
    struct stat swapped;
    if (::lstat(aside, &swapped) == 0 && sameEntry(swapped, link)) return ::unlink(aside) == 0 ? 0 : errno;
    return ::renameat2(AT_FDCWD, aside, AT_FDCWD, original, RENAME_EXCHANGE) == 0 ? EAGAIN : errno;
}

// How the file aside is back under original already, but for its aside name.
enum class BackAs {
    No,
    OneEntry,      // both names one entry: a move back through a link, cut short
    LinkToItself,  // original a link leading to the file aside: one the user made back to it
};

BackAs backAs(const char* aside, const char* original, struct stat& originalEntry) {
    struct stat asideEntry, asideFile, originalFile;
    if (::lstat(aside, &asideEntry) != 0 || ::lstat(original, &originalEntry) != 0) return BackAs::No;
    if (sameEntry(asideEntry, originalEntry)) return BackAs::OneEntry;
    return S_ISLNK(originalEntry.st_mode) && ::stat(aside, &asideFile) == 0 && ::stat(original, &originalFile) == 0 &&
                   sameEntry(asideFile, originalFile)
               ? BackAs::LinkToItself
               : BackAs::No;
}

}  // namespace

bool earlierName(const char* original, int attempt, char* out, size_t size) {
    const size_t length = std::strlen(original);
    const char* slash = std::strrchr(original, '/');
    const char* dot = std::strrchr(original, '.');
    const size_t stem = dot && (!slash || dot > slash + 1) ? static_cast<size_t>(dot - original) : length;
    char number[16];
    size_t digits = 0;
    if (attempt > 1) {
        char reversed[12];
        size_t count = 0;
        for (int rest = attempt; rest > 0; rest /= 10)
            reversed[count++] = static_cast<char>('0' + rest % 10);
        number[digits++] = '-';
        while (count > 0)
            number[digits++] = reversed[--count];
    }
    static const char kMark[] = "_earlier";
    const size_t mark = sizeof kMark - 1;
    if (stem + mark + digits + (length - stem) + 1 > size) return false;
    std::memcpy(out, original, stem);
    std::memcpy(out + stem, kMark, mark);
    std::memcpy(out + stem + mark, number, digits);
    std::memcpy(out + stem + mark + digits, original + stem, length - stem + 1);
    return true;
}

bool guardRenamedAside(const std::string& aside, const std::string& original, const std::string& record) {
    runOnTerminationSignal(renameBackEveryGuardedFile);
    if (aside.size() >= kPathSize || original.size() >= kPathSize || record.size() >= kPathSize) return false;
    // The handler reads the slots without the mutex.
    const LockedTerminationStep step(g_slotsMutex);
    if (!step.mayBegin()) return false;
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_relaxed)) continue;
        std::memcpy(slot.aside, aside.c_str(), aside.size() + 1);
        std::memcpy(slot.original, original.c_str(), original.size() + 1);
        std::memcpy(slot.record, record.c_str(), record.size() + 1);
        slot.back.store(false, std::memory_order_relaxed);
        slot.used.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void unguardRenamedAside(const std::string& aside) {
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_relaxed) && aside == slot.aside) {
            slot.used.store(false, std::memory_order_release);
            return;
        }
    }
}

bool isBackUnderItsName(const char* aside, const char* original) {
    struct stat originalEntry;
    return backAs(aside, original, originalEntry) != BackAs::No;
}

int putBackBeside(const char* aside, const char* original, char* keptAs, std::size_t keptAsSize) {
    if (keptAsSize == 0) return ENAMETOOLONG;
    keptAs[0] = '\0';
    struct stat originalEntry;
    const BackAs back = backAs(aside, original, originalEntry);
    if (back == BackAs::OneEntry) return ::unlink(aside) == 0 ? 0 : errno;
    if (back == BackAs::LinkToItself) {
        const int rc = replaceLinkBack(aside, original, originalEntry);
        if (rc != EAGAIN) return rc;
    }
    int rc = renameWithoutReplacing(aside, original);
    for (int attempt = 1; rc == EEXIST && attempt <= kEarlierNames; ++attempt) {
        if (!earlierName(original, attempt, keptAs, keptAsSize)) {
            rc = ENAMETOOLONG;
            break;
        }
        rc = renameWithoutReplacing(aside, keptAs);
    }
    if (rc != 0) keptAs[0] = '\0';
    return rc;
}

int putBackBesideAsOneStep(const char* aside, const char* original, char* keptAs, std::size_t keptAsSize) {
    TerminationStep step;
    if (!step.mayBegin()) return ECANCELED;
    const int rc = putBackBeside(aside, original, keptAs, keptAsSize);
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_relaxed) && std::strcmp(aside, slot.aside) == 0)
            slot.back.store(true, std::memory_order_release);
    }
    return 0;
}

int flushPutBack(const std::string& original) { return flushName(original.c_str()); }

}  // namespace platform
