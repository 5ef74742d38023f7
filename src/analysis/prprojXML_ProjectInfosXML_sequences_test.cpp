/*
 * Tests the timeline part of the analysis pass in three groups: sequence headers and tracks, clip
 * track items, and remix clips. Most tests build a small project with the TimelineModel helpers
 * (sequence, group, track, master, clip, item, clipItem, media), run analyse once, and then read
 * the infos maps: idToSequenceInfos, objectIDToTrackItemInfos, idToProjectItemInfos and
 * filePathToMediaInfos. The mapping tables, such as masterClipToProjectItem and
 * mergedSequenceToProjectItem, are filled before analyse because the pass reads them while it
 * walks the items. Failures are checked either through thrownText on the exception message or
 * through tm.result's error flag and message. RemixFixture skips analyse and calls
 * processRemixClipIfNeeded directly on a standalone TrackItemInfos.
 */
#include "analysis/prprojXML_ProjectInfosXML_sequences.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysisRecords_testkit.h"
#include "analysis/timelineModel_testkit.h"

namespace {

// Clip kinds passed to the clip helpers. kAudio is what sets isAudioClip in ClipFields, and kRemix
// is the kind processRemixClipIfNeeded acts on: switching a clip to kAudio makes the call do
// nothing. Group kinds are passed as plain 1, 2 and 3, and the tests file their tracks as video,
// audio and data.
constexpr int kVideo = 1, kAudio = 2, kRemix = 4;

// ---- Sequence header and tracks ------------------------------------------------------------

TEST(FillSequenceInfos, HeaderFromTrackGroups) {
    // The header is built from the groups in order. The first video group gives FieldType 1. The
    // hand-made second video group replaces the frame rate (1000 becomes 2000) and supplies the
    // aspect ratio, frame rect and color space. The audio group gives the sample rate ticks.
    // "bare" has no groups and shows the defaults.
    TimelineModel tm;
    auto s = tm.sequence("s");
    s->Name = "A &amp; B";
    auto first = tm.group(s, 1);
    first->FrameRate = 1000;
    first->FieldType = 1;
    // addRecord is used here instead of tm.group so the group can carry fields that helper does
    // not set. For the same reason it has to be pushed onto TrackGroup_ObjectRefs by hand before
    // the pass can see it.
    auto second = addRecord<TrackGroupXMLInfos>(tm.model.trackGroupsInfos, "second video");
    second->kind = 1;
    second->FrameRate = 2000;
    second->FieldType = -1;  // no FieldType element
    second->PixelAspectRatio = {4, 3};
    // Width and height come from the rect's corners: 1930 - 10 = 1920 and 1100 - 20 = 1080, as the
    // expectations below check.
    second->FrameRect = {10, 20, 1930, 1100};
    second->WorkingColorSpace = "Rec709";
    s->TrackGroup_ObjectRefs.push_back(second);
    tm.group(s, 2)->FrameRate = 5292000;
    // Listing the sequence ID in multicamSequenceIDs before analyse is what is expected to set
    // isMulticamClip on its infos.
    tm.multicamSequenceIDs.insert("s");
    auto bare = tm.sequence("bare");

    tm.analyse();

    const auto& info = *tm.infos.idToSequenceInfos.at("s");
    EXPECT_EQ(info.ID, "s");
    // The stored name has its XML entities decoded, so "&amp;" becomes "&".
    EXPECT_EQ(info.sequenceName, "A & B");
    EXPECT_EQ(s->Name, "A & B");  // unescaped in the model as well
    EXPECT_EQ(info.sequenceFrameRateTicks, 2000);
    EXPECT_EQ(info.fieldType, 1);  // the later group had none: the earlier value stays
    EXPECT_EQ(info.pixelAspectRatio[0], 4);
    EXPECT_EQ(info.pixelAspectRatio[1], 3);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.colorSpace, "Rec709");
    EXPECT_EQ(info.sequenceSampleRateTicks, 5292000);
    EXPECT_TRUE(info.isMulticamClip);

    const auto& defaults = *tm.infos.idToSequenceInfos.at("bare");
    // Defaults for a sequence without groups: fieldType 3, a pixel aspect ratio of 0 over 1, and
    // no video tracks.
    EXPECT_EQ(defaults.fieldType, 3);
    EXPECT_EQ(defaults.pixelAspectRatio[0], 0);
    EXPECT_EQ(defaults.pixelAspectRatio[1], 1);
    EXPECT_TRUE(defaults.videoTracks.empty());
    (void)bare;
}

// A FieldType of -1 on the only video group must not overwrite the default, so fieldType stays 3
// rather than becoming -1.
TEST(FillSequenceInfos, VideoGroupWithoutFieldTypeKeepsUnknown) {
    TimelineModel tm;
    auto s = tm.sequence("s");
    tm.group(s, 1)->FieldType = -1;
    tm.analyse();
    EXPECT_EQ(tm.infos.idToSequenceInfos.at("s")->fieldType, 3);
}

