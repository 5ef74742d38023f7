#include "core/JobWatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A job that keeps reporting is waited for past the silence limit; one that falls silent is not.
TEST(JobWatch, WaitsForAJobThatReportsAndGivesUpOnASilentOne) {
    struct Case {
        const char* name;
        int reports;  // progress calls before the end, 10 ms apart
        bool ends;
        bool ended;  // what the wait says
    };
    const Case cases[] = {
        {"ends at once", 0, true, true},
        {"reports for longer than the limit, then ends", 25, true, true},
        {"reports, then falls silent", 3, false, false},
        {"never says anything", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto watch = std::make_unique<JobWatch>();
        std::thread job([&] {
            for (int i = 0; i < c.reports; ++i) {
                std::this_thread::sleep_for(10ms);
                watch->progressed();
            }
            if (c.ends) watch->ended();
        });
        // The limit is twenty times the reports' spacing but shorter than all of them together.
        EXPECT_EQ(watch->waitForEnd(c.reports > 0 ? 200ms : 50ms), c.ended);
        job.join();
        EXPECT_EQ(watch->hasEnded(), c.ends);
        // Freed as soon as the wait returns, while the job's thread may still be in ended().
        watch.reset();
    }
}

}  // namespace
