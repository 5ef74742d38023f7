#include "core/JobWatch.h"

void JobWatch::progressed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_news;
    m_changed.notify_all();
}

void JobWatch::ended() {
    // Notified under the lock: the waiter cannot return, and free the object, before it is released.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

bool JobWatch::waitForEnd(std::chrono::milliseconds idleLimit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_ended) {
        const std::uint64_t seen = m_news;
        if (!m_changed.wait_for(lock, idleLimit, [&] { return m_ended || m_news != seen; })) return false;
    }
    return true;
}

bool JobWatch::hasEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

void JobWatch::restart() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_news = 0;
    m_ended = false;
}