// A track lands in videoTracks, audioTracks or dataTracks according to the kind of the group that
// holds it, not the track's own kind. The kVideo track placed in the audio group therefore ends up
// in audioTracks.
TEST(FillSequenceInfos, TracksByGroupKind) {
    TimelineModel tm;
    auto s = tm.sequence("s");
    auto video = tm.group(s, 1);
    auto audio = tm.group(s, 2);
    auto data = tm.group(s, 3);
    tm.track(video, 0)->IsMuted = true;
    tm.track(audio, 0, kVideo);  // a video track in the audio group
    auto soloed = tm.track(audio, 1);
    soloed->Solo = 1;
    soloed->IsMuted = true;  // not consulted for audio tracks
    // A track record created but never filled still adds an entry to videoTracks, and that entry
    // has kind 0.
    auto unfilled = getOrCreateXMLInfos<TrackXMLInfos>(tm.model.trackInfos, "never read");
    video->Track_ObjectURefs.push_back({1, unfilled});
    auto caption = tm.track(data, 0);
    // A data track's ParentStyle_ObjectURef is resolved to the project item of a clip item marked
    // isStyle. An ID that matches no item leaves projectItem expired instead of failing.
    caption->ParentStyle_ObjectURef = "style";
    tm.clipItem("style", nullptr)->isStyle = true;
    tm.track(data, 1)->ParentStyle_ObjectURef = "no such style";

    tm.analyse();

    const auto& info = *tm.infos.idToSequenceInfos.at("s");
    ASSERT_EQ(info.videoTracks.size(), 2u);
    EXPECT_EQ(info.videoTracks.at(0).kind, 1);
    EXPECT_TRUE(info.videoTracks.at(0).isMuted);
    EXPECT_EQ(info.videoTracks.at(1).kind, 0);
    // Each track keeps a weak back-reference to the infos of its own sequence.
    EXPECT_EQ(info.videoTracks.at(0).sequence.lock(), tm.infos.idToSequenceInfos.at("s"));
    ASSERT_EQ(info.audioTracks.size(), 2u);
    EXPECT_EQ(info.audioTracks.at(0).kind, 1);
    EXPECT_TRUE(info.audioTracks.at(1).isSolo);
    EXPECT_FALSE(info.audioTracks.at(1).isMuted);
    ASSERT_EQ(info.dataTracks.size(), 2u);
    EXPECT_EQ(info.dataTracks.at(0).projectItem.lock(), tm.infos.idToProjectItemInfos.at("style"));
    EXPECT_TRUE(info.dataTracks.at(1).projectItem.expired());
}

// A chain with isAudio and a ChannelType other than 999 replaces the track's own ChannelType; with
// 999 on both sides audioTrackType stays empty rather than "AUDIO_UNKNOWN". Muting comes from the
// chain's Mute parameter: a single keyframe or a start keyframe of true mutes the track, while two
// keyframes or a false value do not.
TEST(FillSequenceInfos, AudioTrackTypeAndMute) {
    struct Case {
        const char* name;
        int64_t trackType;
        int32_t chainType;
        const char* keyframes;
        const char* startKeyframe;
        const char* expectedType;
        bool muted;
    };
    const Case cases[] = {
        {"chain type replaces", 0, 1, "", "", "AUDIO_STEREO", false},
        {"track type only", 2, 999, "", "", "AUDIO_5.1", false},
        {"neither", 999, 999, "", "", "", false},
        {"unknown value", 7, 999, "", "", "AUDIO_UNKNOWN", false},
        {"adaptive", 999, 3, "", "", "AUDIO_ADAPTATIVE", false},
        {"muted by one keyframe", 999, 999, "0,true", "", "", true},
        {"muted by start keyframe", 999, 999, "", "0,true", "", true},
        {"two keyframes do not mute", 999, 999, "0,true;100,true", "", "", false},
        {"false value", 999, 999, "0,false", "", "", false},
    };
    // Each case builds a fresh model, so no record from one case leaks into the next.
    for (const Case& c : cases) {
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto t = tm.track(tm.group(s, 2), 0);
        t->ChannelType = c.trackType;
        auto chain = addRecord<ComponentChainXMLInfos>(tm.model.componentChainInfos, "chain");
        chain->isAudio = true;
        chain->ChannelType = c.chainType;
        auto component = addRecord<FilterComponentXMLInfos>(tm.model.filterComponentInfos, "vol");
        auto mute = addParam(tm.model, "mute", "3", c.keyframes, c.startKeyframe);
        mute->Name = "Mute";
        component->Param_ObjectRefs.push_back(mute);
        chain->Component_ObjectRefs.push_back(component);
        t->Components_ObjectRef = chain;

        tm.analyse();
        const TrackInfos& info = tm.infos.idToSequenceInfos.at("s")->audioTracks.at(0);
        EXPECT_EQ(info.audioTrackType, c.expectedType) << c.name;
        EXPECT_EQ(info.isMuted, c.muted) << c.name;
    }
}

// The value 999 and every value outside 0 to 3 give "AUDIO_UNKNOWN". Per the declaration, only the
// values other than 999 are logged.
TEST(FillSequenceInfos, AudioTrackTypeNames) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "AUDIO_MONO"},      {1, "AUDIO_STEREO"},   {2, "AUDIO_5.1"},    {3, "AUDIO_ADAPTATIVE"},
        {999, "AUDIO_UNKNOWN"}, {-1, "AUDIO_UNKNOWN"}, {4, "AUDIO_UNKNOWN"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(getAudioTrackTypeFromIntType(value), text) << value;
}

