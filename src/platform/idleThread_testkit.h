#pragma once
// Test kit: a thread of the process that only waits for signals, for tests that hand a termination
// signal to another thread than their own (pthread_kill), and the wait for the end it brings.
// ThreadSanitizer now and then loses such a signal (about one run in a hundred on a loaded
// machine, the thread waiting in pause all along): a test would then wait for the end forever.

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// Starts the thread, detached, never ending; returns once it runs its own code.
inline pthread_t startIdleThread() {
    std::atomic<bool> running{false};
    std::thread idle([&running] {
        running.store(true);
        while (true)
            ::pause();
    });
    const pthread_t handle = idle.native_handle();
    idle.detach();
    while (!running.load())
        std::this_thread::yield();
    return handle;
}

// Waits for the signal sent to thread to end the process, sending it again every second. One sent
// again while the handler of the first runs waits, blocked, until the process has ended.
[[noreturn]] inline void awaitTheEnd(pthread_t thread, int signal) {
    while (true) {
        ::sleep(1);
        ::pthread_kill(thread, signal);
    }
}
