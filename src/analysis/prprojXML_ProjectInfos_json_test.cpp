/*
 * Tests the result writers by running them on hand-built records and comparing the text they
 * produce. Most cases open a root object on a JsonStreamWriter, call one or more writers, parse
 * the stream back with rapidjson and compare the compact text of the parsed document. The
 * threading case compares the stream's bytes directly instead. The sequence-tree cases build into
 * a JsonDocument or a bare JsonValue and read the nodes back. The records come from the analysis
 * test kit and from the getOrCreate methods of ProjectInfos, and each test builds its own
 * ProjectInfos so that no records are shared.
 */
#include "analysis/prprojXML_ProjectInfos_json.h"

#include <gtest/gtest.h>

#include "core/HostId.h"
#include "core/qvLogging_testkit.h"
#include "prproj/prprojXML_Vocabulary.h"
#include "analysis/analysisRecords_testkit.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A sequence with a name made from its ID, so the documents show which one they write.
std::shared_ptr<SequenceInfos> makeSequence(ProjectInfos& infos, const std::string& id) {
    auto sequence = addSequence(infos, id);
    sequence->sequenceName = "name " + id;
    return sequence;
}

// The document a stream writer wrote, parsed back, so that it can be read or shown compact.
void parseStreamed(const JsonStreamWriter& out, JsonDocument& document) {
    rapidjson::Document parsed;
    parsed.Parse(out.text().c_str());
    // ASSERT_* returns from this void helper on failure, so the document is left unfilled and the
    // caller carries on. The test has already failed by then, and the streamed text is printed to
    // show where the parse broke.
    ASSERT_FALSE(parsed.HasParseError()) << out.text();
    // CopyFrom copies deeply into the document's allocator. This is needed because parsed and its
    // own allocator are destroyed when the helper returns.
    document.root().CopyFrom(parsed, document.getAllocator());
}

// The compact text of the members that write puts into a root object.
template <class Write>
std::string streamedText(Write write) {
    JsonStreamWriter out;
    // The writers write members only, so they need an object already open to write into. The
    // matching endObject closes it before the text is parsed.
    out.startObject();
    write(out);
    out.endObject();
    JsonDocument document;
    parseStreamed(out, document);
    // The comparison sees the text as JsonDocument serialises the parsed result, not the stream's
    // own bytes. writtenText below is for the cases where the exact bytes matter.
    return document.toString();
}

// The transform members of one item with qvWarpAllInfos on.
std::string transformText(const TrackItemInfos& item) {
    // fillQvWarpTrackItemInfosJson takes a shared_ptr, so each case's item is copied into a fresh
    // one.
    return streamedText(
        [&](JsonStreamWriter& out) { fillQvWarpTrackItemInfosJson(out, std::make_shared<TrackItemInfos>(item)); });
}

}  // namespace

TEST(ProjectInfosJson, EmptyProjectGivesFourEmptyMembersInOrder) {
    // With no records, each of the four members is still written as an empty object, in the order
    // the three writers are called.
    ProjectInfos infos;
    EXPECT_EQ(streamedText([&](JsonStreamWriter& out) {
                  addMediaInfosToJSON(infos, out);
                  addSequencesToJSON(infos, out);
                  addProjectItemInfosToJSON(infos, out);
              }),
              R"({"MediaInfos":{},"TrackItemInfos":{},"Sequences":{},"ProjectItemInfos":{}})");

    // The bins member keeps its PrProjXMLInfos wrapper even when there are no bins.
    EXPECT_EQ(streamedText([&](JsonStreamWriter& out) { addBinsInfosToJSON(infos, out); }),
              R"({"BinsInfos":{"PrProjXMLInfos":{}}})");
    JsonDocument tree;
    tree.init(true);
    // checkSequenceTreeSize totals 0 here, and no sequence gives a node, so the tree is an empty
    // array.
    addSequenceTreeToJSON(infos, tree);
    EXPECT_EQ(tree.toString(), R"({"SequenceTree":[]})");
}

TEST(ProjectInfosJson, MediaKeysFlagsAlphaAndLayouts) {
    ProjectInfos infos;
    auto item = infos.getOrCreateProjectItemInfos("item");
    item->objectId = "item";

    auto alpha = infos.getOrCreateMediaInfos("/a.mov");
    alpha->mediaPath = "/a.mov";
    alpha->mediaType = "video";
    alpha->hasAlphaChannel = true;
    alpha->isPremultAlpha = true;
    alpha->isAlphaTypeIgnored = true;
    // Empty layouts are kept inside the array when at least one layout is not empty: the text
    // below is [[],[3,4]].
    alpha->audioLayout = {{}, {3, 4}};
    alpha->usedAudio = true;
    alpha->width = 1920;
    addIfAbsent(alpha->projectItemNodeIdList, item);
    // The second add of the same item leaves the list at one entry, so projectItemNodeIdList is
    // ["item"].
    addIfAbsent(alpha->projectItemNodeIdList, item);

    // Premultiplied without the alpha-channel flag: the ignored flag follows the premultiplied one.
    auto premult = infos.getOrCreateMediaInfos("/b.mov");
    premult->mediaPath = "/b.mov";
    premult->isPremultAlpha = true;
    premult->isAlphaTypeIgnored = true;
    premult->audioLayout = {{}};  // only empty layouts: no member
    premult->sampleRate = 48000;
    addIfAbsent(premult->projectItemNodeIdList, item);

    // Left out: an empty key, an unused proxy and an unused render preview.
    infos.getOrCreateMediaInfos("");
    // Neither of these two has a project item, and neither appears in the expected text.
    infos.getOrCreateMediaInfos("/proxy.mov")->isProxy = true;
    infos.getOrCreateMediaInfos("/preview.mpg")->isPreview = true;
    // A proxy that a project item uses is written.
    auto usedProxy = infos.getOrCreateMediaInfos("/used-proxy.mov");
    // Being a proxy alone does not drop a media: this one, with a project item, is written with
    // isProxy.
    usedProxy->mediaPath = "/used-proxy.mov";
    usedProxy->isProxy = true;
    addIfAbsent(usedProxy->projectItemNodeIdList, item);

    // Every written media carries the duration and timebase members and mediaType even at their
    // zero or empty values. /a.mov sets usedAudio without any video use, and comes out with isUsed
    // and onlyAudioUsed. The alpha flags come out in a different order for /a.mov than for /b.mov,
    // so a change to the writer's order breaks this text.
    EXPECT_EQ(streamedText([&](JsonStreamWriter& out) { addMediaInfosToJSON(infos, out); }),
              R"({"MediaInfos":{)"
              R"("/a.mov":{"PrProjXMLInfos":{"mediaPath":"/a.mov","durationFile":0,"durationFileTicks":0,)"
              R"("timebaseFile":0.0,"timebaseFileTicks":0,"mediaType":"video","projectItemNodeIdList":["item"],)"
              R"("hasAlphaChannel":true,"isAlphaTypeIgnored":true,"isPremultAlpha":true,"audioLayout":[[],[3,4]],)"
              R"("isUsed":true,"onlyAudioUsed":true,"width":1920}},)"
              R"("/b.mov":{"PrProjXMLInfos":{"mediaPath":"/b.mov","durationFile":0,"durationFileTicks":0,)"
              R"("timebaseFile":0.0,"timebaseFileTicks":0,"sampleRate":48000,"mediaType":"",)"
              R"("projectItemNodeIdList":["item"],"isPremultAlpha":true,"isAlphaTypeIgnored":true}},)"
              R"("/used-proxy.mov":{"PrProjXMLInfos":{"mediaPath":"/used-proxy.mov","durationFile":0,)"
              R"("durationFileTicks":0,"timebaseFile":0.0,"timebaseFileTicks":0,"mediaType":"","isProxy":true,)"
              R"("projectItemNodeIdList":["item"]}}}})");
}