// A transition listed on the track and named as x's HeadTransition_ObjectRef is linked both ways.
// It appears in the track's transitions with its start, end and display name, its outputTrackItem
// is x, and x's headTransition points back to it. tailTransition stays expired because none was
// set.
TEST(FillSequenceInfos, TransitionsAndTheirItems) {
    TimelineModel tm;
    auto s = tm.sequence("s");
    auto t = tm.track(tm.group(s, 1), 0);
    auto m = tm.master("m");
    tm.clipItem("p", m);
    // Maps master clip "m" to the project item "p" that clipItem created, so the item's project
    // item can be resolved.
    tm.masterClipToProjectItem["m"] = "p";
    auto c = tm.clip(m, "c", kVideo, tm.media("md", "/a.mov"));
    auto x = tm.item(t, 0, "x", 100, 200, c, m);
    auto transition = addRecord<TransitionTrackItemXMLInfos>(tm.model.transitionTrackItemInfos, "tr");
    transition->Start = 80;
    transition->End = 120;
    transition->DisplayName = "Cross Dissolve";
    t->TransitionItem_ObjectRefs.push_back({0, transition});
    x->HeadTransition_ObjectRef = transition;

    tm.analyse();

    const TrackInfos& info = tm.infos.idToSequenceInfos.at("s")->videoTracks.at(0);
    auto tr = info.transitions.at(0).lock();
    ASSERT_TRUE(tr);
    EXPECT_EQ(tr->start, 80);
    EXPECT_EQ(tr->end, 120);
    EXPECT_EQ(tr->typeTransition, "Cross Dissolve");
    auto ti = tm.infos.objectIDToTrackItemInfos.at("x");
    EXPECT_EQ(tr->outputTrackItem.lock(), ti);
    EXPECT_EQ(ti->headTransition.lock(), tr);
    EXPECT_TRUE(ti->tailTransition.expired());
}

// A group's preview entry points at a serializer whose media gives the path in
// ActualMediaFilePath. The sequence stores that path in previewPaths under the preview's index
// (3), and the media info registered for that path is flagged isPreview.
TEST(FillSequenceInfos, Previews) {
    TimelineModel tm;
    auto s = tm.sequence("s");
    auto g = tm.group(s, 1);
    auto serializer = addRecord<PreviewsMediaSerializerXMLInfos>(tm.model.previewsMediaSerializerInfos, "pv");
    auto media = tm.media("pm", "");
    media->ActualMediaFilePath = "/previews/p.mxf";
    serializer->Media_ObjectURef = media;
    g->PreviewItem_ObjectRefs.push_back({3, serializer});
    // The media info is registered before analyse because the pass flags an entry that already
    // exists. A preview without one is skipped, as the next test shows.
    tm.infos.getOrCreateMediaInfos("/previews/p.mxf");

    tm.analyse();
    EXPECT_EQ(tm.infos.idToSequenceInfos.at("s")->previewPaths.at(3), "/previews/p.mxf");
    EXPECT_TRUE(tm.infos.filePathToMediaInfos.at("/previews/p.mxf")->isPreview);
}

// A preview whose media has no record (here: both paths empty) is left out; the other previews
// of the sequence and the rest of the analysis go on.
TEST(FillSequenceInfos, PreviewOfAnUnknownMediaIsSkipped) {
    TimelineModel tm;
    auto s = tm.sequence("s");
    auto g = tm.group(s, 1);
    auto known = addRecord<PreviewsMediaSerializerXMLInfos>(tm.model.previewsMediaSerializerInfos, "pv-known");
    known->Media_ObjectURef = tm.media("pm-known", "/previews/known.mxf");
    auto lost = addRecord<PreviewsMediaSerializerXMLInfos>(tm.model.previewsMediaSerializerInfos, "pv-lost");
    lost->Media_ObjectURef = tm.media("pm-lost", "");
    g->PreviewItem_ObjectRefs.push_back({0, lost});
    g->PreviewItem_ObjectRefs.push_back({1, known});
    tm.infos.getOrCreateMediaInfos("/previews/known.mxf");

    EXPECT_EQ(thrownText([&] { tm.analyse(); }), "(nothing thrown)");
    const auto& paths = tm.infos.idToSequenceInfos.at("s")->previewPaths;
    EXPECT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths.count(0), 0u);
    EXPECT_EQ(paths.at(1), "/previews/known.mxf");
    // The skipped preview does not create a media info under the empty path either.
    EXPECT_EQ(tm.infos.filePathToMediaInfos.count(""), 0u);
}

// ---- Track items -----------------------------------------------------------------------------

TEST(FillTrackItemInfos, UnreadItemsLandUnderTheEmptyKey) {
    // Both track item records are created but never filled, so both have an empty ObjectID and are
    // stored under "" in objectIDToTrackItemInfos, where the later one (index 5) replaces the
    // earlier. The track still keeps both by index. The flags checked below are what an unfilled
    // record is expected to produce.
    TimelineModel tm;
    auto s = tm.sequence("s");
    auto t = tm.track(tm.group(s, 1), 0);
    t->ClipItem_ObjectRefs.push_back(
        {4, getOrCreateXMLInfos<ClipTrackItemXMLInfos>(tm.model.clipTrackItemInfos, "u1")});
    t->ClipItem_ObjectRefs.push_back(
        {5, getOrCreateXMLInfos<ClipTrackItemXMLInfos>(tm.model.clipTrackItemInfos, "u2")});
    tm.analyse();
    const TrackInfos& info = tm.infos.idToSequenceInfos.at("s")->videoTracks.at(0);
    ASSERT_EQ(info.trackItems.size(), 2u);
    auto second = info.trackItems.at(5).lock();
    ASSERT_TRUE(second);
    EXPECT_EQ(tm.infos.objectIDToTrackItemInfos.at(""), second);
    EXPECT_TRUE(second->isTimeRemap);
    EXPECT_TRUE(second->isSpeedReversed);
    EXPECT_EQ(second->frameHoldType, -1);
}

