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

void ThrottledRewrite::changed() {
    m_pending = true;
    poll();
}

void ThrottledRewrite::poll() {
    if (!m_pending) return;
    const int64_t now = m_clock();
    if (!m_started || now >= m_due) rewrite(now);
}

void ThrottledRewrite::flush() {
    if (m_pending) rewrite(m_clock());
}

void ThrottledRewrite::rewrite(int64_t now) {
    m_pending = false;
    m_started = true;
    m_write();
    const int64_t end = m_clock();
    m_due = end + std::max(kInterval, kDurationFactor * (end - now));
}
