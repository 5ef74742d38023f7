#include "platform/terminationCleanup.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace platform {
namespace {

constexpr int kCleanups = 8;
std::atomic<void (*)()> g_cleanups[kCleanups];
std::mutex g_cleanupsMutex;

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previous[3];
std::once_flag g_handlerInstalled;

void runCleanupsAndReraise(int signal) {
    for (auto& cleanup : g_cleanups) {
        if (auto* run = cleanup.load(std::memory_order_acquire)) run();
    }
    // The earlier disposition (another program's handler, or the default) ends the process.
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
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = runCleanupsAndReraise;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals)
            sigaddset(&action.sa_mask, other);
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

}  // namespace

bool runOnTerminationSignal(void (*cleanup)()) {
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(g_cleanupsMutex);
        for (auto& place : g_cleanups) {
            auto* held = place.load(std::memory_order_relaxed);
            if (held == cleanup) {
                registered = true;
                break;
            }
            if (!held) {
                place.store(cleanup, std::memory_order_release);
                registered = true;
                break;
            }
        }
    }
    std::call_once(g_handlerInstalled, installHandler);
    return registered;
}

}  // namespace platform
