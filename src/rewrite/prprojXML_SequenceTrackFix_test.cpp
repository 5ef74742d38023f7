/*
 * Tests the setSeqTrackOrder and removeSequenceTrack rewrites end to end on a small project: one
 * sequence "seq", a video group of three tracks and an audio group of two. Each run feeds one
 * action list through runRewrite and checks three things: the written text, the success flag of
 * the recorded action, and the number of ERR log lines. Expected projects are built with the same
 * helpers as the input, so they can differ from it only in the Tracks lists and the <Index>
 * values. An empty expected string stands for the unchanged input.
 */
#include "rewrite/prprojXML_SequenceTrackFix.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rewrite/prprojXML_ReplaceMediaAndFix.h"
#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

// Track uids in their original position order; the element for position i carries <Index>i</Index>
// in kIdentity.
const std::vector<std::string> kVideo = {"v0", "v1", "v2"};
const std::vector<std::string> kAudio = {"a0", "a1"};

// Index values come from list position, not from the uid, so an expected list such as
// {"v1","v2","v0"} encodes a list renumbered without gaps: v1 gets Index 0, v2 gets 1 and v0 gets
// 2.
std::string trackList(const std::vector<std::string>& listed) {
    std::string text;
    for (size_t i = 0; i < listed.size(); ++i)
        text += "\t\t\t\t<Track Index=\"" + std::to_string(i) + "\" ObjectURef=\"" + listed[i] + "\"/>\n";
    return text;
}

// The NextTrackID line follows the Tracks block, so a rewrite that loses or moves the lines after
// the list changes the output.
std::string trackGroup(const std::string& element, const std::string& id, const std::string& tracks) {
    return "\t<" + element + " ObjectID=\"" + id + "\" ClassID=\"c\" Version=\"9\">\n\t\t<TrackGroup Version=\"1\">\n" +
           tracks + "\t\t\t<NextTrackID>4</NextTrackID>\n\t\t</TrackGroup>\n\t</" + element + ">\n";
}

// The same <Index> line appears three times, under Track, ClipItems and TransitionItems, so an
// expected text matches only when all three are renumbered.
std::string trackElement(const std::string& element, const std::string& uid, int index) {
    const std::string line = "\t\t\t\t<Index>" + std::to_string(index) + "</Index>\n";
    return "\t<" + element + " ObjectUID=\"" + uid +
           "\" ClassID=\"c\" Version=\"1\">\n\t\t<ClipTrack Version=\"2\">\n" + "\t\t\t<Track Version=\"3\">\n" + line +
           "\t\t\t\t<ID>" + uid + "</ID>\n\t\t\t</Track>\n\t\t\t<ClipItems Version=\"3\">\n" + line +
           "\t\t\t</ClipItems>\n\t\t\t<TransitionItems Version=\"3\">\n" + line +
           "\t\t\t</TransitionItems>\n\t\t</ClipTrack>\n\t</" + element + ">\n";
}

// A sequence "seq" with a video group (tracks v0 v1 v2) and an audio group (a0 a1). listed:
// the uids each Tracks list names, in position order; index: each track element's <Index>.
std::string project(const std::vector<std::string>& videoListed, const std::vector<std::string>& audioListed,
                    const std::map<std::string, int>& index, const std::string& videoTracks = "") {
    // The sequence reaches its groups through ObjectRef 10 (video) and 11 (audio), the ObjectIDs
    // given to trackGroup below.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n"
        "\t<Sequence ObjectUID=\"seq\" ClassID=\"c\" Version=\"11\">\n\t\t<TrackGroups Version=\"1\">\n"
        "\t\t\t<TrackGroup Version=\"1\" Index=\"0\">\n\t\t\t\t<Second ObjectRef=\"10\"/>\n\t\t\t</TrackGroup>\n"
        "\t\t\t<TrackGroup Version=\"1\" Index=\"1\">\n\t\t\t\t<Second ObjectRef=\"11\"/>\n\t\t\t</TrackGroup>\n"
        "\t\t</TrackGroups>\n\t\t<Name>Seq</Name>\n\t</Sequence>\n";
    // A non-empty videoTracks replaces the whole video Tracks block, and videoListed is then
    // unused; this is how malformed lists are built.
    xml +=
        trackGroup("VideoTrackGroup", "10",
                   videoTracks.empty() ? "\t\t\t<Tracks Version=\"1\">\n" + trackList(videoListed) + "\t\t\t</Tracks>\n"
                                       : videoTracks);
    xml += trackGroup("AudioTrackGroup", "11",
                      "\t\t\t<Tracks Version=\"1\">\n" + trackList(audioListed) + "\t\t\t</Tracks>\n");
    // Track elements are always written in kVideo and kAudio order, whatever the lists say;
    // index.at throws when a uid is missing, so every index map must name all five tracks.
    for (const std::string& uid : kVideo)
        xml += trackElement("VideoClipTrack", uid, index.at(uid));
    for (const std::string& uid : kAudio)
        xml += trackElement("AudioClipTrack", uid, index.at(uid));
    return xml + "</PremiereData>\n";
}