TEST(ProjectInfosJson, ProjectItemMediaPathsBinMembersAndHiddenItems) {
    ProjectInfos infos;
    auto root = infos.getOrCreateBinInfos("root");
    root->objectId = "root";
    auto addMedia = [&](const std::string& path, const std::string& type) {
        auto media = infos.getOrCreateMediaInfos(path);
        media->mediaPath = path;
        media->mediaType = type;
        return media;
    };
    auto video = addMedia("/v.mov", "video");
    auto audio = addMedia("/a.wav", "audio");
    auto untyped = addMedia("/x.bin", "");

    // Several medias: the video one wins even when it comes last.
    auto several = infos.getOrCreateProjectItemInfos("p1");
    several->objectId = "p1";
    several->name = "several";
    addIfAbsent(several->medias, untyped);
    addIfAbsent(several->medias, audio);
    // The medias are added untyped, audio, video. The expected mediaPath is /v.mov, so the choice
    // depends on type and not on position.
    addIfAbsent(several->medias, video);
    auto entry = makeBinRelativeInfos();
    // The index is written as the text "3" under indexInBin, next to binObjectId from ownerBin.
    // The root here is not flagged isRootBin.
    entry->index = 3;
    entry->ownerBin = root;
    root->children.push_back(entry);
    several->binRelativeInfos = entry;

    // Several medias without video: the last typed one wins over an earlier untyped one.
    auto noVideo = infos.getOrCreateProjectItemInfos("p2");
    noVideo->objectId = "p2";
    noVideo->ID = "42";
    // Untyped first, audio last: the expected mediaPath is /a.wav. This item also carries an ID,
    // which is written as "42".
    addIfAbsent(noVideo->medias, untyped);
    addIfAbsent(noVideo->medias, audio);

    // A merged clip without medias writes an empty array.
    auto merged = infos.getOrCreateProjectItemInfos("p3");
    merged->objectId = "p3";
    // With no medias at all, a merged clip writes mediaPath as [] instead of leaving it out.
    merged->isMergedClip = true;
    merged->isHidden = true;

    // A style item without a bin entry is left out.
    auto style = infos.getOrCreateProjectItemInfos("p4");
    // p4 sets no objectId and has no bin entry, and the expected text has no p4 member.
    style->isParentStyle = true;

    // One media whose path is empty writes no mediaPath; subclip bounds are numbers.
    auto subclip = infos.getOrCreateProjectItemInfos("p5");
    subclip->objectId = "p5";
    // getOrCreateMediaInfos here sets no mediaPath, so p5 has a single media with an empty path
    // and its member carries no mediaPath.
    addIfAbsent(subclip->medias, infos.getOrCreateMediaInfos("/empty-path"));
    subclip->isSubclip = true;
    subclip->subclipStartOffset = 10;
    // The offsets and the hard-bounds value are written as numbers, -1 included.
    subclip->subclipEndOffset = -1;
    subclip->subclipHasHardBounds = 1;
    // The proxy comes out as proxyPath, taken from the proxy media's path (/v.mov).
    subclip->proxyMedia = video;
    subclip->isHidden = true;

    // Every written item has name and binPath, even when they are empty. The members follow map
    // order p1, p2, p3, p5.
    EXPECT_EQ(streamedText([&](JsonStreamWriter& out) { addProjectItemInfosToJSON(infos, out); }),
              R"({"ProjectItemInfos":{)"
              R"("p1":{"PrProjXMLInfos":{"name":"several","mediaPath":"/v.mov","binPath":"",)"
              R"("binObjectId":"root","indexInBin":"3"}},)"
              R"("p2":{"PrProjXMLInfos":{"name":"","mediaPath":"/a.wav","binPath":"","ID":"42"}},)"
              R"("p3":{"PrProjXMLInfos":{"name":"","mediaPath":[],"binPath":"","isMergedClip":true,"isHidden":true}},)"
              R"("p5":{"PrProjXMLInfos":{"name":"","binPath":"","isHidden":true,"isSubclip":true,)"
              R"("subclipStartOffset":10,"subclipEndOffset":-1,"subclipHasHardBounds":1,"proxyPath":"/v.mov"}}}})");
}

