/*
 * Feeds each case's packets, in order, to a Trimmer::StartingBFrames scan and compares the count
 * it reports with the count the table expects; the case name is printed when a check fails.
 */
#include "fftrim/Trimmer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Packet {
    bool key;
    bool discarded;
    int64_t pts;
};

struct BFrameCase {
    const char* name;
    std::vector<Packet> packets;
    int64_t expected;
};

constexpr int64_t kNoPts = AV_NOPTS_VALUE;

// Stops feeding at the first add that returns false and reads count wherever the scan stopped, so
// packets after that point cannot change the result.
int64_t countStartingBFrames(const std::vector<Packet>& packets) {
    Trimmer::StartingBFrames scan;
    for (const Packet& packet : packets)
        if (!scan.add(packet.key, packet.discarded, packet.pts)) break;
    return scan.count;
}

// In the open GOP case the keyframe's PTS is 360, and of the packets after it only 280 and 320 lie
// below that, so 2 is expected.
TEST(StartingBFramesTest, CountsPacketsBetweenTheFirstTwoKeyframesThatShowBeforeTheFirst) {
    const std::vector<BFrameCase> cases = {
        {"open GOP start", {{true, false, 360}, {false, false, 280}, {false, false, 320}, {false, false, 480}}, 2},
        {"closed GOP start", {{true, false, 0}, {false, false, 120}, {false, false, 40}}, 0},
        {"packets before the first keyframe never count",
         {{false, false, 1}, {false, false, 2}, {true, false, 100}, {false, false, 90}},
         1},
        {"the second keyframe ends the scan",
         {{true, false, 100}, {false, false, 90}, {true, false, 50}, {false, false, 10}},
         1},
        {"discarded packets do not count", {{true, false, 100}, {false, true, 90}, {false, false, 80}}, 1},
        {"a packet without PTS counts once a reference is set",
         {{true, false, 100}, {false, false, kNoPts}, {false, false, 200}},
         1},
        {"a first keyframe without PTS leaves nothing below it",
         {{true, false, kNoPts}, {false, false, kNoPts}, {false, false, 5}},
         0},
        {"no keyframe", {{false, false, 5}, {false, false, 1}}, 0},
    };
    for (const BFrameCase& c : cases)
        EXPECT_EQ(countStartingBFrames(c.packets), c.expected) << c.name;
}

}  // namespace