// Position equals Index for every track: the state before any rewrite.
const std::map<std::string, int> kIdentity = {{"v0", 0}, {"v1", 1}, {"v2", 2}, {"a0", 0}, {"a1", 1}};

// changes is taken by value; uids it does not name keep their kIdentity value.
std::map<std::string, int> indexWith(std::map<std::string, int> changes) {
    std::map<std::string, int> index = kIdentity;
    for (const auto& [uid, value] : changes)
        index[uid] = value;
    return index;
}

struct TrackRun {
    std::string xml;
    bool success = false;
    std::vector<std::string> errors;
};

// Each call uses a fresh scratch folder and a fresh action set, so runs do not share state.
// success ends as the flag of the last action visited across all keys; with one action in the
// list, that is the flag of that action.
TrackRun rewriteWith(const std::string& action, const std::string& xml) {
    ScratchFolder scratch{"wf_rewrite_"};
    RewriteLog log;
    ReplaceAndFixActions actions;
    TrackRun run;
    run.xml = runRewrite(scratch, actions, oneGroup(action), xml);
    for (const auto& [key, lists] : actions.keyToActionLists)
        for (const auto& list : *lists)
            for (const auto& recorded : *list)
                run.success = recorded->success;
    // ERR lines collected by log, which exists before runRewrite starts, so it covers the whole
    // run.
    run.errors = log.take("ERR");
    return run;
}

// The audio order defaults to an empty list, and an empty list registers nothing for the audio
// group.
std::string reorder(const std::string& video, const std::string& audio = "[]") {
    return R"({"action": "setSeqTrackOrder", "sequenceID": "seq", "videoTrack_fromOldIndexToNew": )" + video +
           R"(, "audioTrack_fromOldIndexToNew": )" + audio + "}";
}

std::string removal(const std::string& video, const std::string& audio = "[]") {
    return R"({"action": "removeSequenceTrack", "sequenceID": "seq", "videoTrackIndices": )" + video +
           R"(, "audioTrackIndices": )" + audio + "}";
}