TEST(ProjectInfosJson, UsedAndLinkedListsKeepOnlyQualifyingTargets) {
    ProjectInfos infos;
    // exportAudioChannelGroups turns on the audioChannelGroups member. Each channel pair is
    // written flat into one array, so {{0,0},{0,1}} becomes [0,0,0,1].
    infos.exportAudioChannelGroups = true;
    auto item = infos.getOrCreateProjectItemInfos("p");
    item->objectId = "p";
    item->ID = "1";
    auto other = infos.getOrCreateProjectItemInfos("q");
    other->objectId = "q";
    other->ID = "2";
    addIfAbsent(item->linkedProjectItems, other);
    {
        // When the block ends, gone has no owner left in the test, and the expected
        // linkedProjectItems holds q alone.
        auto gone = std::make_shared<ProjectItemInfos>();
        addIfAbsent(item->linkedProjectItems, gone);
    }
    AudioChannelGroup group;
    group.type = 1;
    group.channels = {{0, 0}, {0, 1}};
    item->audioChannelGroups.push_back(group);
    auto used = addTrackItem(infos, "t1");
    used->isUsed = true;
    auto unused = addTrackItem(infos, "t2");
    auto mergedComponent = addTrackItem(infos, "t3");
    mergedComponent->isUsed = true;
    mergedComponent->isMergedClipComponent = true;
    auto inGraphic = addTrackItem(infos, "t4");
    inGraphic->isUsed = true;
    inGraphic->isInGraphicSequence = true;
    // All four track items are in both lists. The expected text keeps t1, t3 and t4 in
    // graphicTrackItemRefs, but only t1 in trackItemNodeIdList: the unused one is dropped from
    // both, and the merged-clip component and the graphic one only from the second.
    for (const auto& trackItem : {used, unused, mergedComponent, inGraphic}) {
        addIfAbsent(item->trackItemNodeIdList, trackItem);
        addIfAbsent(item->graphicTrackItemRefs, trackItem);
    }
    // These flags show up as isUsed on p. q sets neither, and its member has no isUsed.
    item->usedVideo = true;
    item->usedAudio = true;

    EXPECT_EQ(streamedText([&](JsonStreamWriter& out) { addProjectItemInfosToJSON(infos, out); }),
              R"({"ProjectItemInfos":{"p":{"PrProjXMLInfos":{"name":"","binPath":"","ID":"1",)"
              R"("audioChannelGroups":[{"type":1,"channels":[0,0,0,1]}],)"
              R"("graphicTrackItemRefs":["t1","t3","t4"],"linkedProjectItems":["q"],"isUsed":true,)"
              R"("trackItemNodeIdList":["t1"]}},)"
              R"("q":{"PrProjXMLInfos":{"name":"","binPath":"","ID":"2"}}}})");
}

// Identifier lists are searched in place while short and through an index once long: each
// identifier once, in first-met order, on both sides of the bound, where different records
// share an identifier.
TEST(ProjectInfosJson, IdentifierListsKeepFirstMetOrderAcrossTheSearchBound) {
    for (int count : {15, 16, 17, 18, 40}) {
        ProjectInfos infos;
        auto item = infos.getOrCreateProjectItemInfos("p");
        item->objectId = "p";
        std::vector<std::shared_ptr<TrackItemInfos>> records;
        std::string expected;
        // The number of distinct identifiers: count 15 gives 8, 16 and 17 give 9, 18 gives 10, and
        // 40 gives 21. Only 21 is more than kSearchedInPlace (16).
        const int distinct = count / 2 + 1;
        for (int i = 0; i < count; ++i) {
            auto trackItem = std::make_shared<TrackItemInfos>();
            // Identifiers count down and then wrap. For count 17 (distinct 9), i from 0 to 8 gives
            // t8 to t0, and i from 9 to 16 gives t8 to t1 again, on separate records with equal
            // bytes.
            trackItem->objectId = "t" + std::to_string(distinct - 1 - i % distinct);
            trackItem->isUsed = true;
            records.push_back(trackItem);
            addIfAbsent(item->trackItemNodeIdList, trackItem);
            // Only the first distinct identifiers are expected, in the order first met, with a
            // comma before every one but the first.
            if (i < distinct) expected += (i ? ",\"" : "\"") + trackItem->objectId + "\"";
        }
        // The count is printed with a failure so that it shows which side of the bound broke.
        EXPECT_EQ(streamedText([&](JsonStreamWriter& out) { addProjectItemInfosToJSON(infos, out); }),
                  R"({"ProjectItemInfos":{"p":{"PrProjXMLInfos":{"name":"","binPath":"",)"
                  R"("trackItemNodeIdList":[)" +
                      expected + "]}}}}")
            << count;
    }
}

