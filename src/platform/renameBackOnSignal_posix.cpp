#include "platform/renameBackOnSignal.h"

#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// A job moves one file aside at a time; a few slots leave room for nested jobs.
constexpr int kSlots = 4;
constexpr size_t kPathSize = 4096;

// Read by the signal handler: a slot's paths are complete before it is marked in use.
struct Slot {
    std::atomic<bool> used{false};
    char aside[kPathSize];
    char original[kPathSize];
};
Slot g_slots[kSlots];
std::mutex g_slotsMutex;

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previous[3];
std::once_flag g_handlerInstalled;

void renameBackAndReraise(int signal) {
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_acquire)) ::rename(slot.aside, slot.original);
    }
    // The earlier disposition (another cleanup, or the default) ends the process as the signal would have.
    for (size_t i = 0; i < 3; ++i) {
        if (kSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
    }
    ::raise(signal);
}

void installHandler() {
    for (size_t i = 0; i < 3; ++i) {
        struct sigaction current {};
        ::sigaction(kSignals[i], nullptr, &current);
        g_previous[i] = current;
        // A signal the process was told to ignore (nohup) stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = renameBackAndReraise;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals)
            sigaddset(&action.sa_mask, other);
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

}  // namespace

bool guardRenamedAside(const std::string& aside, const std::string& original) {
    std::call_once(g_handlerInstalled, installHandler);
    if (aside.size() >= kPathSize || original.size() >= kPathSize) return false;
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (Slot& slot : g_slots) {
        if (slot.used.load(std::memory_order_relaxed)) continue;
        std::memcpy(slot.aside, aside.c_str(), aside.size() + 1);
        std::memcpy(slot.original, original.c_str(), original.size() + 1);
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