// A FrameHold text that reads as a whole number becomes frameHoldType, while "" or "4x" gives -1.
// A non-empty TimeRemapping_ObjectRef sets isTimeRemap, and kAudio sets isAudioClip. Every other
// clip field is expected to be copied unchanged in each case.
TEST(FillTrackItemInfos, ClipFields) {
    struct Case {
        const char* name;
        int kind;
        const char* frameHold;
        const char* timeRemap;
        int32_t holdType;
        bool audio;
        bool timeRemapped;
    };
    const Case cases[] = {
        {"video", kVideo, "", "", -1, false, false},
        {"audio", kAudio, "2", "", 2, true, false},
        {"hold 4", kVideo, "4", "tr1", 4, false, true},
        {"hold not a number", kVideo, "4x", "", -1, false, false},
    };
    for (const Case& c : cases) {
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto t = tm.track(tm.group(s, c.kind == kAudio ? 2 : 1), 0);
        auto m = tm.master("m");
        tm.clipItem("p", m);
        tm.masterClipToProjectItem["m"] = "p";
        // The trailing 7777 is expected back as the track item's originalDuration.
        auto clip = tm.clip(m, "c", c.kind, tm.media("md", "/a.mov"), 7777);
        clip->InPoint = 10;
        clip->OutPoint = 90;
        clip->PlaybackSpeed = "2";
        clip->PlayBackwards = true;
        clip->FrameHold = c.frameHold;
        clip->FrameHoldStart = 40;
        clip->TimeRemapping_ObjectRef = c.timeRemap;
        clip->IsMulticam = true;
        clip->SelectedTrackIndex = 3;
        clip->LabelName = "Iris";
        clip->Gain = "1.5";
        // The item name goes through entity decoding, so "Name &lt;1&gt;" becomes "Name <1>".
        tm.item(t, 0, "x", 100, 200, clip, m, "Name &lt;1&gt;");
        tm.analyse();

        auto ti = tm.infos.objectIDToTrackItemInfos.at("x");
        EXPECT_EQ(ti->ID, "id-x") << c.name;
        EXPECT_EQ(ti->name, "Name <1>") << c.name;
        EXPECT_EQ(ti->inPoint, 10) << c.name;
        EXPECT_EQ(ti->outPoint, 90) << c.name;
        EXPECT_EQ(ti->speed, "2") << c.name;
        EXPECT_TRUE(ti->isSpeedReversed) << c.name;
        EXPECT_EQ(ti->frameHoldType, c.holdType) << c.name;
        EXPECT_EQ(ti->frameHoldStart, 40) << c.name;
        EXPECT_EQ(ti->isAudioClip, c.audio) << c.name;
        EXPECT_EQ(ti->isTimeRemap, c.timeRemapped) << c.name;
        EXPECT_TRUE(ti->isMulticam) << c.name;
        EXPECT_EQ(ti->multicamSelectedTrackIndex, 3) << c.name;
        EXPECT_EQ(ti->labelName, "Iris") << c.name;
        EXPECT_EQ(ti->audioGain, "1.5") << c.name;
        EXPECT_EQ(ti->originalDuration, 7777) << c.name;
        auto p = tm.infos.idToProjectItemInfos.at("p");
        EXPECT_EQ(ti->projectItem_ref.lock(), p) << c.name;
        ASSERT_EQ(p->trackItemNodeIdList.size(), 1u) << c.name;
    }
}

TEST(FillTrackItemInfos, ProjectItemRulesAndTheirFailures) {
    // A project item mapped but never read.
    {
        // Three ways the project item lookup can end. If the master clip maps to an ID with no
        // clip item, the pass throws and names that ID. If a component master clip has no entry in
        // masterClipMergedTrackItem_to_MergedProjectItem, it throws. If the master clip has no
        // mapping at all, projectItem_ref stays expired and nothing is thrown.
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto m = tm.master("m");
        tm.masterClipToProjectItem["m"] = "ghost";
        tm.item(tm.track(tm.group(s, 1), 0), 0, "x", 0, 10, tm.clip(m, "c", kVideo, tm.media("md", "/a")), m);
        EXPECT_EQ(thrownText([&] { tm.analyse(); }), "ProjectItem not found in clipProjectItemsInfos - ID : ghost");
    }
    // A component master clip without a merged-clip mapping.
    {
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto m = tm.master("m");
        m->IsComponentMasterClip = true;
        tm.item(tm.track(tm.group(s, 1), 0), 0, "x", 0, 10, tm.clip(m, "c", kVideo, tm.media("md", "/a")), m);
        EXPECT_EQ(thrownText([&] { tm.analyse(); }),
                  "Impossible to find subClip->MasterClip_ObjectURef in masterClipMergedTrackItem_to_MergedProjectItem "
                  "for m");
    }
    // No project item at all: the item has none, the analysis goes on.
    for (const char* name : {"Graphic", "Title"}) {
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto m = tm.master("m");
        tm.item(tm.track(tm.group(s, 1), 0), 0, "x", 0, 10, tm.clip(m, "c", kVideo, tm.media("md", "/a")), m, name);
        EXPECT_NO_THROW(tm.analyse());
        EXPECT_TRUE(tm.infos.objectIDToTrackItemInfos.at("x")->projectItem_ref.expired());
    }
}

