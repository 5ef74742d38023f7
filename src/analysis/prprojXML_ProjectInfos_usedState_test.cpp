#include "analysis/prprojXML_ProjectInfos_usedState.h"

#include "analysis/analysisRecords_testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Parts = UsedParts;

constexpr int64_t kFrame = 10;

// A small timeline of analysis records, built by hand.
struct Timeline {
    ProjectInfos infos;
    std::vector<std::shared_ptr<TransitionInfos>> transitions;  // items hold them by weak reference

    std::shared_ptr<SequenceInfos> sequence(const std::string& id) {
        auto s = addSequence(infos, id);
        s->sequenceFrameRateTicks = kFrame;
        return s;
    }

    std::shared_ptr<ProjectItemInfos> projectItem(const std::string& id) { return addProjectItem(infos, id); }

    std::shared_ptr<MediaInfos> media(const std::string& path) { return addMedia(infos, path); }

    TrackInfos& track(const std::shared_ptr<SequenceInfos>& s, int kind, int index) {
        auto& tracks = kind == 2 ? s->audioTracks : kind == 1 ? s->videoTracks : s->dataTracks;
        TrackInfos& t = tracks[index];
        t.kind = kind;
        t.sequence = s;
        return t;
    }

    // A plain clip item (no time remap, not reversed) at start..end showing in..out.
    std::shared_ptr<TrackItemInfos> item(TrackInfos& t, int index, const std::string& id, int64_t start, int64_t end,
                                         int64_t in = 0, int64_t out = 0,
                                         const std::shared_ptr<ProjectItemInfos>& shows = nullptr) {
        auto i = addTrackItem(infos, id);
        i->start = start;
        i->end = end;
        i->inPoint = in;
        i->outPoint = out;
        i->isAudioClip = t.kind == 2;
        i->projectItem_ref = shows;
        if (shows) shows->trackItemNodeIdList.push_back(i);
        t.trackItems[index] = i;
        return i;
    }

    // A project item whose clip uses sequence s.
    std::shared_ptr<ProjectItemInfos> nestAs(const std::shared_ptr<SequenceInfos>& s, const std::string& itemId) {
        auto p = projectItem(itemId);
        p->sequence = s;
        s->projectItem = p;
        return p;
    }

    // Sequences s<first> .. s<first + length - 1>, each shown through its project item
    // p<first + i> by one item on the first video track of the one before it; with loopBack the
    // last shows the first.
    struct Chain {
        std::vector<std::shared_ptr<SequenceInfos>> sequences;
        std::vector<std::shared_ptr<ProjectItemInfos>> items;
    };
    Chain nestingChain(int length, bool loopBack, int first) {
        Chain chain;
        for (int i = 0; i < length; ++i) {
            chain.sequences.push_back(sequence("s" + std::to_string(first + i)));
            chain.items.push_back(nestAs(chain.sequences.back(), "p" + std::to_string(first + i)));
        }
        for (int i = 0; i < length; ++i) {
            const int next = i + 1 < length ? i + 1 : (loopBack ? 0 : -1);
            if (next >= 0)
                item(track(chain.sequences[i], 1, 0), 0, "i" + std::to_string(i), 0, 100, 0, 100, chain.items[next]);
        }
        return chain;
    }

    // A sequence "nested" placed on the first video track of a sequence "main" once per window
    // (start, end, in, out), in track order, with one item innerStart..innerEnd inside; walked
    // from "main". The inner item.
    struct Placement {
        int64_t start, end, in, out;
    };
    std::shared_ptr<TrackItemInfos> walkPlacements(const std::vector<Placement>& placed, int64_t innerStart,
                                                   int64_t innerEnd) {
        auto main = sequence("main");
        auto nested = sequence("nested");
        auto nestedItem = nestAs(nested, "nestedItem");
        TrackInfos& t = track(main, 1, 0);
        for (size_t i = 0; i < placed.size(); ++i)
            item(t, static_cast<int>(i), "placed" + std::to_string(i), placed[i].start, placed[i].end, placed[i].in,
                 placed[i].out, nestedItem);
        auto inner = item(track(nested, 1, 0), 0, "inner", innerStart, innerEnd);
        addUsedStateRecursively(infos, 0, main, nullptr, -1, -1);
        return inner;
    }
};

// ---- Used range --------------------------------------------------------------------------

struct RangeCase {
    const char* name;
    // parent item: start, end, in, out
    int64_t start, end, in, out;
    int64_t headStart = -2;  // -2: no head transition
    int64_t tailEnd = -2;    // -2: no tail transition
    int64_t partStart = -1, partEnd = -1;
    bool reversed = false;
    int32_t holdType = -1;
    int64_t holdStart = -1;
    qvUtf8String speed;
    int64_t originalDuration = 0;
    bool restricted = true;
    int64_t usedStart = -1, usedEnd = -1;
};

class UsedRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(UsedRangeTest, ComputesTheNestedRange) {
    const RangeCase& c = GetParam();
    Timeline tl;
    auto nested = tl.sequence("nested");
    nested->originalDuration = c.originalDuration;
    auto parent = std::make_shared<TrackItemInfos>();
    parent->start = c.start;
    parent->end = c.end;
    parent->inPoint = c.in;
    parent->outPoint = c.out;
    parent->isTimeRemap = false;
    parent->isSpeedReversed = c.reversed;
    parent->frameHoldType = c.holdType;
    parent->frameHoldStart = c.holdStart;
    parent->speed = c.speed;
    auto head = std::make_shared<TransitionInfos>();
    auto tail = std::make_shared<TransitionInfos>();
    if (c.headStart != -2) {
        head->start = c.headStart;
        parent->headTransition = head;
    }
    if (c.tailEnd != -2) {
        tail->end = c.tailEnd;
        parent->tailTransition = tail;
    }

