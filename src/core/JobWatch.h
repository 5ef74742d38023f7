#pragma once
// The end of a job that runs on another thread (an SDK's), waited for by the thread that started
// it. The wait is bounded by the time the job stays silent, not by its length: a job that keeps
// reporting progress is waited for however long it takes; one that says nothing for the limit
// is given up.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class JobWatch {
public:
    // From the job's thread: it made progress.
    void progressed();
    // From the job's thread: it ended. Its last touch of the object, which the waiter may free
    // as soon as its wait returns.
    void ended();

    // True once ended() ran (at once when it already had); false when idleLimit passed without
    // any progressed() or ended().
    bool waitForEnd(std::chrono::milliseconds idleLimit);
    bool hasEnded();
    // Forgets the news and the end, for the next job of a watch that is used again.
    void restart();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_news = 0;
    bool m_ended = false;
};