// A master clip's project item is found once and then reused for the clip's other track items,
// across sequences; items of another clip keep their own project item.
TEST(FillTrackItemInfos, ItemsOfOneMasterClipShareItsProjectItem) {
    // Items a, c and d come from master clip m1 across two sequences, and all resolve to p1. p1's
    // trackItemNodeIdList holds them in the order they are read: a and c on s1, then d on s2. Item
    // b, from m2, gets only p2.
    TimelineModel tm;
    auto first = tm.master("m1");
    auto second = tm.master("m2");
    tm.clipItem("p1", first);
    tm.clipItem("p2", second);
    tm.masterClipToProjectItem["m1"] = "p1";
    tm.masterClipToProjectItem["m2"] = "p2";
    auto c1 = tm.clip(first, "c1", kVideo, tm.media("md1", "/a"));
    auto c2 = tm.clip(second, "c2", kVideo, tm.media("md2", "/b"));
    auto t1 = tm.track(tm.group(tm.sequence("s1"), 1), 0);
    auto t2 = tm.track(tm.group(tm.sequence("s2"), 1), 0);
    tm.item(t1, 0, "a", 0, 10, c1, first);
    tm.item(t1, 1, "b", 10, 20, c2, second);
    tm.item(t1, 2, "c", 20, 30, c1, first);
    tm.item(t2, 0, "d", 0, 10, c1, first);
    tm.analyse();

    const auto& items = tm.infos.objectIDToTrackItemInfos;
    auto p1 = tm.infos.idToProjectItemInfos.at("p1");
    auto p2 = tm.infos.idToProjectItemInfos.at("p2");
    for (const char* id : {"a", "c", "d"})
        EXPECT_EQ(items.at(id)->projectItem_ref.lock(), p1) << id;
    EXPECT_EQ(items.at("b")->projectItem_ref.lock(), p2);
    std::vector<std::shared_ptr<TrackItemInfos>> linked;
    for (const auto& ref : p1->trackItemNodeIdList)
        linked.push_back(ref.lock());
    EXPECT_EQ(linked, (std::vector<std::shared_ptr<TrackItemInfos>>{items.at("a"), items.at("c"), items.at("d")}));
    ASSERT_EQ(p2->trackItemNodeIdList.size(), 1u);
    EXPECT_EQ(p2->trackItemNodeIdList[0].lock(), items.at("b"));
}

// The item's own clip "shown" has no master clip, so the source is searched among the clips of
// master clip m. A clip with media wins and gives originalDuration 500. A sequence clip alone is
// accepted as the source and gives 0. With neither, result.error and its message are set instead
// of an exception.
TEST(FillTrackItemInfos, SourceOfTheMasterClip) {
    struct Case {
        const char* name;
        bool withMediaClip;
        bool withSequenceClip;
        bool error;
    };
    const Case cases[] = {
        {"media source", true, false, false},
        {"sequence sources only", false, true, false},
        {"no clip", false, false, true},
    };
    for (const Case& c : cases) {
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto other = tm.sequence("other");
        auto m = tm.master("m");
        tm.clipItem("p", m);
        tm.masterClipToProjectItem["m"] = "p";
        std::shared_ptr<ClipXMLInfos> shown = tm.clip(nullptr, "shown", kVideo);
        if (c.withSequenceClip) tm.sequenceClip(m, "seqclip", kVideo, other);
        if (c.withMediaClip) tm.clip(m, "mediaclip", kVideo, tm.media("md", "/a"), 500);
        tm.item(tm.track(tm.group(s, 1), 0), 0, "x", 0, 10, shown, m);
        tm.analyse();
        // This error is reported through tm.result and does not stop the item from being recorded.
        EXPECT_EQ(tm.result.error, c.error) << c.name;
        if (c.error) {
            EXPECT_STREQ(tm.result.message,
                         "Impossible to find Source in mediaSourcesInfos or in SequenceSourceInfos for TrackItem : x");
        }
        EXPECT_EQ(tm.infos.objectIDToTrackItemInfos.at("x")->originalDuration, c.withMediaClip ? 500 : 0) << c.name;
    }
}

