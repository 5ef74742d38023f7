#pragma once
// The thread of an object that does its work beside its owner's thread (pages committed ahead,
// on request, or as the heap grows), with what such objects share: a mutex for the object's state
// and the request to stop, a condition the thread waits on for work or that request, and a start
// that gives up quietly where no thread can be had (the work is then simply not done). The object
// keeps it as its last member: the thread is joined before the rest of the object goes.

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

class HelperThread {
public:
    HelperThread() = default;
    ~HelperThread() { stop(); }
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Runs `run` on the thread; started() tells whether one could be had. Called once.
    template <typename Run>
    void start(Run&& run) {
        try {
            thread_ = std::thread(std::forward<Run>(run));
            started_ = true;
        } catch (const std::system_error&) {
        }
    }

    bool started() const { return started_; }

    // Sets `stopping` and wakes the thread, without waiting for it to end.
    void stopSoon() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
    }

    // stopSoon(), then waits for the thread to end. Safe to call twice.
    void stop() {
        stopSoon();
        if (thread_.joinable()) thread_.join();
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;  // under mutex

private:
    bool started_ = false;
    std::thread thread_;
};

}  // namespace platform
