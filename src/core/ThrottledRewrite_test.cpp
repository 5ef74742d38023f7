#include "core/ThrottledRewrite.h"

#include <gtest/gtest.h>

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

}  // namespace
