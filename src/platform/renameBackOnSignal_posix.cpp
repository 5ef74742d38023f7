#include "platform/renameBackOnSignal.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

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
    char aside[kPathSize]{};
    char original[kPathSize]{};
    char record[kPathSize]{};
};
constinit Slot g_slots[kSlots];
std::mutex g_slotsMutex;

void renameBackEveryGuardedFile() {
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_acquire) && ::rename(slot.aside, slot.original) == 0 &&
            slot.record[0] != '\0')
            ::unlink(slot.record);
    }
}

}  // namespace

bool guardRenamedAside(const std::string& aside, const std::string& original, const std::string& record) {
    runOnTerminationSignal(renameBackEveryGuardedFile);
    if (aside.size() >= kPathSize || original.size() >= kPathSize || record.size() >= kPathSize) return false;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_relaxed)) continue;
        std::memcpy(slot.aside, aside.c_str(), aside.size() + 1);
        std::memcpy(slot.original, original.c_str(), original.size() + 1);
        std::memcpy(slot.record, record.c_str(), record.size() + 1);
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

}  // namespace platform
