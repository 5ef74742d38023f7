/*
 * Tests the arithmetic of GopJump on its own, without a file: how many groups a jump skips, where
 * its seek aims, and how each landing packet is judged. Every case is a plain table run in a loop,
 * so a failure names its case through SCOPED_TRACE or the message after the check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fftrim/Trimmer.Frame.h"

namespace {

using Trimmer::GopJump;
using Landing = GopJump::Landing;

// Each expected count equals (target − from) / gopLength − 1 with division toward zero: (300 − 24)
// / 12 = 23, less one is 22; (24 − 24) / 12 = 0 gives −1; (10 − 24) / 12 = −1 gives −2.
TEST(GopJump, GroupsTowardATargetLeaveTheGroupBeforeItToRead) {
    struct Case {
        int32_t target;
        int32_t from;
        int32_t gopLength;
        int64_t gops;
    };
    const Case cases[] = {
        // 12-frame groups, keyframe at 24: frame 300 lies in the group at 300; jumping 22 groups
        // lands at 288, the group before it.
        {300, 24, 12, 22},
        {311, 24, 12, 22},
        {312, 24, 12, 23},
        // Within two groups there is nothing to jump over.
        {47, 24, 12, 0},
        {36, 24, 12, 0},
        {24, 24, 12, -1},
        // Division toward zero: a target behind the keyframe gives no jump either.
        {10, 24, 12, -2},
        {1000, 2, 1, 997},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " from " << c.from << " by " << c.gopLength);
        EXPECT_EQ(GopJump::gopsToward(c.target, c.from, c.gopLength), c.gops);
    }
}

// The expected target is keyPts + gops × gopLength × keyDuration, e.g. 1024 + 1 × 12 × 512 = 7168.
TEST(GopJump, TargetIsTheKeyframePlusWholeGroupsOfFrameDurations) {
    struct Case {
        int64_t keyPts;
        int32_t gopLength;
        int64_t keyDuration;
        int64_t gops;
        int64_t target;
    };
    const Case cases[] = {
        {0, 12, 512, 22, 22 * 12 * 512},
        {1024, 12, 512, 1, 1024 + 12 * 512},
        {-1001, 15, 1001, 3, -1001 + 3 * 15 * 1001},
        // Groups long enough that gops × length passes the 32-bit range.
        {0, 100000, 3000, 30000, int64_t{30000} * 100000 * 3000},
    };
    for (const Case& c : cases) {
        GopJump jump;
        jump.keyPts = c.keyPts;
        jump.gopLength = c.gopLength;
        jump.keyDuration = c.keyDuration;
        jump.gops = c.gops;
        EXPECT_EQ(jump.targetPts(), c.target) << c.keyPts << " + " << c.gops << " groups";
    }
}

// Each step feeds one landing to the same GopJump, so a case checks a whole walk back: framesAdded
// is (landing DTS − 1000) / landing duration, e.g. (1480 − 1000) / 10 = 48, and gops drops by one
// on each EarlierGop and on NoGopLeft.
TEST(GopJump, LandingsAreJudgedInOrderAndCountGroupsDown) {
    struct Step {
        int64_t dts;
        int64_t duration;
        bool keyframe;
        Landing landing;
        int64_t framesAdded;
        int64_t gopsAfter;
    };
    struct Case {
        const char* what;
        int64_t gops;
        std::vector<Step> steps;
    };
    // Keyframe in hand at DTS 1000, frames of 10.
    const Case cases[] = {
        {"lands on a keyframe", 5, {{1600, 10, true, Landing::OnKeyframe, 60, 5}}},
        {"the frame in hand again", 5, {{1000, 10, true, Landing::SameFrame, 0, 5}}},
        {"less than one frame on", 5, {{1009, 10, false, Landing::SameFrame, 0, 5}}},
        {"before the frame in hand", 5, {{990, 10, true, Landing::Backward, -1, 5}}},
        {"a keyframe only after walking back",
         3,
         {{1600, 10, false, Landing::EarlierGop, 60, 2},
          {1480, 10, false, Landing::EarlierGop, 48, 1},
          {1360, 10, true, Landing::OnKeyframe, 36, 1}}},
        {"no group left",
         2,
         {{1600, 10, false, Landing::EarlierGop, 60, 1}, {1480, 10, false, Landing::NoGopLeft, 48, 0}}},
        // The landing packet's own duration counts the frames.
        {"landing duration", 5, {{1600, 20, true, Landing::OnKeyframe, 30, 5}}},
    };
    // keyPts is left at 0 here because land only reads the DTS, the duration and gopLength.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GopJump jump;
        jump.keyDts = 1000;
        jump.keyDuration = 10;
        jump.gopLength = 12;
        jump.gops = c.gops;
        // The steps run in order on one object; a later step sees the gops that the earlier steps
        // counted down.
        for (const Step& step : c.steps) {
            EXPECT_EQ(jump.land(step.dts, step.duration, step.keyframe), step.landing) << "at DTS " << step.dts;
            EXPECT_EQ(jump.framesAdded, step.framesAdded);
            EXPECT_EQ(jump.gops, step.gopsAfter);
        }
    }
}

}  // namespace
