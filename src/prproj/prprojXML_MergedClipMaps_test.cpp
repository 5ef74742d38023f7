/*
 * Tests generateMergedClipsSpecialInfos on models built with the timeline test kit. MergedFixture
 * builds one merged-clip sequence with one track. useFrom gives that sequence a project item, and
 * placeComponent puts master clips on its track, so each of the function's two loops can be set up
 * on its own. The tests check both maps after one run and after a second run, check that plain or
 * broken setups add nothing, and check that a master-clip entry already present is kept.
 */
#include "prproj/prprojXML_MergedClipMaps.h"

#include <gtest/gtest.h>

#include "prproj/timelineRecords_testkit.h"

namespace {

constexpr int kVideo = 1;

// A merged clip: project item "mergedItem" whose clip uses the merged-clip sequence "merged",
// whose video track holds items of component master clips.
struct MergedFixture {
    // Members are built in declaration order, so tm must come before the members built from it.
    TimelineRecords tm;
    // The second argument makes it a merged-clip sequence, unlike tm.sequence("plain") in the test
    // below.
    std::shared_ptr<SequenceXMLInfos> merged = tm.sequence("merged", true);
    std::shared_ptr<TrackXMLInfos> track = tm.track(tm.group(merged, 1), 0);
    // Count of placed track items: it gives each new item its index on the track and makes its
    // clip and item IDs unique, so one master clip can be placed twice.
    int items = 0;

    // Builds the chain the first loop follows: a project item on a new master clip whose video
    // clip has the merged sequence as source.
    void useFrom(const qvUtf8String& itemId) {
        auto m = tm.master(itemId + "/master");
        tm.sequenceClip(m, itemId + "/clip", kVideo, merged);
        tm.clipItem(itemId, m);
    }

    // With isComponent false, the master clip is one the function must log and skip.
    std::shared_ptr<MasterClipXMLInfos> placeComponent(const qvUtf8String& masterId, bool isComponent = true) {
        auto m = tm.master(masterId);
        m->IsComponentMasterClip = isComponent;
        auto c = tm.clip(m, masterId + "/clip" + std::to_string(items), kVideo);
        tm.item(track, items, masterId + "/item" + std::to_string(items), 0, 10, c, m);
        ++items;
        return m;
    }
};

TEST(MergedClipMaps, LinksSequencesAndComponentMasterClipsToTheMergedItem) {
    MergedFixture f;
    f.useFrom("mergedItem");
    // Two track items of camera and one of recorder still give one entry per master clip.
    f.placeComponent("camera");
    f.placeComponent("camera");
    f.placeComponent("recorder");
    generateMergedClipsSpecialInfos(f.tm.model);
    const std::map<qvUtf8String, qvUtf8String> sequences{{"merged", "mergedItem"}};
    const std::map<qvUtf8String, qvUtf8String> masters{{"camera", "mergedItem"}, {"recorder", "mergedItem"}};
    EXPECT_EQ(f.tm.model.mapSequenceIDtoProjectItemID, sequences);
    EXPECT_EQ(f.tm.model.masterClipMergedTrackItem_to_MergedProjectItem, masters);

    // A second run gives the same maps.
    generateMergedClipsSpecialInfos(f.tm.model);
    EXPECT_EQ(f.tm.model.mapSequenceIDtoProjectItemID, sequences);
    EXPECT_EQ(f.tm.model.masterClipMergedTrackItem_to_MergedProjectItem, masters);
}

TEST(MergedClipMaps, InconsistentMergedClipsAddNothing) {
    // No merged-clip sequence at all.
    {
        // A project item uses this sequence, but the sequence is not a merged clip, so neither
        // loop adds anything.
        TimelineRecords tm;
        auto plain = tm.sequence("plain");
        auto m = tm.master("m");
        tm.sequenceClip(m, "c", kVideo, plain);
        tm.clipItem("p", m);
        generateMergedClipsSpecialInfos(tm.model);
        EXPECT_TRUE(tm.model.mapSequenceIDtoProjectItemID.empty());
        EXPECT_TRUE(tm.model.masterClipMergedTrackItem_to_MergedProjectItem.empty());
    }
    // A merged-clip sequence no project item uses.
    {
        MergedFixture f;
        // With no project item on the sequence, the second loop finds no sequence entry and logs
        // instead of mapping.
        f.placeComponent("camera");
        generateMergedClipsSpecialInfos(f.tm.model);
        EXPECT_TRUE(f.tm.model.mapSequenceIDtoProjectItemID.empty());
        EXPECT_TRUE(f.tm.model.masterClipMergedTrackItem_to_MergedProjectItem.empty());
    }
    // A master clip on its tracks that is not a component master clip.
    {
        MergedFixture f;
        f.useFrom("mergedItem");
        // The sequence entry is still made, but the non-component master clip is skipped.
        f.placeComponent("plainMaster", false);
        generateMergedClipsSpecialInfos(f.tm.model);
        EXPECT_EQ(f.tm.model.mapSequenceIDtoProjectItemID.size(), 1u);
        EXPECT_TRUE(f.tm.model.masterClipMergedTrackItem_to_MergedProjectItem.empty());
    }
}

TEST(MergedClipMaps, AnExistingMasterClipEntryIsKept) {
    MergedFixture f;
    f.useFrom("mergedItem");
    f.placeComponent("camera");
    // This entry is set before the call, and the run must not replace it with mergedItem.
    f.tm.model.masterClipMergedTrackItem_to_MergedProjectItem["camera"] = "earlier";
    generateMergedClipsSpecialInfos(f.tm.model);
    EXPECT_EQ(f.tm.model.masterClipMergedTrackItem_to_MergedProjectItem.at("camera"), "earlier");
}

}  // namespace