TEST(ProjectInfosJson, EffectMembers) {
    ProjectInfos infos;
    auto dep = infos.getOrCreateProjectItemInfos("dep");
    dep->objectId = "dep";
    auto hiddenStyle = infos.getOrCreateProjectItemInfos("style");
    hiddenStyle->objectId = "style";
    hiddenStyle->isParentStyle = true;
    auto nestedItem = infos.getOrCreateProjectItemInfos("nestedItem");
    nestedItem->objectId = "nestedItem";

    // A sequence the effect depends on: the project items on its video tracks are dependencies,
    // the sequence itself only when a project item holds it.
    auto withItem = makeSequence(infos, "s1");
    withItem->projectItem = nestedItem;
    auto onTrack = addTrackItem(infos, "ti");
    onTrack->projectItem_ref = dep;
    // dep is reached twice here, from effects[3] and through s1's track item, and is listed once
    // in projectItemDeps.
    withItem->videoTracks[0].trackItems[0] = onTrack;
    // s2 has no project item, and the expected sequenceDeps holds s1 only.
    auto withoutItem = makeSequence(infos, "s2");

    // The expected effects list shows that the first three match names are not written. effects[3]
    // is written by its match name, effects[4] by its display name, and effects[5] as "Unknown
    // Effect". The hidden style's objectId does not appear among the dependencies.
    std::vector<EffectInfos> effects(6);
    effects[0].matchName = "AE.ADBE Motion";
    effects[1].matchName = "AE.ADBE Opacity";
    effects[2].matchName = "Internal Volume Stereo";
    effects[3].matchName = "AE.ADBE Gaussian Blur 2";
    effects[3].displayName = "ignored when a match name exists";
    addIfAbsent(effects[3].projectItemDeps, hiddenStyle);
    addIfAbsent(effects[3].projectItemDeps, dep);
    effects[4].displayName = "Display Only";
    addIfAbsent(effects[4].sequenceDeps, withItem);
    addIfAbsent(effects[4].sequenceDeps, withoutItem);
    // effects[5]: no names at all.

    EXPECT_EQ(streamedText([&](JsonStreamWriter& out) { addEffectsToJSON(out, effects); }),
              R"({"effects":["AE.ADBE Gaussian Blur 2","Display Only","Unknown Effect"],)"
              R"("projectItemDeps":["dep"],"sequenceDeps":["s1"]})");

    // With only effects that are not written and no dependencies, none of the three members is
    // written, not even as empty arrays.
    EXPECT_EQ(streamedText([&](JsonStreamWriter& out) {
                  addEffectsToJSON(out, {effects[0], effects[1], effects[2]});
              }),
              "{}");
}

TEST(ProjectInfosJson, TransformMembers) {
    struct Case {
        const char* what;
        void (*change)(TrackItemInfos&);
        const char* expected;
    };
    // Each value is a pair of keyframe flag and value. A value equal to the default writes only
    // its HasKeyframes flag when keyframed, and nothing otherwise. Members follow the writer's
    // order, not the order the case sets them, as in the rotation-and-scale case.
    const Case cases[] = {
        {"defaults write nothing", [](TrackItemInfos&) {}, "{}"},
        {"keyframed rotation of 0 writes only its flag",
         [](TrackItemInfos& t) {
             t.rotation = {true, 0.0};
         },
         R"({"rotationHasKeyframes":true})"},
        {"rotation and scale",
         [](TrackItemInfos& t) {
             t.rotation = {false, 45.5};
             t.scaleHeight = {false, 50.0};
             t.scaleWidth = {true, 100.0};
         },
         R"({"scaleHeight":50.0,"scaleWidthHasKeyframes":true,"rotation":45.5})"},
        {"uniform scale off is written as false",
         [](TrackItemInfos& t) {
             // The expected text writes uniformScale as false when it is set to false.
             t.uniformScale = {false, false};
         },
         R"({"uniformScale":false})"},
        {"position differs in one coordinate",
         [](TrackItemInfos& t) {
             t.position = {true, {0.5, 0.25}};
         },
         R"({"position":[0.5,0.25],"positionHasKeyframes":true})"},
        {"anchor point and opacity",
         [](TrackItemInfos& t) {
             t.anchorPoint = {false, {0.0, 1.0}};
             t.opacity = {false, 40.0};
         },
         R"({"anchorPoint":[0.0,1.0],"opacity":40.0})"},
        {"NaN differs from the default",
         [](TrackItemInfos& t) {
             // NaN compares unequal to any default, so the member is written. JSON has no NaN, and
             // it appears as null.
             t.opacity = {false, std::nan("")};
         },
         R"({"opacity":null})"},
        {"blend mode by name",
         [](TrackItemInfos& t) {
             // A null expected text sends the case to the branch below, which reads the name from
             // blendModeNames. The keyframe flag set here gives no member.
             t.blendMode = {true, 16};
         },
         nullptr},
        {"unknown blend mode writes nothing",
         [](TrackItemInfos& t) {
             t.blendMode = {false, 2};
         },
         "{}"},
        {"default volume (float precision) then a second one",
         [](TrackItemInfos& t) {
             // Volumes are named by index: volume, volume1, volume2. The first and third values
             // match at float precision, per the expected text. The first writes nothing, the
             // second writes its value and the third writes only its keyframe flag.
             t.volume = {{false, 0.177827939391}, {false, 0.5}, {true, 0.177827941}};
         },
         R"({"volume1":0.5,"volume2HasKeyframes":true})"},
        {"first volume differs",
         [](TrackItemInfos& t) {
             t.volume = {{false, 1.0}};
         },
         R"({"volume":1.0})"},
    };
    // Each case starts from a default-built TrackItemInfos, so no change leaks into the next case.
    for (const auto& c : cases) {
        TrackItemInfos item;
        c.change(item);
        const std::string text = transformText(item);
        if (c.expected) {
            EXPECT_EQ(text, c.expected) << c.what;
        } else {
            // The blend mode's name from the shared table; no keyframes flag for blend modes.
            const auto& name = blendModeNames.at(16);
            // Comparing against "Normal" makes sure this case writes a name other than that one.
            EXPECT_NE(name, "Normal");
            EXPECT_EQ(text, R"({"blendMode":")" + name + R"("})") << c.what;
        }
    }
}