    const UsedRange r = computeUsedRange(tl.infos, *nested, parent, c.partStart, c.partEnd);
    EXPECT_EQ(r.restricted, c.restricted);
    EXPECT_EQ(r.usedStart, c.usedStart);
    EXPECT_EQ(r.usedEnd, c.usedEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsedRangeTest,
    ::testing::Values(
        RangeCase{"plain", 1000, 1100, 100, 200, -2, -2, -1, -1, false, -1, -1, "", 0, true, 100, 200},
        // The head transition starts 50 before the item: half its length of source before in.
        RangeCase{"head_transition", 1000, 1100, 100, 200, 950, -2, -1, -1, false, -1, -1, "", 0, true, 50, 200},
        RangeCase{"tail_transition", 1000, 1100, 100, 200, -2, 1120, -1, -1, false, -1, -1, "", 0, true, 100, 220},
        // A transition starting after the item leaves the bounds as they are.
        RangeCase{"late_head", 1000, 1100, 100, 200, 1005, 1090, -1, -1, false, -1, -1, "", 0, true, 100, 200},
        // Parts with open ends keep the item's in or out point.
        RangeCase{"part_start_only", 1000, 1100, 100, 200, -2, -2, 1030, -1, false, -1, -1, "", 0, true, 130, 200},
        RangeCase{"part_end_only", 1000, 1100, 100, 200, -2, -2, -1, 1060, false, -1, -1, "", 0, true, 100, 160},
        // The part overrides what a transition gave.
        RangeCase{"part_over_transition", 1000, 1100, 100, 200, 950, -2, 1010, 1090, false, -1, -1, "", 0, true, 110,
                  190},
        // Speed: the in/out span is twice the item length.
        RangeCase{"double_speed", 1000, 1100, 0, 200, -2, -2, 1050, -1, false, -1, -1, "", 0, true, 100, 200},
        // Truncation toward zero: 100 * 1 / 3.
        RangeCase{"truncated", 0, 3, 0, 100, -2, -2, 1, -1, false, -1, -1, "", 0, true, 33, 100},
        RangeCase{"reversed", 1000, 1100, 100, 200, -2, -2, -1, -1, true, -1, -1, "", 1000, true, 800, 900},
        RangeCase{"reversed_part", 1000, 1100, 100, 200, -2, -2, 1050, -1, true, -1, -1, "", 1000, true, 800, 850},
        RangeCase{"hold_in_point", 1000, 1100, 100, 200, -2, -2, -1, -1, false, 1, -1, "", 0, true, 100, 110},
        RangeCase{"hold_out_point", 1000, 1100, 100, 200, -2, -2, -1, -1, false, 2, -1, "", 0, true, 190, 200},
        RangeCase{"hold_other", 1000, 1100, 100, 200, -2, -2, -1, -1, false, 4, 150, "", 0, true, 150, 160},
        // A hold on a reversed or re-timed item uses the whole nested sequence.
        RangeCase{"hold_reversed", 1000, 1100, 100, 200, -2, -2, -1, -1, true, 1, -1, "", 0, false, -1, -1},
        RangeCase{"hold_with_speed", 1000, 1100, 100, 200, -2, -2, -1, -1, false, 1, -1, "50", 0, false, -1, -1},
        // An item of zero length keeps its in and out points: no proportion to apply.
        RangeCase{"zero_length", 1000, 1000, 100, 200, 950, 1050, 1000, 1000, false, -1, -1, "", 0, true, 100, 200},
        // Extreme values saturate instead of overflowing.
        RangeCase{"saturates", 0, 1, -9000000000000000000, 9000000000000000000, -1000, -2, -1, -1, false, -1, -1, "", 0,
                  true, std::numeric_limits<int64_t>::min(), 9000000000000000000}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST(UsedRange, WholeSequenceWhenTheParentOrOptionsSaySo) {
    struct Case {
        const char* name;
        void (*setUp)(Timeline&, SequenceInfos&, TrackItemInfos&);
    };
    const Case cases[] = {
        {"time remap", [](Timeline&, SequenceInfos&, TrackItemInfos& t) { t.isTimeRemap = true; }},
        {"merged clip", [](Timeline&, SequenceInfos& s, TrackItemInfos&) { s.isMergedClip = true; }},
        {"graphic", [](Timeline&, SequenceInfos& s, TrackItemInfos&) { s.isAEgraphicRef = true; }},
        {"nested entirely",
         [](Timeline& tl, SequenceInfos&, TrackItemInfos&) { tl.infos.nestedSeqEntirelyUsed = true; }},
        {"multicam entirely",
         [](Timeline& tl, SequenceInfos& s, TrackItemInfos&) {
             s.isMulticamClip = true;
             tl.infos.multicamEntirelyUsed = true;
         }},
        {"graphic references",
         [](Timeline& tl, SequenceInfos& s, TrackItemInfos& t) {
             auto p = tl.projectItem("p");
             s.projectItem = p;
             p->graphicTrackItemRefs.push_back(std::make_shared<TrackItemInfos>());
             (void)t;
         }},
    };
    for (const Case& c : cases) {
        Timeline tl;
        auto s = tl.sequence("nested");
        auto parent = std::make_shared<TrackItemInfos>();
        parent->isTimeRemap = false;
        parent->isSpeedReversed = false;
        parent->start = 0;
        parent->end = 100;
        parent->outPoint = 100;
        c.setUp(tl, *s, *parent);
        const UsedRange r = computeUsedRange(tl.infos, *s, parent, -1, -1);
        EXPECT_FALSE(r.restricted) << c.name;
        EXPECT_EQ(r.usedStart, -1) << c.name;
        EXPECT_EQ(r.usedEnd, -1) << c.name;
    }
    // Multicam sequences follow their own option, not the nested one.
    Timeline tl;
    tl.infos.nestedSeqEntirelyUsed = true;
    auto s = tl.sequence("multicam");
    s->isMulticamClip = true;
    auto parent = std::make_shared<TrackItemInfos>();
    parent->isTimeRemap = false;
    parent->isSpeedReversed = false;
    parent->end = 100;
    parent->outPoint = 100;
    EXPECT_TRUE(computeUsedRange(tl.infos, *s, parent, -1, -1).restricted);
}

// ---- Merging used parts --------------------------------------------------------------------

struct MergeCase {
    const char* name;
    Parts before;
    std::pair<int64_t, int64_t> part;
    Parts after;
    bool changed = true;  // what the merge says of the list
};

class MergeUsedPartTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeUsedPartTest, KeepsPartsSortedAndDisjoint) {
    const MergeCase& c = GetParam();
    Parts parts = c.before;
    EXPECT_EQ(mergeUsedPart(parts, c.part.first, c.part.second).changed, c.changed);
    EXPECT_EQ(parts, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeUsedPartTest,
    ::testing::Values(MergeCase{"first", {}, {-1, -1}, {{-1, -1}}},
                      MergeCase{"touching_merges", {{10, 20}}, {20, 30}, {{10, 30}}},
                      MergeCase{"gap_stays", {{10, 20}}, {21, 30}, {{10, 20}, {21, 30}}},
                      MergeCase{"open_start_absorbs", {{10, 20}}, {-1, 15}, {{-1, 20}}},
                      MergeCase{"open_end_absorbs", {{10, 20}}, {15, -1}, {{10, -1}}},
                      MergeCase{"whole_absorbs_all", {{10, 20}, {30, 40}}, {-1, -1}, {{-1, -1}}},
                      MergeCase{"bridges_two", {{10, 20}, {30, 40}, {50, 60}}, {20, 30}, {{10, 40}, {50, 60}}},
                      MergeCase{"inserted_first", {{10, 20}}, {0, 5}, {{0, 5}, {10, 20}}},
                      MergeCase{"inserted_middle", {{0, 5}, {30, 40}}, {10, 20}, {{0, 5}, {10, 20}, {30, 40}}},
                      MergeCase{"open_start_sorts_first", {{10, 20}}, {-1, 5}, {{-1, 5}, {10, 20}}},
                      MergeCase{"inside_existing", {{10, 40}}, {20, 30}, {{10, 40}}, false},
                      MergeCase{"same_again", {{10, 20}}, {10, 20}, {{10, 20}}, false},
                      MergeCase{"whole_again", {{-1, -1}}, {-1, -1}, {{-1, -1}}, false},
                      MergeCase{"widened_in_place", {{0, 5}, {10, 20}}, {15, 25}, {{0, 5}, {10, 25}}},
                      // A part whose start lies past its end touches no other such part.
                      MergeCase{"inverted_again", {{100, 50}}, {100, 50}, {{100, 50}, {100, 50}}},
                      MergeCase{"inverted_inside", {{10, 40}}, {30, 20}, {{10, 40}}, false},
                      // The pair taken out goes back after the pairs of its start.
                      MergeCase{"inside_moves_past_its_start", {{10, 40}, {10, 5}}, {20, 30}, {{10, 5}, {10, 40}}},
                      MergeCase{
                          "inside_stays_behind_its_start", {{10, 5}, {10, 40}}, {20, 30}, {{10, 5}, {10, 40}}, false}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// ---- Track selection: multicam angles and the solo rule ------------------------------------

TEST(TrackSelection, MulticamAngle) {
    struct Case {
        const char* name;
        bool isMulticam;
        int64_t selected;
        bool entirely;
        bool onlyUsedAngle;
        std::vector<int> expected;  // indices of the visited video tracks
    };
    const Case cases[] = {
        {"selected angle only", true, 2, false, true, {2}},
        {"missing angle visits none", true, 7, false, true, {}},
        {"entirely used", true, 2, true, true, {0, 1, 2, 3}},
        {"all angles asked", true, 2, false, false, {0, 1, 2, 3}},
        {"no selection", true, -1, false, true, {0, 1, 2, 3}},
        {"not multicam", false, 2, false, true, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        Timeline tl;
        tl.infos.multicamEntirelyUsed = c.entirely;
        tl.infos.multicamOnlyUsedAngle = c.onlyUsedAngle;
        auto s = tl.sequence("multicam");
        for (int i = 0; i < 4; ++i) {
            tl.track(s, 1, i);
            tl.track(s, 2, i);
        }
        auto parent = std::make_shared<TrackItemInfos>();
        parent->isMulticam = c.isMulticam;
        parent->multicamSelectedTrackIndex = c.selected;
        std::vector<int> visited;
        for (const TrackInfos* t : selectTracksToVisit(tl.infos, *s, parent)) {
            ASSERT_EQ(t->kind, 1) << c.name;
            for (const auto& [index, track] : s->videoTracks)
                if (&track == t) visited.push_back(index);
        }
        EXPECT_EQ(visited, c.expected) << c.name;
    }
}

TEST(TrackSelection, AudioParentVisitsAudioTracksAndWholeUseVisitsBoth) {
    Timeline tl;
    auto s = tl.sequence("s");
    tl.track(s, 1, 0);
    tl.track(s, 2, 0);
    tl.track(s, 2, 1);
    auto audioParent = std::make_shared<TrackItemInfos>();
    audioParent->isAudioClip = true;
    auto tracks = selectTracksToVisit(tl.infos, *s, audioParent);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0], &s->audioTracks[0]);
    EXPECT_EQ(tracks[1], &s->audioTracks[1]);
    tracks = selectTracksToVisit(tl.infos, *s, nullptr);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0], &s->videoTracks[0]);
}

TEST(TrackSelection, SoloAndMuteRule) {
    struct Case {
        const char* name;
        bool muted;
        bool solo;
        bool otherSolo;
        int kind;
        bool discarded;
    };
    const Case cases[] = {
        {"plain audio", false, false, false, 2, false},      {"muted audio", true, false, false, 2, true},
        {"other track soloed", false, false, true, 2, true}, {"itself soloed", false, true, true, 2, false},
        {"muted though soloed", true, true, false, 2, true}, {"video beside a solo", false, false, true, 1, false},
        {"muted video", true, false, false, 1, true},
    };
    for (const Case& c : cases) {
        Timeline tl;
        auto s = tl.sequence("s");
        TrackInfos& t = tl.track(s, c.kind, 0);
        t.isMuted = c.muted;
        t.isSolo = c.solo;
        tl.track(s, 2, 5).isSolo = c.otherSolo;
        EXPECT_EQ(isTrackDiscarded(t), c.discarded) << c.name;
    }
}

TEST(UsedStateWalk, SoloedTrackHidesTheOthersOnlyWhenMutedTracksAreDiscarded) {
    for (bool discard : {true, false}) {
        Timeline tl;
        tl.infos.discardMutedTracks = discard;
        auto s = tl.sequence("s");
        auto quiet = tl.item(tl.track(s, 2, 0), 0, "quiet", 0, 100);
        auto loud = tl.item(tl.track(s, 2, 1), 0, "loud", 0, 100);
        s->audioTracks[1].isSolo = true;
        addUsedStateRecursively(tl.infos, 0, s, nullptr, -1, -1);
        EXPECT_EQ(quiet->isUsed, !discard);
        EXPECT_TRUE(loud->isUsed);
    }
}

// ---- The walk ----------------------------------------------------------------------------

TEST(UsedStateWalk, WholeSequenceMarksEverythingWithWholeParts) {
    Timeline tl;
    auto s = tl.sequence("main");
    auto mainItem = tl.nestAs(s, "mainItem");
    auto clip = tl.projectItem("clip");
    auto media = tl.media("/m/a.mov");
    clip->medias.push_back(media);
    auto proxy = tl.media("/m/a_proxy.mov");
    clip->proxyMedia = proxy;
    auto style = tl.projectItem("style");
    tl.track(s, 3, 0).projectItem = style;
    auto v = tl.item(tl.track(s, 1, 0), 0, "v", 0, 100, 0, 100, clip);
    auto a = tl.item(tl.track(s, 2, 0), 0, "a", 0, 100, 0, 100, clip);

    addUsedStateRecursively(tl.infos, 0, s, nullptr, -1, -1);

    EXPECT_TRUE(s->isUsed);
    EXPECT_TRUE(mainItem->usedVideo && mainItem->usedAudio);
    EXPECT_TRUE(style->usedVideo);
    EXPECT_FALSE(style->usedAudio);
    EXPECT_TRUE(v->isUsed && a->isUsed);
    EXPECT_EQ(v->usedInTimelineParts, (Parts{{-1, -1}}));
    EXPECT_EQ(a->usedInTimelineParts, (Parts{{-1, -1}}));
    EXPECT_TRUE(clip->usedVideo && clip->usedAudio);
    EXPECT_TRUE(media->usedVideo && media->usedAudio);
    EXPECT_TRUE(proxy->usedVideo && proxy->usedAudio);
}

TEST(UsedStateWalk, NestedSequenceUsesOnlyTheCoveredPart) {
    Timeline tl;
    auto main = tl.sequence("main");
    auto nested = tl.sequence("nested");
    auto nestedItem = tl.nestAs(nested, "nestedItem");
    auto placed = tl.item(tl.track(main, 1, 0), 0, "placed", 1000, 1100, 100, 200, nestedItem);
    TrackInfos& inner = tl.track(nested, 1, 0);
    auto before = tl.item(inner, 0, "before", 0, 90);
    auto across = tl.item(inner, 1, "across", 150, 300);
    auto after = tl.item(inner, 2, "after", 300, 400);
    auto style = tl.projectItem("caption style");
    tl.track(nested, 3, 0).projectItem = style;
    auto audioInside = tl.item(tl.track(nested, 2, 0), 0, "audioInside", 150, 160);

    addUsedStateRecursively(tl.infos, 0, main, nullptr, -1, -1);

    EXPECT_TRUE(placed->isUsed);
    EXPECT_TRUE(nested->isUsed);
    EXPECT_TRUE(nestedItem->usedVideo);
    EXPECT_FALSE(nestedItem->usedAudio);
    EXPECT_TRUE(style->usedVideo);
    EXPECT_FALSE(before->isUsed);
    EXPECT_TRUE(before->usedInTimelineParts.empty());
    EXPECT_TRUE(across->isUsed);
    EXPECT_EQ(across->usedInTimelineParts, (Parts{{-1, 200}}));
    EXPECT_FALSE(after->isUsed);
    // Placed on a video track, the nested sequence's audio tracks are not visited.
    EXPECT_FALSE(audioInside->isUsed);
}

TEST(UsedStateWalk, NestedOnAudioTrackVisitsAudioOnly) {
    Timeline tl;
    auto main = tl.sequence("main");
    auto nested = tl.sequence("nested");
    auto nestedItem = tl.nestAs(nested, "nestedItem");
    tl.item(tl.track(main, 2, 0), 0, "placed", 0, 100, 0, 100, nestedItem);
    auto video = tl.item(tl.track(nested, 1, 0), 0, "video", 0, 100);
    auto audio = tl.item(tl.track(nested, 2, 0), 0, "audio", 0, 100);
    auto style = tl.projectItem("caption style");
    tl.track(nested, 3, 0).projectItem = style;

    addUsedStateRecursively(tl.infos, 0, main, nullptr, -1, -1);

    EXPECT_FALSE(video->isUsed);
    EXPECT_TRUE(audio->isUsed);
    EXPECT_TRUE(nestedItem->usedAudio);
    EXPECT_FALSE(nestedItem->usedVideo);
    EXPECT_FALSE(style->usedVideo);
}

// Two placements of one nested sequence, each giving the nested item a part.
TEST(UsedStateWalk, PartsOfTwoPlacementsMerge) {
    using Placement = Timeline::Placement;
    struct Case {
        const char* name;
        Placement first, second;
        int64_t innerStart, innerEnd;
        Parts expected;
        bool irregular;  // a part merging again would change
    };
    const Case cases[] = {
        {"two windows, two parts", {0, 100, 0, 100}, {100, 150, 300, 350}, 50, 400, {{-1, 100}, {300, 350}}, false},
        // An out point before the in point: a window whose start lies past its end, merged once
        // per placement as every visit merges it.
        {"an inverted window twice", {0, 100, 100, 50}, {200, 300, 100, 50}, 0, 200, {{100, 50}, {100, 50}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline tl;
        auto inner = tl.walkPlacements({c.first, c.second}, c.innerStart, c.innerEnd);

        EXPECT_EQ(inner->usedInTimelineParts, c.expected);
        EXPECT_EQ(tl.infos.usedPartsIrregular, c.irregular);
    }
}

// One nested sequence placed again and again on one track: a part and a malformed window that
// starts where the part starts. A part merged again goes back after the pairs of its start, so
// every placement counts, even one with the same window as an earlier one.
TEST(UsedStateWalk, PlacementsMergeInTheirOrder) {
    const Parts::value_type part{100, 200};
    const Parts::value_type inverted{100, 50};
    struct Case {
        const char* name;
        std::vector<Parts::value_type> placed;  // in and out of each placement, in track order
        Parts expected;
    };
    const Case cases[] = {
        {"part, malformed, part again", {part, inverted, part}, {inverted, part}},
        {"malformed, part twice, malformed, part", {inverted, part, part, inverted, part}, {inverted, inverted, part}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Timeline::Placement> placements;
        for (const auto& [in, out] : c.placed)
            placements.push_back({0, 100, in, out});
        Timeline tl;
        auto inner = tl.walkPlacements(placements, 0, 300);

        EXPECT_EQ(inner->usedInTimelineParts, c.expected);
    }
}

TEST(UsedStateWalk, OptionsAndFlagsThatStopTheWalk) {
    // Disabled items, graphic sequences and merged-clip components.
    Timeline tl;
    auto main = tl.sequence("main");
    auto nested = tl.sequence("nested");
    auto nestedItem = tl.nestAs(nested, "nestedItem");
    TrackInfos& t = tl.track(main, 1, 0);
    auto disabled = tl.item(t, 0, "disabled", 0, 100, 0, 100, nestedItem);
    disabled->isMuted = true;
    auto component = tl.item(t, 1, "component", 100, 200, 0, 100, nestedItem);
    component->isMergedClipComponent = true;
    auto inner = tl.item(tl.track(nested, 1, 0), 0, "inner", 0, 100);

    addUsedStateRecursively(tl.infos, 0, main, nullptr, -1, -1);
    EXPECT_FALSE(disabled->isUsed);
    EXPECT_TRUE(component->isUsed);
    EXPECT_TRUE(nestedItem->usedVideo);  // the component's project item is still marked
    EXPECT_FALSE(nested->isUsed);
    EXPECT_FALSE(inner->isUsed);

    // A graphic sequence is walked, its items keep isUsed false.
    Timeline g;
    auto graphic = g.sequence("graphic");
    graphic->isAEgraphicRef = true;
    auto shape = g.projectItem("shape");
    auto item = g.item(g.track(graphic, 1, 0), 0, "item", 0, 100, 0, 100, shape);
    addUsedStateRecursively(g.infos, 0, graphic, nullptr, -1, -1);
    EXPECT_FALSE(item->isUsed);
    EXPECT_EQ(item->usedInTimelineParts, (Parts{{-1, -1}}));
    EXPECT_TRUE(shape->usedVideo);

    // getNestedSequencesInfos false: the nested item is marked, its sequence not walked.
    Timeline n;
    n.infos.getNestedSequencesInfos = false;
    auto top = n.sequence("top");
    auto sub = n.sequence("sub");
    auto subItem = n.nestAs(sub, "subItem");
    n.item(n.track(top, 1, 0), 0, "placed", 0, 100, 0, 100, subItem);
    addUsedStateRecursively(n.infos, 0, top, nullptr, -1, -1);
    EXPECT_TRUE(subItem->usedVideo);
    EXPECT_FALSE(sub->isUsed);
}

TEST(UsedStateWalk, RemixSequenceAndMediaDependency) {
    Timeline tl;
    tl.infos.getNestedSequencesInfos = false;  // remix sequences are walked regardless
    auto main = tl.sequence("main");
    auto remix = tl.sequence("remix");
    remix->isRemixSequence = true;
    auto remixItem = tl.item(tl.track(main, 2, 0), 0, "remixItem", 0, 100, 0, 100);
    remixItem->isRemixClip = true;
    remixItem->remixSequence = remix;
    auto original = tl.media("/m/original.wav");
    remixItem->mediaOtherDep = original;
    auto inner = tl.item(tl.track(remix, 2, 0), 0, "inner", 0, 100);

    addUsedStateRecursively(tl.infos, 0, main, nullptr, -1, -1);
    EXPECT_TRUE(remix->isUsed);
    EXPECT_TRUE(inner->isUsed);
    EXPECT_TRUE(original->usedAudio);
    EXPECT_FALSE(original->usedVideo);
}

TEST(UsedStateWalk, EffectDependencies) {
    Timeline tl;
    auto main = tl.sequence("main");
    auto graphic = tl.sequence("graphic");
    auto logo = tl.projectItem("logo");
    auto item = tl.item(tl.track(main, 1, 0), 0, "item", 0, 100);
    EffectInfos effect;
    effect.projectItemDeps.push_back(logo);
    effect.sequenceDeps.push_back(graphic);
    item->effects.push_back(effect);
    auto graphicItem = tl.item(tl.track(graphic, 2, 0), 0, "graphicItem", 500, 600);

    addUsedStateRecursively(tl.infos, 0, main, nullptr, -1, -1);
    EXPECT_TRUE(logo->usedVideo);
    // The dependency is used as a whole: audio tracks too, and the whole item.
    EXPECT_TRUE(graphic->isUsed);
    EXPECT_TRUE(graphicItem->isUsed);
    EXPECT_EQ(graphicItem->usedInTimelineParts, (Parts{{-1, -1}}));
}

TEST(UsedStateWalk, LinkedProjectItemsEndAndMarkEachOther) {
    Timeline tl;
    auto a = tl.projectItem("a");
    auto b = tl.projectItem("b");
    auto mediaB = tl.media("/m/b.mov");
    b->medias.push_back(mediaB);
    a->linkedProjectItems.push_back(b);
    b->linkedProjectItems.push_back(a);

    setProjectItemUsedRecursively(tl.infos, 0, a, true);
    EXPECT_TRUE(a->usedVideo && b->usedVideo);
    EXPECT_TRUE(mediaB->usedVideo);
    EXPECT_FALSE(a->usedAudio || b->usedAudio || mediaB->usedAudio);
}

TEST(UsedStateWalk, ProjectItemDepthGuard) {
    // A chain of effect dependencies: the item reached at depth 100 is still marked, 101 throws.
    for (int length : {101, 102}) {
        Timeline tl;
        std::vector<std::shared_ptr<ProjectItemInfos>> chain;
        for (int i = 0; i < length; ++i)
            chain.push_back(tl.projectItem("p" + std::to_string(1000 + i)));
        for (int i = 0; i + 1 < length; ++i) {
            EffectInfos e;
            e.projectItemDeps.push_back(chain[i + 1]);
            chain[i]->effects.push_back(e);
        }
        if (length == 101) {
            EXPECT_NO_THROW(setProjectItemUsedRecursively(tl.infos, 0, chain[0], true));
            EXPECT_TRUE(chain.back()->usedVideo);
        } else {
            EXPECT_EQ(thrownText([&] { setProjectItemUsedRecursively(tl.infos, 0, chain[0], true); }),
                      "ERROR PROJECT ITEM USED RECURSIVITY");
            EXPECT_TRUE(chain[100]->usedVideo);
            EXPECT_FALSE(chain[101]->usedVideo);
        }
    }
}

// Sequences nesting one another: the guard ends the walk with its message, without
// exhausting the machine stack.
TEST(UsedStateWalk, SequenceDepthGuard) {
    struct Case {
        const char* name;
        int chainLength;  // sequences s0 .. s(n-1), each nesting the next
        bool loopBack;    // the last nests the first
        bool throws;
    };
    const Case cases[] = {
        {"10000 levels below the start", 10001, false, false},
        {"10001 levels below the start", 10002, false, true},
        {"two sequences nesting each other", 2, true, true},
        {"a sequence nesting itself", 1, true, true},
    };
    for (const Case& c : cases) {
        Timeline tl;
        const auto chain = tl.nestingChain(c.chainLength, c.loopBack, 100000);
        const auto& seqs = chain.sequences;
        if (c.throws) {
            EXPECT_EQ(thrownText([&] { addUsedStateRecursively(tl.infos, 0, seqs[0], nullptr, -1, -1); }),
                      "ERROR SEQUENCE USED RECURSIVITY")
                << c.name;
        } else {
            EXPECT_NO_THROW(addUsedStateRecursively(tl.infos, 0, seqs[0], nullptr, -1, -1)) << c.name;
            EXPECT_TRUE(seqs.back()->isUsed) << c.name;
        }
    }
}

// A loop through a track item's project item's effect dependency back into its own sequence
// is bounded by the sequence guard as well.
TEST(UsedStateWalk, LoopThroughAProjectItemEffectEndsOnTheGuard) {
    Timeline tl;
    auto s = tl.sequence("s");
    auto p = tl.projectItem("p");
    EffectInfos e;
    e.sequenceDeps.push_back(s);
    p->effects.push_back(e);
    tl.item(tl.track(s, 1, 0), 0, "i", 0, 100, 0, 100, p);
    EXPECT_THROW(addUsedStateRecursively(tl.infos, 0, s, nullptr, -1, -1), std::runtime_error);
}

// Every level nests the next one on two video and two audio tracks, all four placements
// showing the same part: a walk that repeated identical visits would visit the last level
// 2^41 times.
TEST(UsedStateWalk, LatticeOfNestedSequencesIsWalkedOncePerWindow) {
    constexpr int kLevels = 40;
    Timeline tl;
    std::vector<std::shared_ptr<SequenceInfos>> seqs;
    std::vector<std::shared_ptr<ProjectItemInfos>> items;
    for (int i = 0; i <= kLevels; ++i) {
        seqs.push_back(tl.sequence("s" + std::to_string(i)));
        items.push_back(tl.nestAs(seqs.back(), "p" + std::to_string(i)));
    }
    for (int i = 0; i < kLevels; ++i) {
        for (int kind : {1, 2})
            for (int track : {0, 1}) {
                const std::string id = std::to_string(i) + "/" + std::to_string(kind) + "/" + std::to_string(track);
                tl.item(tl.track(seqs[i], kind, track), 0, id, 0, 200, 0, 200, items[i + 1]);
            }
    }
    auto clip = tl.projectItem("clip");
    auto media = tl.media("/m/leaf.mov");
    clip->medias.push_back(media);
    auto leafVideo = tl.item(tl.track(seqs.back(), 1, 0), 0, "leafVideo", 50, 300, 0, 250, clip);
    auto leafAudio = tl.item(tl.track(seqs.back(), 2, 0), 0, "leafAudio", 0, 200, 0, 200, clip);

    addUsedStateRecursively(tl.infos, 0, seqs[0], nullptr, -1, -1);

    for (int i = 0; i <= kLevels; ++i)
        EXPECT_TRUE(seqs[i]->isUsed) << i;
    EXPECT_TRUE(items.back()->usedVideo && items.back()->usedAudio);
    EXPECT_EQ(leafVideo->usedInTimelineParts, (Parts{{-1, 200}}));
    EXPECT_TRUE(leafAudio->isUsed);
    EXPECT_EQ(leafAudio->usedInTimelineParts, (Parts{{-1, -1}}));
    EXPECT_TRUE(clip->usedVideo && clip->usedAudio);
    EXPECT_TRUE(media->usedVideo && media->usedAudio);
}

// Effect dependencies doubling at every level, within the project-item depth guard.
TEST(UsedStateWalk, LatticeOfEffectDependenciesIsWalkedOncePerItem) {
    constexpr int kLevels = 90;
    Timeline tl;
    std::vector<std::shared_ptr<ProjectItemInfos>> chain;
    for (int i = 0; i <= kLevels; ++i)
        chain.push_back(tl.projectItem("p" + std::to_string(1000 + i)));
    for (int i = 0; i < kLevels; ++i) {
        EffectInfos e;
        e.projectItemDeps.push_back(chain[i + 1]);
        e.projectItemDeps.push_back(chain[i + 1]);
        chain[i]->effects = {e, e};
    }
    auto media = tl.media("/m/deep.mov");
    chain.back()->medias.push_back(media);

    setProjectItemUsedRecursively(tl.infos, 0, chain[0], false);

    EXPECT_TRUE(chain.back()->usedAudio);
    EXPECT_FALSE(chain.back()->usedVideo);
    EXPECT_TRUE(media->usedAudio);
}

// A lattice of nested sequences with a clip whose out point comes before its in point: the part
// it gives every item below merges with nothing, so each path through the lattice adds it once
// more. Every level places the next on two video tracks over 0..300; the malformed windows show
// 200..100. A walk that made every visit again once such a part was met took 2^levels visits.
TEST(UsedStateWalk, LatticeWithAMalformedWindow) {
    enum class Malformed { None, TopLevel, BesideTheLattice };
    struct Case {
        const char* name;
        int levels;
        Malformed malformed;
        size_t leafCopies;  // inverted parts of the leaf item when the walk ends
        const char* thrown;
    };
    const Case cases[] = {
        // The result itself would hold 2^30 pairs for the leaf.
        {"malformed windows above 30 levels", 30, Malformed::TopLevel, 0, "ERROR TRACK ITEM USED PARTS OVERFLOW"},
        // Small enough to finish: the part once per path, 2^4 times, as every visit merges it.
        {"malformed windows above 4 levels", 4, Malformed::TopLevel, 16, nullptr},
        // Met first, on a track of its own: the 30 levels below are walked once per window.
        {"malformed window beside 30 levels", 30, Malformed::BesideTheLattice, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline tl;
        std::vector<std::shared_ptr<SequenceInfos>> seqs;
        std::vector<std::shared_ptr<ProjectItemInfos>> items;
        for (int i = 0; i <= c.levels; ++i) {
            seqs.push_back(tl.sequence("s" + std::to_string(i)));
            items.push_back(tl.nestAs(seqs.back(), "p" + std::to_string(i)));
        }
        const bool topMalformed = c.malformed == Malformed::TopLevel;
        for (int i = 0; i < c.levels; ++i)
            for (int track : {1, 2}) {
                const std::string id = std::to_string(i) + "/" + std::to_string(track);
                const bool malformed = topMalformed && i == 0;
                tl.item(tl.track(seqs[i], 1, track), 0, id, 0, 300, malformed ? 200 : 0, malformed ? 100 : 300,
                        items[i + 1]);
            }
        auto leaf = tl.item(tl.track(seqs.back(), 1, 0), 0, "leaf", 0, 300, 0, 300);
        std::shared_ptr<TrackItemInfos> besideLeaf;
        if (c.malformed == Malformed::BesideTheLattice) {
            auto beside = tl.sequence("beside");
            tl.item(tl.track(seqs[0], 1, 0), 0, "besidePlaced", 0, 300, 200, 100, tl.nestAs(beside, "pBeside"));
            besideLeaf = tl.item(tl.track(beside, 1, 0), 0, "besideLeaf", 0, 300, 0, 300);
        }

        const std::string thrown = thrownText([&] { addUsedStateRecursively(tl.infos, 0, seqs[0], nullptr, -1, -1); });
        if (c.thrown) {
            EXPECT_EQ(thrown, c.thrown);
            continue;
        }
        EXPECT_EQ(thrown, "(nothing thrown)");
        EXPECT_TRUE(tl.infos.usedPartsIrregular);
        EXPECT_TRUE(leaf->isUsed);
        const Parts leafParts = c.leafCopies > 0 ? Parts(c.leafCopies, {200, 100}) : Parts{{-1, -1}};
        EXPECT_EQ(leaf->usedInTimelineParts, leafParts);
        if (besideLeaf) {
            EXPECT_EQ(besideLeaf->usedInTimelineParts, (Parts{{200, 100}}));
        }
    }
}

// The walk as plain recursion that makes every visit, as often as it is reached: what the walk
// must give, on graphs small enough for it.
struct PlainWalk {
    ProjectInfos& infos;

    void sequence(int depth, const std::shared_ptr<SequenceInfos>& s, const std::shared_ptr<TrackItemInfos>& parent,
                  int64_t start, int64_t end) {
        s->isUsed = true;
        if (auto item = s->projectItem.lock()) {
            if (!parent) {
                item->usedVideo = true;
                item->usedAudio = true;
            } else {
                markProjectItemUsed(*item, !parent->isAudioClip);
            }
        }
        if (!parent || !parent->isAudioClip)
            for (const auto& entry : s->dataTracks)
                if (auto style = entry.second.projectItem.lock()) markProjectItemUsed(*style, true);
        markTrackItemsUsedOfTrack step(infos, depth, s, computeUsedRange(infos, *s, parent, start, end));
        for (const TrackInfos* track : selectTracksToVisit(infos, *s, parent)) {
            if (!step(*track)) continue;
            for (const auto& entry : track->trackItems) {
                auto item = entry.second.lock();
                if (!item) continue;
                std::vector<markTrackItemsUsedOfTrack::FollowUp> followUps;
                step.markItem(item, followUps);
                for (const auto& f : followUps)
                    follow(f, depth);
            }
        }
    }

    void projectItem(int depth, int sequenceDepth, const std::shared_ptr<ProjectItemInfos>& p, bool video) {
        markProjectItemUsed(*p, video);
        for (const EffectInfos& effect : p->effects) {
            for (const auto& dep : effect.projectItemDeps)
                if (auto target = dep.lock()) projectItem(depth + 1, sequenceDepth, target, video);
            for (const auto& dep : effect.sequenceDeps)
                if (auto target = dep.lock()) sequence(std::max(depth, sequenceDepth) + 1, target, nullptr, -1, -1);
        }
        if (auto proxy = p->proxyMedia.lock()) markMediaUsed(*proxy, video);
        for (const auto& media : p->medias)
            if (auto m = media.lock()) markMediaUsed(*m, video);
        for (const auto& linked : p->linkedProjectItems)
            if (auto l = linked.lock())
                if (!(video ? l->usedVideo : l->usedAudio)) projectItem(depth + 1, sequenceDepth, l, video);
    }

    void follow(const markTrackItemsUsedOfTrack::FollowUp& f, int sequenceDepth) {
        if (f.kind == markTrackItemsUsedOfTrack::FollowUp::Kind::Sequence) {
            sequence(f.depth, f.sequence, f.parent, f.start, f.end);
        } else if (!(f.onlyIfUnmarked && (f.video ? f.item->usedVideo : f.item->usedAudio))) {
            projectItem(f.depth, sequenceDepth, f.item, f.video);
        }
    }
};

// A random project of a few sequences, each nesting one of the next two (so that a sequence is
// reached at several depths and visits repeat), with windows drawn from a few, some of them
// malformed (out point before in point), head and tail transitions, muted tracks and items,
// effect dependencies and linked clips.
void buildRandomProject(Timeline& tl, unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](std::initializer_list<int64_t> values) {
        return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(random));
    };
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    tl.infos.discardMutedTracks = chance(50);
    tl.infos.discardDisabledTimelineClips = chance(50);
    tl.infos.nestedSeqEntirelyUsed = chance(10);
    const int sequences = static_cast<int>(pick({3, 5, 6}));
    std::vector<std::shared_ptr<SequenceInfos>> seqs;
    std::vector<std::shared_ptr<ProjectItemInfos>> nests;
    std::vector<std::shared_ptr<ProjectItemInfos>> clips;
    for (int i = 0; i < sequences; ++i) {
        seqs.push_back(tl.sequence("s" + std::to_string(i)));
        nests.push_back(tl.nestAs(seqs.back(), "n" + std::to_string(i)));
    }
    for (int i = 0; i < 4; ++i) {
        clips.push_back(tl.projectItem("c" + std::to_string(i)));
        clips.back()->medias.push_back(tl.media("/m/" + std::to_string(i) + ".mov"));
    }
    for (size_t i = 0; i < clips.size(); ++i)
        if (chance(30)) clips[i]->linkedProjectItems.push_back(clips[(i + 1) % clips.size()]);
    int itemCount = 0;
    for (int i = 0; i < sequences; ++i) {
        int placements = 0;
        for (int kind : {1, 2})
            for (int trackIndex = 0; trackIndex < 2; ++trackIndex) {
                TrackInfos& track = tl.track(seqs[i], kind, trackIndex);
                track.isMuted = chance(10);
                for (int index = 0; index < static_cast<int>(pick({0, 1, 2, 3})); ++index) {
                    // start, end, in, out: the whole, a part, a part starting where a malformed
                    // window starts, the malformed window.
                    const int64_t windows[][4] = {
                        {0, 300, 0, 300}, {100, 300, 0, 200}, {0, 100, 100, 200}, {0, 100, 100, 50}};
                    const auto& window = windows[pick({0, 0, 1, 2, 3, 3})];
                    const int64_t start = window[0];
                    const int64_t end = window[1];
                    const int64_t in = window[2];
                    const int64_t out = window[3];
                    std::shared_ptr<ProjectItemInfos> shows = clips[random() % clips.size()];
                    if (i + 1 < sequences && placements < 4 && chance(60)) {
                        shows = nests[i + 2 < sequences && chance(40) ? i + 2 : i + 1];
                        ++placements;
                    }
                    auto item = tl.item(track, index, "t" + std::to_string(itemCount++), start, end, in, out, shows);
                    item->isMuted = chance(10);
                    if (chance(20)) {
                        auto head = std::make_shared<TransitionInfos>();
                        head->start = start - pick({0, 50});
                        tl.transitions.push_back(head);
                        item->headTransition = head;
                    }
                    if (chance(20)) {
                        auto tail = std::make_shared<TransitionInfos>();
                        tail->end = end + pick({0, 50, -30});
                        tl.transitions.push_back(tail);
                        item->tailTransition = tail;
                    }
                    if (chance(15)) {
                        EffectInfos effect;
                        effect.projectItemDeps.push_back(clips[random() % clips.size()]);
                        if (i + 1 < sequences && chance(50)) effect.sequenceDeps.push_back(seqs[i + 1]);
                        item->effects.push_back(effect);
                    }
                }
            }
    }
}

// The walk marked what the walk that makes every visit marked: the same flags and the very
// same used parts, in the same order.
void expectSameUsedState(const ProjectInfos& walked, const ProjectInfos& plain) {
    EXPECT_EQ(walked.usedPartsIrregular, plain.usedPartsIrregular);
    for (const auto& [id, item] : plain.objectIDToTrackItemInfos) {
        const TrackItemInfos& other = *walked.objectIDToTrackItemInfos.at(id);
        EXPECT_EQ(other.isUsed, item->isUsed) << id;
        EXPECT_EQ(other.usedInTimelineParts, item->usedInTimelineParts) << id;
    }
    for (const auto& [id, sequence] : plain.idToSequenceInfos)
        EXPECT_EQ(walked.idToSequenceInfos.at(id)->isUsed, sequence->isUsed) << id;
    for (const auto& [id, item] : plain.idToProjectItemInfos) {
        const ProjectItemInfos& other = *walked.idToProjectItemInfos.at(id);
        EXPECT_EQ(other.usedVideo, item->usedVideo) << id;
        EXPECT_EQ(other.usedAudio, item->usedAudio) << id;
    }
    for (const auto& [path, media] : plain.filePathToMediaInfos) {
        const MediaInfos& other = *walked.filePathToMediaInfos.at(path);
        EXPECT_EQ(other.usedVideo, media->usedVideo) << path;
        EXPECT_EQ(other.usedAudio, media->usedAudio) << path;
    }
}

// Leaving out visits never changes what the walk marks, on random projects walked from their
// first sequence, and from every sequence in turn by one walk.
TEST(UsedStateWalk, LeftOutVisitsChangeNothing) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        const bool everySequence = seed % 2 == 0;
        SCOPED_TRACE("seed " + std::to_string(seed));
        Timeline walked;
        Timeline plain;
        buildRandomProject(walked, seed);
        buildRandomProject(plain, seed);
        UsedStateWalk walk(walked.infos);
        for (const auto& [id, sequence] : walked.infos.idToSequenceInfos)
            if (everySequence || id == "s0") walk.addSequence(0, sequence, nullptr, -1, -1);
        for (const auto& [id, sequence] : plain.infos.idToSequenceInfos)
            if (everySequence || id == "s0") PlainWalk{plain.infos}.sequence(0, sequence, nullptr, -1, -1);
        expectSameUsedState(walked.infos, plain.infos);
    }
}

// Sequences name0 .. name(length-1), each placing the next over 0..100; the last places
// target. The first of them.
std::shared_ptr<SequenceInfos> chainTo(Timeline& tl, const std::string& name, int length,
                                       const std::shared_ptr<ProjectItemInfos>& target) {
    std::shared_ptr<ProjectItemInfos> next = target;
    std::shared_ptr<SequenceInfos> first;
    for (int i = length - 1; i >= 0; --i) {
        const std::string id = name + std::to_string(i);
        first = tl.sequence(id);
        tl.item(tl.track(first, 1, 0), 0, id + "/item", 0, 100, 0, 100, next);
        next = i > 0 ? tl.nestAs(first, id + "/nest") : nullptr;
    }
    return first;
}

// A sequence is walked once, at the first depth a walk reaches it; reached again deeper, it is
// left out but still ends the walk on the depth guard when what it reached, moved that much
// deeper, passes the guard, as walking it again would. Each target is reached first 200 levels
// down (where visits at different depths share their inputs), then by a chain of the length
// given.
TEST(UsedStateWalk, LeftOutVisitsStillMeetTheDepthGuard) {
    enum class Target { NestsTwoLevels, EffectDependsOnASequence, LinkedItemDependsOnASequence };
    struct Case {
        const char* name;
        Target target;
        int depth;  // the depth the second chain reaches the target at
        bool throws;
    };
    const Case cases[] = {
        {"nesting two levels, the deepest at 10000", Target::NestsTwoLevels, 9998, false},
        {"nesting two levels, the deepest at 10001", Target::NestsTwoLevels, 9999, true},
        {"effect dependency at 10000", Target::EffectDependsOnASequence, 9999, false},
        {"effect dependency at 10001", Target::EffectDependsOnASequence, 10000, true},
        // The linked item is marked by the first walk, so no later visit follows it.
        {"linked item's dependency followed once", Target::LinkedItemDependsOnASequence, 10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline tl;
        auto target = tl.sequence("target");
        auto below = tl.sequence("below");
        EffectInfos dependsOnBelow;
        dependsOnBelow.sequenceDeps.push_back(below);
        std::shared_ptr<ProjectItemInfos> shown;
        if (c.target == Target::NestsTwoLevels) {
            shown = tl.nestAs(below, "below/nest");
            auto bottom = tl.sequence("bottom");
            tl.item(tl.track(below, 1, 0), 0, "below/item", 0, 100, 0, 100, tl.nestAs(bottom, "bottom/nest"));
        } else if (c.target == Target::EffectDependsOnASequence) {
            shown = tl.projectItem("clip");
            shown->effects.push_back(dependsOnBelow);
        } else {
            shown = tl.projectItem("clip");
            auto linked = tl.projectItem("linked");
            linked->effects.push_back(dependsOnBelow);
            shown->linkedProjectItems.push_back(linked);
        }
        tl.item(tl.track(target, 1, 0), 0, "target/item", 0, 100, 0, 100, shown);
        auto targetNest = tl.nestAs(target, "target/nest");
        auto shallow = chainTo(tl, "a", 200, targetNest);
        auto deep = chainTo(tl, "b", c.depth, targetNest);

        UsedStateWalk walk(tl.infos);
        walk.addSequence(0, shallow, nullptr, -1, -1);
        EXPECT_TRUE(below->isUsed);
        const std::string thrown = thrownText([&] { walk.addSequence(0, deep, nullptr, -1, -1); });
        EXPECT_EQ(thrown, c.throws ? "ERROR SEQUENCE USED RECURSIVITY" : "(nothing thrown)");
    }
}

// A lattice whose levels each show both halves of the next one: level n is used through 2^n
// distinct windows, every one a visit of its own. A small one is walked as the walk that makes
// every visit walks it; a large one ends on the work guard instead of growing as 2^n.
TEST(UsedStateWalk, LatticeOfHalvesEndsOnTheWorkGuard) {
    constexpr int64_t kLength = int64_t{1} << 40;
    auto build = [](Timeline& tl, int levels) {
        std::vector<std::shared_ptr<ProjectItemInfos>> nests;
        std::vector<std::shared_ptr<SequenceInfos>> seqs;
        for (int i = 0; i <= levels; ++i) {
            seqs.push_back(tl.sequence("s" + std::to_string(i)));
            nests.push_back(tl.nestAs(seqs.back(), "n" + std::to_string(i)));
        }
        for (int i = 0; i < levels; ++i) {
            TrackInfos& track = tl.track(seqs[i], 1, 0);
            const std::string id = std::to_string(i);
            tl.item(track, 0, id + "/first", 0, kLength, 0, kLength / 2, nests[i + 1]);
            tl.item(track, 1, id + "/second", 0, kLength, kLength / 2, kLength, nests[i + 1]);
        }
        tl.item(tl.track(seqs.back(), 1, 0), 0, "leaf", 0, kLength, 0, kLength);
        return seqs.front();
    };
    Timeline small;
    Timeline plain;
    UsedStateWalk(small.infos).addSequence(0, build(small, 10), nullptr, -1, -1);
    PlainWalk{plain.infos}.sequence(0, build(plain, 10), nullptr, -1, -1);
    expectSameUsedState(small.infos, plain.infos);
    EXPECT_EQ(small.infos.objectIDToTrackItemInfos.at("leaf")->usedInTimelineParts, (Parts{{-1, -1}}));

    Timeline large;
    auto top = build(large, 40);
    EXPECT_EQ(thrownText([&] { UsedStateWalk(large.infos).addSequence(0, top, nullptr, -1, -1); }),
              "ERROR SEQUENCE USED TOO MUCH WORK");
}

// ---- Post-processing phases ------------------------------------------------------------------

TEST(PostProcessPhases, UsedStateStartingPoints) {
    auto build = [](Timeline& tl) {
        auto plain = tl.sequence("plain");
        auto merged = tl.sequence("merged");
        merged->isMergedClip = true;
        auto graphic = tl.sequence("graphic");
        graphic->isAEgraphicRef = true;
        auto remix = tl.sequence("remix");
        remix->isRemixSequence = true;
    };
    Timeline all;
    build(all);
    all.infos.postProcessUsedState();
    EXPECT_TRUE(all.infos.idToSequenceInfos.at("plain")->isUsed);
    EXPECT_FALSE(all.infos.idToSequenceInfos.at("merged")->isUsed);
    EXPECT_FALSE(all.infos.idToSequenceInfos.at("graphic")->isUsed);
    EXPECT_FALSE(all.infos.idToSequenceInfos.at("remix")->isUsed);

    Timeline chosen;
    build(chosen);
    chosen.infos.fromSeqList = true;
    chosen.infos.seqList = {"merged", "merged"};
    chosen.infos.postProcessUsedState();
    EXPECT_TRUE(chosen.infos.idToSequenceInfos.at("merged")->isUsed);
    EXPECT_FALSE(chosen.infos.idToSequenceInfos.at("plain")->isUsed);

    Timeline unknown;
    build(unknown);
    unknown.infos.fromSeqList = true;
    unknown.infos.seqList = {"Plain"};
    EXPECT_EQ(thrownText([&] { unknown.infos.postProcessUsedState(); }),
              "ERROR - Impossible to find sequenceID in idToSequenceInfos : Plain");
}

// Every sequence places the next three and every sequence is a starting point: each one is
// walked once for the whole phase, not once per starting point and depth (600 sequences took
// minutes before).
TEST(PostProcessPhases, UsedStateOfALatticeWalkedFromEverySequence) {
    constexpr int kSequences = 300;
    Timeline tl;
    std::vector<std::shared_ptr<SequenceInfos>> seqs;
    std::vector<std::shared_ptr<ProjectItemInfos>> nests;
    for (int i = 0; i < kSequences; ++i) {
        seqs.push_back(tl.sequence("s" + std::to_string(1000 + i)));
        nests.push_back(tl.nestAs(seqs.back(), "n" + std::to_string(i)));
    }
    for (int i = 0; i < kSequences; ++i)
        for (int k = 1; k <= 3 && i + k < kSequences; ++k)
            tl.item(tl.track(seqs[i], 1, 0), k, std::to_string(i) + "/" + std::to_string(k), 0, 100, 0, 100,
                    nests[i + k]);
    tl.infos.postProcessUsedState();
    for (const auto& s : seqs)
        EXPECT_TRUE(s->isUsed) << s->ID;
    for (const auto& [id, item] : tl.infos.objectIDToTrackItemInfos)
        EXPECT_EQ(item->usedInTimelineParts, (Parts{{-1, -1}})) << id;
}

TEST(PostProcessPhases, GraphicReferences) {
    Timeline tl;
    auto main = tl.sequence("main");
    auto graphic = tl.sequence("graphic");
    auto deeper = tl.sequence("deeper");
    auto deeperItem = tl.nestAs(deeper, "deeperItem");
    auto title = tl.projectItem("title");
    auto font = tl.projectItem("font");
    auto g = tl.item(tl.track(main, 1, 0), 0, "g", 0, 100);
    EffectInfos e;
    e.sequenceDeps.push_back(graphic);
    e.projectItemDeps.push_back(font);
    e.projectItemDeps.push_back(font);
    g->effects.push_back(e);
    auto inGraphic = tl.item(tl.track(graphic, 1, 0), 0, "inGraphic", 0, 100, 0, 100, deeperItem);
    auto inGraphicAudio = tl.item(tl.track(graphic, 2, 0), 0, "inGraphicAudio", 0, 100, 0, 100, title);
    auto inDeeper = tl.item(tl.track(deeper, 1, 0), 0, "inDeeper", 0, 100, 0, 100, title);

    tl.infos.postProcessGraphicTrackItems();

    EXPECT_TRUE(inGraphic->isInGraphicSequence);
    EXPECT_FALSE(inDeeper->isInGraphicSequence);
    EXPECT_FALSE(inGraphicAudio->isInGraphicSequence);
    ASSERT_EQ(deeperItem->graphicTrackItemRefs.size(), 1u);
    EXPECT_EQ(deeperItem->graphicTrackItemRefs[0].lock(), g);
    ASSERT_EQ(title->graphicTrackItemRefs.size(), 1u);  // through the deeper sequence only
    ASSERT_EQ(font->graphicTrackItemRefs.size(), 1u);
}

// Graphic sequences nesting one another: past 1000 levels, or on a loop, the guard ends the walk.
TEST(PostProcessPhases, GraphicDepthGuard) {
    struct Case {
        const char* name;
        int chainLength;
        bool loopBack;
        bool throws;
    };
    const Case cases[] = {
        {"1000 levels below", 1001, false, false},
        {"1001 levels below", 1002, false, true},
        {"two sequences nesting each other", 2, true, true},
    };
    for (const Case& c : cases) {
        Timeline tl;
        const auto chain = tl.nestingChain(c.chainLength, c.loopBack, 10000);
        const auto& seqs = chain.sequences;
        auto g = std::make_shared<TrackItemInfos>();
        const std::string thrown = thrownText([&] { addGraphicTrackItemRefsRecursively(0, seqs[0], g); });
        EXPECT_EQ(thrown, c.throws ? "ERROR Graphic RECURSIVITY" : "(nothing thrown)") << c.name;
        if (!c.throws) {
            EXPECT_EQ(chain.items.back()->graphicTrackItemRefs.size(), 1u) << c.name;
        }
    }
}

TEST(PostProcessPhases, SequenceTree) {
    Timeline tl;
    auto main = tl.sequence("main");
    auto nested = tl.sequence("nested");
    auto merged = tl.sequence("merged");
    merged->isMergedClip = true;
    auto nestedItem = tl.nestAs(nested, "nestedItem");
    auto mergedItem = tl.nestAs(merged, "mergedItem");
    mergedItem->isMergedClip = true;
    tl.item(tl.track(main, 1, 0), 0, "v", 0, 100, 0, 100, nestedItem);
    tl.item(tl.track(main, 2, 0), 0, "a", 0, 100, 0, 100, nestedItem);
    tl.item(tl.track(main, 1, 1), 0, "m", 0, 100, 0, 100, mergedItem);

    tl.infos.postProcessSequenceTree();

    ASSERT_EQ(main->childrenSequence.size(), 2u);  // once per placing track item
    EXPECT_EQ(main->childrenSequence[0].lock(), nested);
    ASSERT_EQ(nested->parentSequences.size(), 2u);
    EXPECT_EQ(nested->parentSequences[0].lock(), main);
    EXPECT_TRUE(merged->parentSequences.empty());
    EXPECT_TRUE(main->parentSequences.empty());
}

}  // namespace
