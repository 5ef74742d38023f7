#include "core/ThrottledRewrite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// A rewrite on a hand-driven clock that records when each write happened.
struct Fixture {
    int64_t now = 1000;
    int64_t writeCost = 0;  // how far a write moves the clock
    std::vector<int64_t> writes;
    ThrottledRewrite rewrite{[this] {
                                 writes.push_back(now);
                                 now += writeCost;
                             },
                             [this] { return now; }};
};

TEST(ThrottledRewrite, FirstChangeAtOnceThenAtMostOncePerInterval) {
    Fixture f;
    f.rewrite.changed();
    EXPECT_EQ(f.writes, std::vector<int64_t>{1000});
    for (int i = 0; i < 100; ++i) {
        f.now += 10;  // an item every 10 ms
        f.rewrite.changed();
    }
    // 1000 ms of items: a rewrite at 1000, 1250, 1500, 1750, 2000.
    EXPECT_EQ(f.writes, (std::vector<int64_t>{1000, 1250, 1500, 1750, 2000}));
    EXPECT_FALSE(f.rewrite.pending());
    f.now += 10;
    f.rewrite.changed();
    EXPECT_TRUE(f.rewrite.pending());
    f.rewrite.flush();  // after the last item: whatever the clock
    EXPECT_EQ(f.writes.back(), 2010);
    EXPECT_FALSE(f.rewrite.pending());
    f.rewrite.flush();  // nothing pending: no write
    EXPECT_EQ(f.writes.size(), 6u);
}

TEST(ThrottledRewrite, PollWritesAPendingChangeWhenDue) {
    Fixture f;
    f.rewrite.poll();
    EXPECT_TRUE(f.writes.empty()) << "nothing changed yet";
    f.rewrite.changed();
    f.now += 5;
    f.rewrite.changed();
    f.now += 100;
    f.rewrite.poll();
    EXPECT_EQ(f.writes.size(), 1u);
    f.now += 150;
    f.rewrite.poll();  // a long item reports progress: the pending change goes out
    EXPECT_EQ(f.writes, (std::vector<int64_t>{1000, 1255}));
}

TEST(ThrottledRewrite, SlowRewritesAreSpacedByFourTimesTheirDuration) {
    // A document so large that a rewrite takes 100 ms: the next comes 400 ms after its end,
    // so the rewrites take at most a fifth of the job.
    Fixture f;
    f.writeCost = 100;
    f.rewrite.changed();
    for (int i = 0; i < 200; ++i) {
        f.now += 10;
        f.rewrite.changed();
    }
    ASSERT_GE(f.writes.size(), 2u);
    for (size_t i = 1; i < f.writes.size(); ++i)
        EXPECT_GE(f.writes[i] - f.writes[i - 1], 500);
}

// A change that comes while the caller is busy elsewhere (a long item) is written by the pacing
// thread once due, without a further call; edits and writes never run at once.
TEST(ThrottledRewrite, APacedChangeIsWrittenWithoutAFurtherCall) {
    std::mutex mutex;
    std::condition_variable written;
    std::vector<int> document;
    std::vector<std::vector<int>> writes;
    ThrottledRewrite rewrite([&] {
        std::lock_guard<std::mutex> lock(mutex);
        writes.push_back(document);
        written.notify_all();
    });
    rewrite.keepPace();
    rewrite.change([&] { document.push_back(1); });  // the first change: written at once
    rewrite.change([&] { document.push_back(2); });  // due only later
    std::unique_lock<std::mutex> lock(mutex);
    // The bound only keeps a broken build from hanging; the write comes after one interval.
    ASSERT_TRUE(written.wait_for(lock, std::chrono::seconds(60), [&] { return writes.size() == 2; }));
    EXPECT_EQ(writes, (std::vector<std::vector<int>>{{1}, {1, 2}}));
    lock.unlock();
    EXPECT_FALSE(rewrite.pending());
}

}  // namespace