namespace {

// Sequence "seq", used, of project item `item`, with its rates, size, colour space and preview files.
std::shared_ptr<SequenceInfos> usedSequence(ProjectInfos& infos, const std::shared_ptr<ProjectItemInfos>& item) {
    auto sequence = makeSequence(infos, "seq");
    sequence->isUsed = true;
    sequence->sequenceFrameRateTicks = 10584000000;
    sequence->sequenceSampleRateTicks = 5292000;
    sequence->projectItem = item;
    sequence->fieldType = 0;
    sequence->pixelAspectRatio = {1, 1};
    sequence->width = 1920;
    sequence->height = 1080;
    sequence->colorSpace = "BT.709 RGB Full";
    // Two entries with the same path are written once: the expected previewPaths is ["/p.mpg"].
    sequence->previewPaths = {{1, "/p.mpg"}, {0, "/p.mpg"}};
    return sequence;
}

// On the muted first video track: "v1", a used multicam clip of `item`, and "v2", a held remix
// clip linked to it (placed in the other order); a cross dissolve from one to the other, then a
// transition between no items.
void fillVideoTrack(ProjectInfos& infos, TrackInfos& videoTrack, const std::shared_ptr<ProjectItemInfos>& item) {
    auto clip = addTrackItem(infos, "v1");
    clip->ID = "7";
    clip->name = "clip";
    clip->projectItem_ref = item;
    clip->start = 0;
    clip->end = 100;
    clip->isUsed = true;
    // Judging by the expected text, v1's {-1,-1} part and frameHoldType 0 are not written, while
    // v2's {0,50} part and frameHoldType 2 with its start are.
    clip->usedInTimelineParts = {{-1, -1}};
    clip->frameHoldType = 0;
    clip->isMulticam = true;
    clip->multicamSelectedTrackIndex = 2;
    clip->speed = "1";
    auto second = addTrackItem(infos, "v2");
    second->usedInTimelineParts = {{0, 50}};
    second->frameHoldType = 2;
    second->frameHoldStart = 25;
    second->isRemixClip = true;
    second->ID = "8";
    addIfAbsent(second->filteredLinkedTrackItems, clip);

    videoTrack.isMuted = true;
    // v2 is placed before v1, yet the track's trackItem object lists "0" then "1".
    videoTrack.trackItems[1] = second;
    videoTrack.trackItems[0] = clip;
    auto transition = infos.getOrCreateTransitionInfos("tr");
    transition->typeTransition = "Cross Dissolve";
    transition->start = 90;
    transition->end = 110;
    transition->inputTrackItem = clip;
    transition->outputTrackItem = second;
    videoTrack.transitions[0] = transition;
    // A transition with neither input nor output is written without those members. It also logs
    // the "has not linked trackItems" line that the logging test expects.
    auto lonely = infos.getOrCreateTransitionInfos("lonely");
    lonely->typeTransition = "Dip";
    videoTrack.transitions[1] = lonely;
}

// A stereo track holding "a1", then two mono tracks, the first one solo.
void fillAudioTracks(ProjectInfos& infos, SequenceInfos& sequence) {
    sequence.audioTracks[0].audioTrackType = "AUDIO_STEREO";
    sequence.audioTracks[0].trackItems[0] = addTrackItem(infos, "a1");
    sequence.audioTracks[1].audioTrackType = "AUDIO_MONO";
    // In the expected text, the other two audio tracks come out with isMuted while the solo one
    // does not, although no audio track sets isMuted here.
    sequence.audioTracks[1].isSolo = true;
    sequence.audioTracks[2].audioTrackType = "AUDIO_MONO";
}

// Unused, merged-clip and graphic sequences, which are not written, nor their track items.
void addSequencesNotWritten(ProjectInfos& infos) {
    // None of these three sequences, nor hidden1 and hidden2, appear in the expected text.
    auto unused = makeSequence(infos, "unused");
    unused->videoTracks[0].trackItems[0] = addTrackItem(infos, "hidden1");
    auto merged = makeSequence(infos, "merged");
    merged->isUsed = true;
    merged->isMergedClip = true;
    merged->videoTracks[0].trackItems[0] = addTrackItem(infos, "hidden2");
    auto graphic = makeSequence(infos, "graphic");
    graphic->isUsed = true;
    graphic->isAEgraphicRef = true;
}

}  // namespace

TEST(ProjectInfosJson, SequencesTracksTransitionsAndTrackItems) {
    ProjectInfos infos;
    // qvWarpAllInfos is on, but every transform is left at its default, so no transform member
    // shows up.
    infos.qvWarpAllInfos = true;
    auto item = addProjectItem(infos, "pi");
    auto sequence = usedSequence(infos, item);
    fillVideoTrack(infos, sequence->videoTracks[0], item);
    fillAudioTracks(infos, *sequence);
    addSequencesNotWritten(infos);

    // TrackItemInfos comes before Sequences, with the track items of video tracks (v1, v2) before
    // those of audio tracks (a1).
    EXPECT_EQ(streamedText([&](JsonStreamWriter& out) { addSequencesToJSON(infos, out); }),
              R"({"TrackItemInfos":{)"
              R"("v1":{"PrProjXMLInfos":{"name":"clip","isAudio":false,"SequenceId":"seq","ID":"7",)"
              R"("projectItem_ref":"pi","start":0,"end":100,"inPoint":0,"outPoint":0,"isUsed":true,"speed":"1",)"
              R"("multicamSelectedTrackIndex":2}},)"
              R"("v2":{"PrProjXMLInfos":{"name":"","isAudio":false,"SequenceId":"seq","ID":"8","trackIndex":"0",)"
              R"("trackItemIndex":"1","start":0,"end":0,"inPoint":0,"outPoint":0,"usedInTimelineParts":[[0,50]],)"
              R"("frameHoldType":2,"frameHoldStart":25,"isRemixClip":true,"filteredLinkedTrackItems":["v1"]}},)"
              R"("a1":{"PrProjXMLInfos":{"name":"","isAudio":true,"SequenceId":"seq","trackIndex":"0",)"
              R"("trackItemIndex":"0","start":0,"end":0,"inPoint":0,"outPoint":0}}},)"
              R"("Sequences":{"seq":{"PrProjXMLInfos":{"sequenceName":"name seq","sequenceFrameRateTicks":10584000000,)"
              R"("sequenceSampleRateTicks":5292000,"projectItemID":"pi","pixelAspectRatio":[1,1],"width":1920,)"
              R"("height":1080,"previewPaths":["/p.mpg"]},)"
              R"("video":{"0":{"isMuted":true,"trackItem":{"0":"v1","1":"v2"},"transition":{)"
              R"("0":{"PrProjXMLInfos":{"typeTransition":"Cross Dissolve","start":90,"end":110,)"
              R"("inputTrackItem":"v1","outputTrackItem":"v2"}},)"
              R"("1":{"PrProjXMLInfos":{"typeTransition":"Dip","start":0,"end":0}}}}},)"
              R"("audio":{"0":{"audioTrackType":"AUDIO_STEREO","isMuted":true,"trackItem":{"0":"a1"},"transition":{}},)"
              R"("1":{"audioTrackType":"AUDIO_MONO","trackItem":{},"transition":{}},)"
              R"("2":{"audioTrackType":"AUDIO_MONO","isMuted":true,"trackItem":{},"transition":{}}}}}})");
}