TEST(FillTrackItemInfos, MergedClipComponentsMapOnceAndLinkItems) {
    TimelineModel tm;
    // The merged sequence maps to "mergedItem" through mergedSequenceToProjectItem. After analyse,
    // component master clip "component" is expected to map to "mergedItem" in the model's
    // masterClipMergedTrackItem_to_MergedProjectItem. Its items take the merged item as their
    // project item, and the merged item takes the component's media and offline flag.
    auto merged = tm.sequence("merged", true);
    auto mergedMaster = tm.master("mergedMaster");
    tm.sequenceClip(mergedMaster, "mergedClip", kVideo, merged);
    tm.clipItem("mergedItem", mergedMaster);
    tm.mergedSequenceToProjectItem["merged"] = "mergedItem";
    tm.infos.getOrCreateProjectItemInfos("mergedItem");

    auto component = tm.master("component");
    component->IsComponentMasterClip = true;
    tm.clipItem("componentItem", component);
    auto media = tm.media("md", "/camera.mov");
    // With OfflineReason set on the component's media, the merged item is expected to be
    // isOfflineClip.
    media->OfflineReason = "1";
    // The media info is created up front so the pass can attach it to the merged item's medias.
    tm.infos.getOrCreateMediaInfos("/camera.mov");
    auto c = tm.clip(component, "componentClip", kVideo, media);
    auto g = tm.group(merged, 1);
    tm.item(tm.track(g, 0), 0, "first", 0, 10, c, component);
    tm.item(tm.track(g, 1), 0, "second", 0, 10, c, component);

    tm.analyse();

    EXPECT_EQ(tm.model.masterClipMergedTrackItem_to_MergedProjectItem.at("component"), "mergedItem");
    auto mergedItem = tm.infos.idToProjectItemInfos.at("mergedItem");
    auto componentItem = tm.infos.idToProjectItemInfos.at("componentItem");
    // The first item links both ways; the second finds the mapping and links nothing more.
    ASSERT_EQ(componentItem->linkedProjectItems.size(), 1u);
    EXPECT_EQ(componentItem->linkedProjectItems[0].lock(), mergedItem);
    ASSERT_EQ(mergedItem->linkedProjectItems.size(), 1u);
    auto first = tm.infos.objectIDToTrackItemInfos.at("first");
    EXPECT_TRUE(first->isMergedClipComponent);
    EXPECT_EQ(first->projectItem_ref.lock(), mergedItem);
    EXPECT_TRUE(mergedItem->isOfflineClip);
    ASSERT_EQ(mergedItem->medias.size(), 1u);
    EXPECT_EQ(mergedItem->medias[0].lock(), tm.infos.filePathToMediaInfos.at("/camera.mov"));
    EXPECT_FALSE(tm.result.error);
}

TEST(FillTrackItemInfos, EffectDependencies) {
    // Runs once with the effect active and once bypassed. A bypassed effect keeps its style
    // dependency and its sequence dependency but drops its media project item dependencies.
    for (bool bypass : {false, true}) {
        TimelineModel tm;
        auto s = tm.sequence("s");
        auto graphicSeq = tm.sequence("graphicSeq");
        auto m = tm.master("m");
        tm.clipItem("p", m);
        tm.masterClipToProjectItem["m"] = "p";
        auto logoMaster = tm.master("logoMaster");
        tm.clipItem("logo", logoMaster);
        tm.masterClipToProjectItem["logoMaster"] = "logo";
        auto style = tm.clipItem("style", nullptr);

        auto chain = addRecord<ComponentChainXMLInfos>(tm.model.componentChainInfos, "chain");
        auto effect = addRecord<FilterComponentXMLInfos>(tm.model.filterComponentInfos, "fx");
        effect->DisplayName = "Essential Graphics";
        effect->FilterMatchName = "AE.Graphic";
        effect->Bypass = bypass;
        effect->ParentStyle_ObjectURef = style;
        auto logoSub = addRecord<SubClipXMLInfos>(tm.model.subClipInfos, "logoSub");
        logoSub->MasterClip_ObjectURef = logoMaster;
        auto graphicSub = addRecord<SubClipXMLInfos>(tm.model.subClipInfos, "graphicSub");
        graphicSub->Clip_ObjectRef = tm.sequenceClip(nullptr, "graphicClip", kVideo, graphicSeq);
        // logoSub is listed twice on purpose: projectItemDeps keeps both copies, giving 1 style +
        // 2 logo = 3 entries when not bypassed. graphicSub's clip is a sequence clip, so it goes
        // to sequenceDeps in both runs and flags graphicSeq isAEgraphicRef.
        effect->mediaDependencies = {logoSub, logoSub, graphicSub};
        effect->Param_ObjectRefs.push_back(addParam(tm.model, "kf", "1", "0,1;10,2"));
        auto compound = addRecord<FilterComponentXMLInfos>(tm.model.filterComponentInfos, "compound");
        compound->isCompound = true;
        // A keyframed parameter inside the compound component, listed by its index path.
        auto inner = addRecord<ComponentChainXMLInfos>(tm.model.componentChainInfos, "inner");
        auto nested = addRecord<FilterComponentXMLInfos>(tm.model.filterComponentInfos, "nested");
        nested->Param_ObjectRefs.push_back(addParam(tm.model, "nestedKf", "1", "5,1;10,2"));
        inner->Component_ObjectRefs = {nested};
        compound->Components_ObjectRef = inner;
        chain->Component_ObjectRefs = {effect, compound};

        auto x = tm.item(tm.track(tm.group(s, 1), 0), 0, "x", 0, 10, tm.clip(m, "c", kVideo, tm.media("md", "/a")), m);
        x->Components_ObjectRef = chain;
        tm.analyse();

        auto ti = tm.infos.objectIDToTrackItemInfos.at("x");
        ASSERT_EQ(ti->effects.size(), 1u) << bypass;  // the compound component gives no entry
        const EffectInfos& e = ti->effects[0];
        EXPECT_EQ(e.displayName, "Essential Graphics");
        EXPECT_EQ(e.matchName, "AE.Graphic");
        EXPECT_TRUE(e.hasKeyframes);
        EXPECT_TRUE(ti->hasKeyFrames);
        // The compound component adds no effect entry of its own; its nested keyframed parameter
        // shows up only in compoundKeyframes.
        EXPECT_EQ(ti->compoundKeyframes.items(), std::vector<qvUtf8String>{"1.0.0:5"});
        // The style always; the media dependency twice, only when not bypassed.
        ASSERT_EQ(e.projectItemDeps.size(), bypass ? 1u : 3u);
        EXPECT_EQ(e.projectItemDeps[0].lock(), tm.infos.idToProjectItemInfos.at("style"));
        if (!bypass) {
            EXPECT_EQ(e.projectItemDeps[2].lock(), tm.infos.idToProjectItemInfos.at("logo"));
        }
        ASSERT_EQ(e.sequenceDeps.size(), 1u);
        EXPECT_TRUE(tm.infos.idToSequenceInfos.at("graphicSeq")->isAEgraphicRef);
        // The style is linked to the track item once per run, whether or not the effect is
        // bypassed.
        EXPECT_EQ(tm.infos.idToProjectItemInfos.at("style")->trackItemNodeIdList.size(), 1u);
    }
}

