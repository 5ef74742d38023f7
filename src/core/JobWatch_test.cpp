#include "core/JobWatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A job that keeps reporting is waited for past the silence limit; one that falls silent is not.
// The jobs that end are given limits that only a job stalled far longer than its reports' spacing
// could reach: a busy machine that runs the job's thread late cannot make them fail.
TEST(JobWatch, WaitsForAJobThatReportsAndGivesUpOnASilentOne) {
    struct Case {
        const char* name;
        std::chrono::milliseconds reportFor;  // the job reports every millisecond for this long
        bool ends;
        std::chrono::milliseconds limit;
        bool ended;  // what the wait says
    };
    const Case cases[] = {
        {"ends at once", 0ms, true, 60s, true},
        {"reports for longer than the limit, then ends", 1200ms, true, 500ms, true},
        {"reports, then falls silent", 30ms, false, 100ms, false},
        {"never says anything", 0ms, false, 50ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto watch = std::make_unique<JobWatch>();
        std::thread job([&] {
            // Timed by the job itself: however late it runs, it reports for longer than the limit.
            const auto until = std::chrono::steady_clock::now() + c.reportFor;
            while (std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(1ms);
                watch->progressed();
            }
            if (c.ends) watch->ended();
        });
        EXPECT_EQ(watch->waitForEnd(c.limit), c.ended);
        job.join();
        EXPECT_EQ(watch->hasEnded(), c.ends);
        // Freed as soon as the wait returns, while the job's thread may still be in ended().
        watch.reset();
    }
}

}  // namespace