namespace {

// The exact text of the members that write puts into a root object.
template <class Write>
std::string writtenText(Write write) {
    JsonStreamWriter out;
    out.startObject();
    write(out);
    out.endObject();
    // The bytes exactly as streamed, with no parse, so that two writes can be compared byte for
    // byte.
    return out.text();
}

// Used sequences of different sizes (one without track items, one with a track item per track
// of a hundred), each track item of a project item of its own that uses a media, and the
// sequences that are not written.
void addProjectOfSequences(ProjectInfos& infos) {
    infos.qvWarpAllInfos = true;
    // These counts give 114 track items in all, named ti0 to ti113 through the running count made.
    // The sequence with 100 items puts 50 on video tracks 0 to 49 and 50 on audio tracks 0 to 49.
    const std::vector<int> trackItemsPerSequence = {3, 0, 1, 7, 2, 100, 1};
    int made = 0;
    for (size_t s = 0; s < trackItemsPerSequence.size(); ++s) {
        auto sequence = makeSequence(infos, "seq" + std::to_string(s));
        sequence->isUsed = true;
        for (int i = 0; i < trackItemsPerSequence[s]; ++i, ++made) {
            const std::string id = std::to_string(made);
            auto media = addMedia(infos, "/m" + id + ".mov");
            auto item = addProjectItem(infos, "pi" + id);
            item->name = "clip " + id;
            addIfAbsent(item->medias, media);
            addIfAbsent(media->projectItemNodeIdList, item);
            auto trackItem = addTrackItem(infos, "ti" + id);
            trackItem->projectItem_ref = item;
            trackItem->start = i * 10;
            trackItem->end = i * 10 + 10;
            trackItem->isUsed = true;
            addIfAbsent(item->trackItemNodeIdList, trackItem);
            // Even i goes to the video track i/2 and odd i to the audio track i/2, so item 3 of a
            // sequence is on audio track 1.
            auto& tracks = i % 2 == 0 ? sequence->videoTracks : sequence->audioTracks;
            tracks[i / 2].trackItems[0] = trackItem;
        }
    }
    addSequencesNotWritten(infos);
}

}  // namespace

// Written with runs of sequences and the project items on helper threads, whatever the number of
// runs at once, the main document's members are byte for byte those the three writers give in
// turn on the calling thread.
TEST(ProjectInfosJson, MembersWrittenOnHelperThreadsAreTheMembersWrittenInTurn) {
    // Per SequenceWriteSplit, everything is written on the calling thread while a log line may be
    // written. The helper-thread path is only taken with ERR logging off.
    ASSERT_FALSE(isLogLevelEnabled(qvLogLevels::ERR)) << "with logging on everything is written in turn";
    ProjectInfos infos;
    addProjectOfSequences(infos);
    // One run at once and a minTrackItems of 0 give the in-turn reference text.
    const SequenceWriteSplit inTurn{1, 0};
    const std::string sequencesInTurn =
        writtenText([&](JsonStreamWriter& out) { addSequencesToJSON(infos, out, inTurn); });
    const std::string membersInTurn = writtenText([&](JsonStreamWriter& out) {
        addMediaInfosToJSON(infos, out);
        addSequencesToJSON(infos, out, inTurn);
        addProjectItemInfosToJSON(infos, out);
    });
    // The combined writer with the in-turn split must equal the three writers called one after the
    // other.
    ASSERT_EQ(writtenText([&](JsonStreamWriter& out) { addProjectInfosMembersToJSON(infos, out, inTurn); }),
              membersInTurn);
    for (unsigned threads : {2u, 3u, 4u}) {
        // A minTrackItems of 1 is below the 114 track items, so the sequences are shared out into
        // runs for each thread count.
        const SequenceWriteSplit split{threads, 1};
        EXPECT_EQ(writtenText([&](JsonStreamWriter& out) { addSequencesToJSON(infos, out, split); }), sequencesInTurn)
            << threads;
        EXPECT_EQ(writtenText([&](JsonStreamWriter& out) { addProjectInfosMembersToJSON(infos, out, split); }),
                  membersInTurn)
            << threads;
    }
}

