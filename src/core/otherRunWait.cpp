/*
 * Retries an attempt that reports another run holding a shared resource, until it succeeds, fails
 * otherwise, or a process-wide time bound runs out. The bound is kept in an atomic so that tests
 * can swap it, and the setter returns the old value for restoring.
 */
#include "core/otherRunWait.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "core/qvLogging.h"

namespace {

constexpr std::chrono::milliseconds kDefaultWaitBound = std::chrono::minutes(10);
// Short against a run of a project, long against the cost of one try.
constexpr std::chrono::milliseconds kRetryPause(20);

// This holds the tick count, not the duration, because std::atomic needs a trivially copyable
// integral value here.
std::atomic<std::chrono::milliseconds::rep> g_waitBound{kDefaultWaitBound.count()};

}  // namespace

std::chrono::milliseconds otherRunWaitBound() { return std::chrono::milliseconds(g_waitBound.load()); }

std::chrono::milliseconds setOtherRunWaitBound(std::chrono::milliseconds bound) {
    // exchange stores the new bound and returns the previous one in one step, so a caller can put
    // it back later.
    return std::chrono::milliseconds(g_waitBound.exchange(bound.count()));
}

QvResult waitForOtherRun(const qvUtf8String& what, const std::function<int()>& attempt,
                         const std::function<QvResult(int)>& failure) {
    const std::chrono::milliseconds bound = otherRunWaitBound();
    // The deadline is fixed once on the steady clock, so changes to the wall clock neither shorten
    // nor lengthen the wait.
    const auto giveUpAt = std::chrono::steady_clock::now() + bound;
    bool waiting = false;
    for (;;) {
        // attempt always runs at least once, even with a zero bound.
        const int error = attempt();
        if (error == 0) {
            if (waiting) QV_LOG(qvLogLevels::INFO, "Other run released " + what);
            return QvResult();
        }
        if (error != EWOULDBLOCK) return failure(error);
        // The deadline is checked only after a busy answer, so a success that arrives just past
        // the bound still counts.
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            // duration_cast truncates the bound: a bound of 1500 ms is reported as 1 second.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
            return QvResult("Gave up waiting after " + std::to_string(seconds) +
                            " seconds for another run to release " + what);
        }
        // The waiting flag makes this line, and the release line, appear at most once per call.
        if (!waiting) QV_LOG(qvLogLevels::INFO, "Waiting for another run to release " + what);
        waiting = true;
        std::this_thread::sleep_for(kRetryPause);
    }
}