TEST(SequenceTrackFix, TracksAreReorderedOrRemovedAndRenumbered) {
    const std::string original = project(kVideo, kAudio, kIdentity);
    struct Case {
        const char* name;
        std::string action;
        // Success and error counts are still checked when expected is empty.
        std::string expected;  // "" when the project is written unchanged
        bool success;
        size_t errorLines;
    };
    // Worked example: reorder [2,0,1] maps old index to new, so v0 moves to 2, v1 to 0 and v2 to
    // 1. The list then reads v1 v2 v0 and each element's Index is its new position. In [1,0,2,7]
    // only the first three entries are used, and the extra entry produces the one size line.
    const Case cases[] = {
        {"reorder video", reorder("[2,0,1]"),
         project({"v1", "v2", "v0"}, kAudio, indexWith({{"v0", 2}, {"v1", 0}, {"v2", 1}})), true, 0},
        {"swap audio", reorder("[]", "[1,0]"), project(kVideo, {"a1", "a0"}, indexWith({{"a0", 1}, {"a1", 0}})), true,
         0},
        {"longer order: size line, extra entries ignored", reorder("[1,0,2,7]"),
         project({"v1", "v0", "v2"}, kAudio, indexWith({{"v0", 1}, {"v1", 0}})), true, 1},
        {"shorter order", reorder("[1,0]"), "", false, 1},
        {"entry -1", reorder("[\"a\",0,1]"), "", false, 1},
        {"repeated entry", reorder("[0,0,1]"), "", false, 1},
        {"entry past the tracks", reorder("[0,1,3]"), "", false, 1},
        // One bad list leaves the whole sequence alone.
        {"good video order, bad audio order", reorder("[2,0,1]", "[0]"), "", false, 1},
        {"remove one video track", removal("[1]"), project({"v0", "v2"}, kAudio, indexWith({{"v2", 1}})), true, 0},
        // Every track of the group is renumbered, also those before the first entry.
        {"remove two positions, first not the smallest", removal("[2,0]"),
         project({"v1"}, kAudio, indexWith({{"v1", 0}, {"v2", 1}})), true, 0},
        {"remove with a repeated entry", removal("[1,1]"), project({"v0", "v2"}, kAudio, indexWith({{"v2", 1}})), true,
         0},
        {"remove the first audio track", removal("[]", "[0]"), project(kVideo, {"a1"}, indexWith({{"a1", 0}})), true,
         0},
        {"remove past the tracks (malformed entry)", removal("[\"a\"]"), "", true, 0},
        {"sequence not in the project",
         R"({"action": "removeSequenceTrack", "sequenceID": "other", "videoTrackIndices": [0]})", "", false, 0},
    };
    // Every case starts from the same original text, so cases cannot affect each other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackRun run = rewriteWith(c.action, original);
        EXPECT_EQ(run.xml, c.expected.empty() ? original : c.expected);
        EXPECT_EQ(run.success, c.success);
        EXPECT_EQ(run.errors.size(), c.errorLines);
    }
}

// Both actions in one list: video [1,0,2] swaps v0 and v1, and removing audio position 1 drops a1
// from the list. The a1 element keeps Index 1, as the expected project shows.
TEST(SequenceTrackFix, ReorderAndRemovalInOneRun) {
    const TrackRun run =
        rewriteWith(reorder("[1,0,2]") + ", " + removal("[]", "[1]"), project(kVideo, kAudio, kIdentity));
    EXPECT_EQ(run.xml, project({"v1", "v0", "v2"}, {"a0"}, indexWith({{"v0", 1}, {"v1", 0}})));
}

// The video block is replaced by a self-closing Tracks element followed by a FrameRate line. Both
// actions leave the text as it was and still report success.
TEST(SequenceTrackFix, SelfClosingListIsAnEmptyListAndTheLinesAfterItStay) {
    const std::string tracks = "\t\t\t<Tracks Version=\"1\"/>\n\t\t\t<FrameRate>1</FrameRate>\n";
    const std::string original = project({}, kAudio, kIdentity, tracks);
    for (const std::string& action : {removal("[0]"), reorder("[0]")}) {
        SCOPED_TRACE(action);
        const TrackRun run = rewriteWith(action, original);
        EXPECT_EQ(run.xml, original);
        EXPECT_TRUE(run.success);
    }
}

// The video Tracks list is opened but never closed. The group's lines come back unchanged while
// the v2 element is still renumbered to 1; the action reports failure with one ERR line.
TEST(SequenceTrackFix, AnUnclosedTracksListIsWrittenBackUnchanged) {
    const std::string tracks = "\t\t\t<Tracks Version=\"1\">\n" + trackList(kVideo);
    const std::string original = project({}, kAudio, kIdentity, tracks);
    const TrackRun run = rewriteWith(removal("[1]"), original);
    // The track elements are still renumbered; the group's lines are all there.
    EXPECT_EQ(run.xml, project({}, kAudio, indexWith({{"v2", 1}}), tracks));
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.errors.size(), 1u);
}

}  // namespace