// The writers' log lines carry the writer's name, and lines logged inside a lambda "operator ()".
TEST(ProjectInfosJson, WriterLogLinesCarryTheirFunctionNames) {
    TempAppDataEnv env;
    // The log level is WARN, so the WARN and ERR lines below reach the file. With logging on,
    // everything is written on the calling thread, which keeps the order of the lines fixed.
    initLogging(qvLogLevels::WARN, "Wrenfold_getProjectInfos.log", HostId(HostId::Desktop), AppVersion(3, 2, 5),
                nullptr);
    ProjectInfos infos;
    // Two untyped medias and no bin entry produce the two addProjectItemInfosToJSON lines expected
    // below.
    auto several = infos.getOrCreateProjectItemInfos("p1");  // two medias, no bin entry
    several->objectId = "p1";
    several->name = "several";
    for (const char* path : {"/a.wav", "/b.wav"}) {
        auto media = infos.getOrCreateMediaInfos(path);
        media->mediaPath = path;
        addIfAbsent(several->medias, media);
    }
    auto sequence = makeSequence(infos, "seq");
    sequence->isUsed = true;
    // A transition with no linked track items gives the first expected line, logged from inside a
    // lambda.
    sequence->videoTracks[0].transitions[0] = infos.getOrCreateTransitionInfos("lonely");
    auto root = infos.getOrCreateBinInfos("root");
    root->objectId = "root";
    root->isRootBin = true;
    // An entry that is neither a bin nor a live project item: addBinInfosToJSON logs it at ERR
    // from its lambda and leaves it out.
    auto gone = makeBinRelativeInfos();
    gone->ownerBin = root;
    root->children.push_back(gone);

    // Only the log lines matter here, so the returned texts are not used.
    streamedText([&](JsonStreamWriter& out) {
        addSequencesToJSON(infos, out);
        addProjectItemInfosToJSON(infos, out);
    });
    streamedText([&](JsonStreamWriter& out) { addBinsInfosToJSON(infos, out); });

    // message start -> function column
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Transition in seq seq - Video Track : 0 - Index 0 has not linked trackItems !", "operator ()"},
        {"multiple mediaPath detected for non merged clip, for projectItem: p1 - several", "addProjectItemInfosToJSON"},
        {"Error in BinRelativeInfos for ProjectItem p1", "addProjectItemInfosToJSON"},
        {"Bin Child is ProjectItem but ProjectItem attached is nullptr for binID : root", "operator ()"},
    };
    std::vector<std::pair<std::string, std::string>> logged;
    for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_getProjectInfos.log")) {
        // The message is taken to follow the last '|' on the line.
        const size_t message = line.rfind('|');
        // The function column is taken to sit between the "| " before the message and the
        // message's bar. For example, "...|ERR| operator ()|Bin Child ..." gives "operator ()".
        const size_t function = line.rfind("| ", message);
        const bool warnOrErr = line.find("|WARN|") != std::string::npos || line.find("|ERR|") != std::string::npos;
        if (function != std::string::npos && warnOrErr)
            logged.emplace_back(line.substr(message + 1), line.substr(function + 2, message - function - 2));
    }
    EXPECT_EQ(logged, expected);
}

TEST(ProjectInfosJson, FieldTypeNames) {
    EXPECT_EQ(getFieldTypeName(0), "Progressive Scan");
    EXPECT_EQ(getFieldTypeName(1), "Upper Field First");
    EXPECT_EQ(getFieldTypeName(2), "Lower Field First");
    EXPECT_EQ(getFieldTypeName(3), "Unknown");
    // A value with no name is written as its decimal number.
    EXPECT_EQ(getFieldTypeName(200), "200");
}

TEST(BinsJson, RootFirstIndicesAsTextsAndDanglingEntriesLeftOut) {
    ProjectInfos infos;
    auto makeBin = [&](const std::string& id) {
        auto bin = infos.getOrCreateBinInfos(id);
        bin->objectId = id;
        bin->name = "bin " + id;
        return bin;
    };
    // Root bins are written in a pass of their own first, so z-root comes before a-child and
    // b-smart, which follow in byte order.
    auto root = makeBin("z-root");  // sorts last but is written first
    root->isRootBin = true;
    auto child = makeBin("a-child");
    auto smart = makeBin("b-smart");
    smart->isSmartBin = true;
    auto item = infos.getOrCreateProjectItemInfos("item");
    item->objectId = "item";

    auto addEntry = [](const std::shared_ptr<BinInfos>& owner, int index) {
        auto entry = makeBinRelativeInfos();
        entry->index = index;
        entry->ownerBin = owner;
        owner->children.push_back(entry);
        return entry;
    };
    auto binEntry = addEntry(root, 0);
    binEntry->isBin = true;
    binEntry->childBin = child;
    child->parentBinRelativeInfos = binEntry;
    addEntry(root, 1)->childProjectItem = item;
    // The two entries hold the same record, and its objectId is listed once in itemObjectIdList.
    addEntry(root, 2)->childProjectItem = item;  // the same item twice is listed once
    addEntry(root, 3);                           // its project item is gone
    // This bin entry has no childBin, so it is left out. a-child then has no children to list, and
    // its member has no itemObjectIdList at all.
    auto goneBin = addEntry(child, 5);
    goneBin->isBin = true;

    // a-child's parent comes from its parentBinRelativeInfos: the owner's objectId and the entry
    // index 0 as the text "0". b-smart has neither member.
    EXPECT_EQ(
        streamedText([&](JsonStreamWriter& out) { addBinsInfosToJSON(infos, out); }),
        R"({"BinsInfos":{"PrProjXMLInfos":{)"
        R"("z-root":{"objectId":"z-root","name":"bin z-root","itemObjectIdList":["a-child","item"],"isRootBin":true},)"
        R"("a-child":{"objectId":"a-child","name":"bin a-child","binObjectId":"z-root","binIndex":"0"},)"
        R"("b-smart":{"objectId":"b-smart","name":"bin b-smart","isSmartBin":true}}}})");
}

TEST(SequenceTreeJson, RootsChildrenRemixAndDuplicates) {
    ProjectInfos infos;
    auto main = makeSequence(infos, "main");
    auto nested = makeSequence(infos, "nested");
    auto shared = makeSequence(infos, "shared");
    auto remix = makeSequence(infos, "remix");
    remix->isRemixSequence = true;
    auto multicam = makeSequence(infos, "multicam");
    multicam->isMulticamClip = true;
    makeSequence(infos, "merged")->isMergedClip = true;
    makeSequence(infos, "graphic")->isAEgraphicRef = true;
    // Every sequence but main gets a parent here, and merged and graphic are skipped by their
    // flags, so main is the only node at the top of the tree.
    auto nest = [](const std::shared_ptr<SequenceInfos>& parent, const std::shared_ptr<SequenceInfos>& child) {
        parent->childrenSequence.push_back(child);  // duplicates are possible in the records
        addIfAbsent(child->parentSequences, parent);
    };
    nest(main, nested);
    // The second push of nested is skipped by its ID, and remix is skipped as a remix sequence.
    // The children of main are therefore nested, then multicam.
    nest(main, nested);
    nest(main, remix);
    nest(main, multicam);
    nest(nested, shared);
    nest(multicam, shared);

    JsonDocument document;
    document.init(true);
    addSequenceTreeToJSON(infos, document);
    // shared is written under both of its parents, once under nested and once under multicam.
    // Every node has childrenSequence, even when it is empty.
    EXPECT_EQ(
        document.toString(),
        R"({"SequenceTree":[{"name":"name main","ID":"main","childrenSequence":[)"
        R"({"name":"name nested","ID":"nested","childrenSequence":[{"name":"name shared","ID":"shared","childrenSequence":[]}]},)"
        R"({"name":"name multicam","ID":"multicam","isMulticamClip":true,"childrenSequence":[)"
        R"({"name":"name shared","ID":"shared","childrenSequence":[]}]}]}]})");
}