TEST(FillTrackItemInfos, MulticamItemMarksTheSequenceOfItsProjectItem) {
    // The project item "multicam" is given the sequence "angles" before analyse. Because x's clip
    // has IsMulticam set, the pass flags the sequence behind x's project item as isMulticamClip.
    TimelineModel tm;
    auto s = tm.sequence("s");
    auto angles = tm.sequence("angles");
    auto m = tm.master("m");
    tm.clipItem("multicam", m);
    tm.masterClipToProjectItem["m"] = "multicam";
    tm.sequenceClip(m, "mc", kVideo, angles);
    tm.infos.getOrCreateProjectItemInfos("multicam")->sequence = tm.infos.getOrCreateSequenceInfos("angles");
    auto shown = tm.clip(nullptr, "shown", kVideo);
    shown->IsMulticam = true;
    tm.item(tm.track(tm.group(s, 1), 0), 0, "x", 0, 10, shown, m);
    tm.analyse();
    EXPECT_TRUE(tm.infos.idToSequenceInfos.at("angles")->isMulticamClip);
}

TEST(FillTrackItemInfos, OriginalAudioMedia) {
    // x's OriginalSubClip_ObjectRef leads through a subclip to master clip "rendered". The media
    // of that master clip's clip, "/rendered.wav", becomes x's originalAudioMedia, and that media
    // records x in originalAudioTrackItems.
    TimelineModel tm;
    auto s = tm.sequence("s");
    auto m = tm.master("m");
    tm.clipItem("p", m);
    tm.masterClipToProjectItem["m"] = "p";
    auto rendered = tm.master("rendered");
    tm.clip(rendered, "renderedClip", kAudio, tm.media("rmd", "/rendered.wav"));
    auto originalSub = addRecord<SubClipXMLInfos>(tm.model.subClipInfos, "originalSub");
    originalSub->MasterClip_ObjectURef = rendered;
    auto x = tm.item(tm.track(tm.group(s, 2), 0), 0, "x", 0, 10, tm.clip(m, "c", kAudio, tm.media("md", "/a.wav")), m);
    x->OriginalSubClip_ObjectRef = originalSub;
    tm.analyse();
    auto ti = tm.infos.objectIDToTrackItemInfos.at("x");
    auto media = tm.infos.filePathToMediaInfos.at("/rendered.wav");
    EXPECT_EQ(ti->originalAudioMedia.lock(), media);
    ASSERT_EQ(media->originalAudioTrackItems.size(), 1u);
}

// ---- Remix clips -----------------------------------------------------------------------------

struct RemixFixture {
    // Every fixture starts with remixSeq and a kRemix sequence clip, remixClip, that points at it.
    // ti sits in no infos map, so each test reads the call's effects on it directly.
    TimelineModel tm;
    std::shared_ptr<SequenceXMLInfos> remixSeq;
    std::shared_ptr<ClipXMLInfos> remixClip;
    std::shared_ptr<TrackItemInfos> ti = std::make_shared<TrackItemInfos>();

    RemixFixture() {
        remixSeq = tm.sequence("remixSeq");
        remixClip = tm.sequenceClip(nullptr, "remixClip", kRemix, remixSeq);
    }

    // An audio clip of master clip m on the remix sequence's audio track.
    void audioClipOf(const std::shared_ptr<MasterClipXMLInfos>& m, int index, int groupKind = 2) {
        // Looks for an existing group under "remixSeq/g2" or "remixSeq/g1" and creates one only
        // when none is found. The group's first track is reused whenever it already has one.
        auto g = groupKind == 2 ? findXMLInfos<TrackGroupXMLInfos>(tm.model.trackGroupsInfos, "remixSeq/g2")
                                : findXMLInfos<TrackGroupXMLInfos>(tm.model.trackGroupsInfos, "remixSeq/g1");
        if (!g) g = tm.group(remixSeq, groupKind);
        auto t = g->Track_ObjectURefs.empty() ? tm.track(g, 0) : g->Track_ObjectURefs[0].second.lock();
        // The index and master clip ID go into the item and clip IDs so each call makes distinct
        // records. The clip itself has no master clip; only the item is tied to m.
        tm.item(t, index, "remixed" + std::to_string(index) + m->ObjectID, 0, 10,
                tm.clip(nullptr, "rc" + std::to_string(index) + m->ObjectID, kAudio), m);
    }

    void originalChild(const std::shared_ptr<MasterClipXMLInfos>& m) {
        auto sub = addRecord<SubClipXMLInfos>(tm.model.subClipInfos, "originalChild");
        sub->MasterClip_ObjectURef = m;
        remixClip->OriginalChildClip_ObjectRef = sub;
    }

    void run(bool fromOriginalClip) {
        // The project item mapping is passed in explicitly. It is the same table analyse would
        // use, filled by the tests that need it.
        processRemixClipIfNeeded(tm.model, remixClip, tm.masterClipToProjectItem, fromOriginalClip, ti, tm.infos);
    }
};

