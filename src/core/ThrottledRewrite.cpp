/*
 * Paces calls to the write function: the first change is written at once, and later ones only when
 * the due time set by the last rewrite has passed. Every public call takes m_pacer.mutex and
 * shares m_pending, m_started and m_due with the pacing thread that keepPace starts, which runs
 * pace under the same mutex. rewrite clears the pending mark before writing and sets the next due
 * time from how long the write took.
 */
#include "core/ThrottledRewrite.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// A rewrite is spaced from the next by at least this many times its own duration.
constexpr int64_t kDurationFactor = 4;

}  // namespace

ThrottledRewrite::ThrottledRewrite(std::function<void()> write, Clock clock)
    : m_write(std::move(write)), m_clock(std::move(clock)) {}

int64_t ThrottledRewrite::steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void ThrottledRewrite::keepPace() {
    if (!m_pacer.started()) m_pacer.start([this] { pace(); });
}

void ThrottledRewrite::changed() {
    std::lock_guard<std::mutex> lock(m_pacer.mutex);
    markChanged();
}

void ThrottledRewrite::poll() {
    std::lock_guard<std::mutex> lock(m_pacer.mutex);
    pollLocked();
}

void ThrottledRewrite::flush() {
    std::lock_guard<std::mutex> lock(m_pacer.mutex);
    if (m_pending) rewrite(m_clock());
}

bool ThrottledRewrite::pending() {
    std::lock_guard<std::mutex> lock(m_pacer.mutex);
    return m_pending;
}

void ThrottledRewrite::markChanged() {
    m_pending = true;
    pollLocked();
    if (m_pending) m_pacer.wake.notify_all();  // due later: the pacing thread waits for it
}

void ThrottledRewrite::pollLocked() {
    if (!m_pending) return;
    const int64_t now = m_clock();
    // Before the first rewrite m_started is false, so the first change is written immediately
    // whatever m_due holds.
    if (!m_started || now >= m_due) rewrite(now);
}

void ThrottledRewrite::rewrite(int64_t now) {
    m_pending = false;
    m_started = true;
    m_write();
    const int64_t end = m_clock();
    // A write from 1000 to 1100 makes the next one due at 1100 + max(250, 4 * 100) = 1500; a write
    // taking 10 ms gives 1010 + 250 = 1260.
    m_due = end + std::max(kInterval, kDurationFactor * (end - now));
}

void ThrottledRewrite::pace() {
    std::unique_lock<std::mutex> lock(m_pacer.mutex);
    while (!m_pacer.stopping) {
        if (!m_pending) {
            // With nothing pending there is no due time to wait for, so it waits until notified;
            // any wakeup loops back and rechecks.
            m_pacer.wake.wait(lock);
            continue;
        }
        const int64_t now = m_clock();
        // Sleeps only until the due time; a notify from markChanged or a spurious wakeup rechecks
        // the state early.
        if (m_started && now < m_due)
            m_pacer.wake.wait_for(lock, std::chrono::milliseconds(m_due - now));
        else
            rewrite(now);
    }
}