TEST(SequenceTreeJson, SharedNestingEndsPastOneMillionNodes) {
    // Levels of two sequences, each nesting both of the next level: level k is written 2^k
    // times. 19 levels below one top make 2^20 - 1 nodes: refused before any is built. The
    // guard of the walk itself is reached below the limit too when several calls share a count.
    auto lattice = [](ProjectInfos& infos, int levels, int tops) {
        // With one top, the sequences at level k are reached 2^k times. The nodes total 1 + 2 +
        // ... + 2^levels = 2^(levels+1) - 1.
        std::vector<std::shared_ptr<SequenceInfos>> above;
        for (int t = 0; t < tops; ++t)
            above.push_back(makeSequence(infos, "top" + std::to_string(t)));
        for (int level = 1; level <= levels; ++level) {
            std::vector<std::shared_ptr<SequenceInfos>> current;
            for (int k = 0; k < 2; ++k)
                current.push_back(makeSequence(infos, "l" + std::to_string(level) + "_" + std::to_string(k)));
            for (auto& parent : above)
                for (auto& child : current) {
                    parent->childrenSequence.push_back(child);
                    child->parentSequences.push_back(parent);
                }
            above = current;
        }
    };
    {
        ProjectInfos infos;
        lattice(infos, 10, 1);  // 2047 nodes, written by two calls that share a count
        JsonDocument document;
        JsonValue node(rapidjson::kObjectType);
        // The first walk takes the shared count from 996000 to 998047. The second walk would need
        // 1000094, so it throws when the count passes 1,000,000.
        size_t written = 1000000 - 4000;
        recursiveSequenceTree(0, document, node, infos.idToSequenceInfos.at(qvUtf8String("top0")), &written);
        EXPECT_EQ(written, 1000000 - 4000 + 2047);
        // Only the walk's own guard is tested here, since checkSequenceTreeSize is not called.
        EXPECT_THROW(
            recursiveSequenceTree(0, document, node, infos.idToSequenceInfos.at(qvUtf8String("top0")), &written),
            std::runtime_error);
    }
    {
        ProjectInfos infos;
        // Sizes go 1 at level 19, 3 at level 18, and so on, giving 2^20 - 1 = 1048575 at the top.
        // treeSize stops at 1000001, and checkSequenceTreeSize throws before any node is built.
        lattice(infos, 19, 1);  // 1,048,575 nodes
        JsonDocument document;
        document.init(true);
        try {
            addSequenceTreeToJSON(infos, document);
            FAIL() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "recursiveSequenceTree too many nodes!");
        }
    }
}

TEST(SequenceTreeJson, DepthLimitAndLoopsEndWithTheGuardText) {
    // A chain 10000 levels below the top is written; one more level is refused.
    auto buildChain = [](ProjectInfos& infos, int levels) {
        auto top = makeSequence(infos, "s0");
        auto parent = top;
        for (int i = 1; i <= levels; ++i) {
            auto child = makeSequence(infos, "s" + std::to_string(i));
            parent->childrenSequence.push_back(child);
            child->parentSequences.push_back(parent);
            parent = child;
        }
        return top;
    };
    {
        ProjectInfos infos;
        // s10000 sits at depth 10000, which equals kMaxSequenceTreeDepth and is allowed, because
        // only a depth past it throws.
        auto top = buildChain(infos, 10000);
        JsonDocument document;
        JsonValue node(rapidjson::kObjectType);
        recursiveSequenceTree(0, document, node, top);
        const JsonValue* deepest = &node;
        int depth = 0;
        // The loop follows single children down the chain and stops at s10000, whose
        // childrenSequence is empty.
        while ((*deepest)["childrenSequence"].Size() == 1) {
            deepest = &(*deepest)["childrenSequence"][0];
            ++depth;
        }
        EXPECT_EQ(depth, 10000);
        EXPECT_STREQ((*deepest)["ID"].GetString(), "s10000");
    }
    {
        ProjectInfos infos;
        // s10001 would sit at depth 10001, past the limit, so the walk throws before writing it.
        auto top = buildChain(infos, 10001);
        JsonDocument document;
        JsonValue node(rapidjson::kObjectType);
        try {
            recursiveSequenceTree(0, document, node, top);
            FAIL() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "recursiveSequenceTree recursive level too high!");
        }
    }
    {
        // A loop below a top-level sequence.
        ProjectInfos infos;
        auto top = makeSequence(infos, "top");
        auto a = makeSequence(infos, "a");
        auto b = makeSequence(infos, "b");
        top->childrenSequence.push_back(a);
        a->childrenSequence.push_back(b);
        // b nests a again, and no parentSequences are set, so a, b and top are all top-level.
        b->childrenSequence.push_back(a);
        JsonDocument document;
        document.init(true);
        // Each treeSize meets the loop and returns 0, so the size check passes. The walk then
        // starts at a (first in map order), finds a again on its path under b, and throws the
        // depth-limit error.
        EXPECT_THROW(addSequenceTreeToJSON(infos, document), std::runtime_error);
    }
}