TEST(ProcessRemixClip, ProjectItemFromTheRemixSequence) {
    // p is found from the remix sequence's audio clips, both of which belong to m, even though
    // masterClipToProjectItem has no entry for m. p is linked to ti once, although two clips point
    // to it.
    RemixFixture f;
    auto m = f.tm.master("m");
    f.tm.clipItem("p", m);
    f.audioClipOf(m, 0);
    f.audioClipOf(m, 1);
    f.run(false);
    auto p = f.tm.infos.idToProjectItemInfos.at("p");
    EXPECT_TRUE(f.ti->isRemixClip);
    EXPECT_EQ(f.ti->remixSequence.lock(), f.tm.infos.idToSequenceInfos.at("remixSeq"));
    EXPECT_TRUE(f.tm.infos.idToSequenceInfos.at("remixSeq")->isRemixSequence);
    EXPECT_EQ(f.ti->projectItem_ref.lock(), p);
    EXPECT_EQ(p->trackItemNodeIdList.size(), 1u);
}

TEST(ProcessRemixClip, Outcomes) {
    // Not a remix clip: nothing, whatever the flag.
    for (bool fromOriginal : {false, true}) {
        RemixFixture f;
        // With the kind changed from kRemix to kAudio, the call does nothing and not even a
        // sequence info is created.
        f.remixClip->kind = kAudio;
        f.run(fromOriginal);
        EXPECT_FALSE(f.ti->isRemixClip);
        EXPECT_TRUE(f.tm.infos.idToSequenceInfos.empty());
    }
    // Met as an original clip: only the sequence is marked.
    {
        RemixFixture f;
        auto m = f.tm.master("m");
        f.tm.clipItem("p", m);
        f.audioClipOf(m, 0);
        f.run(true);
        EXPECT_TRUE(f.tm.infos.idToSequenceInfos.at("remixSeq")->isRemixSequence);
        EXPECT_FALSE(f.ti->isRemixClip);
        EXPECT_TRUE(f.ti->remixSequence.expired());
        EXPECT_TRUE(f.ti->projectItem_ref.expired());
    }
    // Two project items through the remix sequence.
    {
        RemixFixture f;
        // Two clip items on the same master clip m count as different project items, so the call
        // throws.
        auto m = f.tm.master("m");
        f.tm.clipItem("p1", m);
        f.tm.clipItem("p2", m);
        f.audioClipOf(m, 0);
        EXPECT_EQ(thrownText([&] { f.run(false); }),
                  "Remix Clip remixClip - Remix Sequence has clips with different Project Items !");
    }
    // Only video clips in the remix sequence: the original child's project item.
    {
        RemixFixture f;
        auto m = f.tm.master("m");
        f.tm.clipItem("p", m);
        // Group kind 1 places the clip in a video group, so the remix sequence yields no project
        // item. The original child's master clip and its mapping supply one instead.
        f.audioClipOf(m, 0, 1);
        auto childMaster = f.tm.master("childMaster");
        f.tm.clipItem("child", childMaster);
        f.tm.masterClipToProjectItem["childMaster"] = "child";
        f.originalChild(childMaster);
        f.run(false);
        EXPECT_EQ(f.ti->projectItem_ref.lock(), f.tm.infos.idToProjectItemInfos.at("child"));
    }
    // No original child either.
    {
        RemixFixture f;
        // An empty remix sequence with no original child throws.
        EXPECT_EQ(thrownText([&] { f.run(false); }),
                  "Remix Clip should have an OriginalChildClip_ObjectRef : remixClip");
    }
    // The original child's project item was never read.
    {
        RemixFixture f;
        // The original child maps to an ID that has no project item, and the call throws with that
        // ID.
        auto childMaster = f.tm.master("childMaster");
        f.tm.masterClipToProjectItem["childMaster"] = "ghost";
        f.originalChild(childMaster);
        EXPECT_EQ(thrownText([&] { f.run(false); }), "projectItemObjectID is not in List !ghost");
    }
    // The original child's master clip has no project item: its first media stands in.
    {
        RemixFixture f;
        auto childMaster = f.tm.master("childMaster");
        // This clip has no media and is passed over; the media of the next clip, "withSource", is
        // taken. That media records ti in trackItemsDirectDep, and ti gets no project item.
        f.tm.clip(childMaster, "noSource", kAudio);
        f.tm.clip(childMaster, "withSource", kAudio, f.tm.media("md", "/mix.wav"));
        f.originalChild(childMaster);
        f.run(false);
        auto media = f.tm.infos.filePathToMediaInfos.at("/mix.wav");
        EXPECT_EQ(f.ti->mediaOtherDep.lock(), media);
        EXPECT_EQ(media->trackItemsDirectDep.size(), 1u);
        EXPECT_TRUE(f.ti->projectItem_ref.expired());
    }
    // ... and no media: nothing is set.
    {
        RemixFixture f;
        // With neither a project item nor a media, ti is still marked isRemixClip, but no
        // dependency is set.
        f.originalChild(f.tm.master("childMaster"));
        f.run(false);
        EXPECT_TRUE(f.ti->mediaOtherDep.expired());
        EXPECT_TRUE(f.ti->projectItem_ref.expired());
        EXPECT_TRUE(f.ti->isRemixClip);
    }
}

}  // namespace
