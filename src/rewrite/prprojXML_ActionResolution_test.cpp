/*
 * ResolutionTest fills a small model in SetUp. Each test then writes an actions JSON to a scratch
 * file, reads and resolves it, and inspects the per-type maps of xmlInfosToAction, often through
 * bound(). The cases cover the <ID> lookup before the identifier, the copies made for several
 * actions on one clip project item, the last action winning on the other kinds, path normalisation
 * for media, refused actions and global actions.
 */
#include "rewrite/prprojXML_ActionResolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

// Sets filled so that isRefValid accepts the record; a record that is only created, like
// "empty-uid" below, stays invalid and binds nothing.
template <typename Record>
std::shared_ptr<Record> filled(TagXMLInfosMap& map, const std::string& objectID) {
    auto record = getOrCreateXMLInfos<Record>(map, qvUtf8String(objectID));
    record->filled = true;
    return record;
}

class ResolutionTest : public ::testing::Test {
protected:
    // Each kind gets one record found by identifier only and, where the kind has one, one with an
    // <ID>, so both lookups are tested.
    void SetUp() override {
        clipItem = filled<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, "clip-uid");
        clipItem->ID = "clip-id";
        clipItem->Name = "Clip";
        byObjectOnly = filled<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, "bare-uid");
        fileItem = filled<FileProjectItemXMLInfos>(model.fileProjectItemsInfos, "file-uid");
        fileWithId = filled<FileProjectItemXMLInfos>(model.fileProjectItemsInfos, "file2-uid");
        fileWithId->ID = "file2-id";
        trackItem = filled<ClipTrackItemXMLInfos>(model.clipTrackItemInfos, "17");
        trackWithId = filled<ClipTrackItemXMLInfos>(model.clipTrackItemInfos, "18");
        trackWithId->ID = "track-id";
        media = filled<MediaXMLInfos>(model.mediasInfos, "media-uid");
        // Backslashes, a "." segment and "&amp;": the media test still matches this to the plain
        // path. otherCase differs from twin only in letter case and is not bound there.
        media->FilePath = "C:\\Media\\.\\a&amp;b.mov";
        otherCase = filled<MediaXMLInfos>(model.mediasInfos, "media2-uid");
        otherCase->FilePath = "C:/media/a&b.mov";
        sequence = filled<SequenceXMLInfos>(model.sequencesInfos, "seq-uid");
        // Named by an action but never filled by its own element: not bound.
        getOrCreateXMLInfos<ClipProjectItemXMLInfos>(model.clipProjectItemsInfos, qvUtf8String("empty-uid"));
    }

    void resolve(const std::string& json) {
        // An ASSERT in a void helper returns from resolve only, not from the test, so the caller
        // goes on with whatever was read.
        ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", json), actions).error);
        EXPECT_FALSE(resolveActionsToXMLInfos(model, actions).error);
    }
    // The item identifiers bound in map `type`, in map order, with the record's ObjectID.
    std::vector<std::string> bound(int type) {
        std::vector<std::string> pairs;
        for (const auto& [record, action] : actions.xmlInfosToAction[static_cast<size_t>(type)])
            pairs.push_back(std::string(record->ObjectID) + "=" + std::string(action->itemID) + "/" +
                            std::to_string(action->type));
        return pairs;
    }

    ScratchFolder scratch{"wf_rewrite_"};
    ProjectInfosXML model;
    ReplaceAndFixActions actions;
    std::shared_ptr<ClipProjectItemXMLInfos> clipItem, byObjectOnly;
    std::shared_ptr<FileProjectItemXMLInfos> fileItem, fileWithId;
    std::shared_ptr<ClipTrackItemXMLInfos> trackItem, trackWithId;
    std::shared_ptr<MediaXMLInfos> media, otherCase;
    std::shared_ptr<SequenceXMLInfos> sequence;
};

TEST_F(ResolutionTest, ClipProjectItemsMatchByIdBeforeObjectUidAndEachActionOfATypeKeepsAnEntry) {
    // Actions a, b and d name the <ID> and c the identifier of the same record. unMergeClips on
    // "bare-uid" finds it by identifier, "empty-uid" was never filled and "nothing" names no
    // record.
    resolve(R"({"g": [
        {"action": "fixSubclip", "input_file": "a", "projectItemID": "clip-id"},
        {"action": "fixSubclip", "input_file": "b", "projectItemID": "clip-id"},
        {"action": "fixSubclip", "input_file": "c", "projectItemID": "clip-uid"},
        {"action": "unMergeClips", "itemID": "bare-uid"},
        {"action": "unMergeClips", "itemID": "empty-uid"},
        {"action": "unMergeClips", "itemID": "nothing"}
    ], "h": [{"action": "fixSubclip", "input_file": "d", "projectItemID": "clip-id"}]})");
    // The action filed under the ObjectUID is not bound: the ID matched first.
    EXPECT_EQ(bound(kFixSubclip),
              (std::vector<std::string>{"clip-uid=clip-id/4", "clip-uid=clip-id/4", "clip-uid=clip-id/4"}));
    // Entries follow the order in which the actions were filed: the record itself first, then one
    // copy per further action.
    auto& subclips = actions.xmlInfosToAction[kFixSubclip];
    auto entry = subclips.begin();
    EXPECT_EQ(entry->first, clipItem);
    EXPECT_EQ(static_cast<const SubClipFixAction&>(*entry->second).input_file, "a");
    ++entry;
    // A copy of the record, with its fields, outside the model.
    EXPECT_NE(entry->first, clipItem);
    const auto& copy = static_cast<const ClipProjectItemXMLInfos&>(*entry->first);
    EXPECT_EQ(copy.ID, "clip-id");
    EXPECT_EQ(copy.Name, "Clip");
    EXPECT_TRUE(copy.filled);
    EXPECT_EQ(static_cast<const SubClipFixAction&>(*entry->second).input_file, "b");
    ++entry;
    EXPECT_EQ(static_cast<const SubClipFixAction&>(*entry->second).input_file, "d");
    // The copies did not join the model, which still holds its three clip project items.
    EXPECT_EQ(model.clipProjectItemsInfos.size(), 3u);
    EXPECT_EQ(bound(kUnMergeClips), std::vector<std::string>{"bare-uid=bare-uid/7"});
}

TEST_F(ResolutionTest, FileItemsTrackItemsAndSequencesMatchOnceAndTheLastActionWins) {
    // Two actions on "file-uid" and two on track item "17" test that the last wins. "track-id" and
    // "18" name the same track item by <ID> and by identifier, and "other" names no sequence.
    resolve(R"({"g": [
        {"action": "replaceMediaPath", "input_file": "a", "projectItemID": "file-uid", "output_file": "x1",
         "isFileProjectItem": true},
        {"action": "replaceMediaPath", "input_file": "a", "projectItemID": "file-uid", "output_file": "x2",
         "isFileProjectItem": true},
        {"action": "replaceMediaPath", "input_file": "a", "projectItemID": "file2-id", "output_file": "y",
         "isFileProjectItem": true},
        {"action": "fixHoldFrame_trackItem", "input_file": "a", "itemID": "17", "newHoldFrame": 1},
        {"action": "fixHoldFrame_trackItem", "input_file": "a", "itemID": "17", "newHoldFrame": 2},
        {"action": "fixKeyFrames_trackItem", "itemID": "track-id", "ticksShift": 1},
        {"action": "fixKeyFrames_trackItem", "itemID": "18", "ticksShift": 2},
        {"action": "setSeqTrackOrder", "sequenceID": "seq-uid"},
        {"action": "removeSequenceTrack", "sequenceID": "seq-uid"},
        {"action": "removeSequenceTrack", "sequenceID": "other"}
    ]})");
    auto& replaced = actions.xmlInfosToAction[kReplaceMediaPath];
    ASSERT_EQ(replaced.size(), 2u);
    // One record with two actions: the later output, x2, is kept.
    EXPECT_EQ(static_cast<const ReplaceAction&>(**replaced.find(fileItem)).output_file, "x2");
    EXPECT_EQ(static_cast<const ReplaceAction&>(**replaced.find(fileWithId)).output_file, "y");

    auto& holds = actions.xmlInfosToAction[kFixHoldFrameTrackItem];
    ASSERT_EQ(holds.size(), 1u);
    EXPECT_EQ(static_cast<const HoldFrameFixAction&>(**holds.find(trackItem)).newHoldFrame, 2);
    // A track item with an ID is found by it; its ObjectID finds nothing more.
    auto& keyframes = actions.xmlInfosToAction[kFixKeyFramesTrackItem];
    ASSERT_EQ(keyframes.size(), 1u);
    // Only the action under "track-id" is bound, because the <ID> lookup succeeded and the list
    // under "18" was never read.
    EXPECT_EQ(static_cast<const KeyframesFixAction&>(**keyframes.find(trackWithId)).ticksShift, 1);

    EXPECT_EQ(bound(kSetSeqTrackOrder), std::vector<std::string>{"seq-uid=seq-uid/9"});
    EXPECT_EQ(bound(kRemoveSequenceTrack), std::vector<std::string>{"seq-uid=seq-uid/10"});
}

TEST_F(ResolutionTest, ReplacementWithoutProjectItemBindsEveryMediaWithTheSameNormalisedPath) {
    // Written with forward slashes and a plain "&", in the same case as media: it is bound too,
    // while otherCase is not.
    auto twin = filled<MediaXMLInfos>(model.mediasInfos, "media3-uid");
    twin->FilePath = "C:/Media/a&b.mov";
    resolve(R"({"g": [{"action": "replaceMediaPath", "input_file": "C:\\Media\\a&b.mov",
        "projectItemID": "noProjectItem", "output_file": "D:/b.mov", "isFileProjectItem": false}]})");
    // One action, two media: each media whose normalised path matches gets an entry, in map order.
    EXPECT_EQ(bound(kReplaceMediaPath),
              (std::vector<std::string>{"media-uid=noProjectItem/0", "media3-uid=noProjectItem/0"}));
    // The model keeps its own path text.
    EXPECT_EQ(media->FilePath, "C:\\Media\\.\\a&amp;b.mov");
}

// A path member that holds a NUL names no file: cut there it would name the media of the project
// (here "C:\Media\a&b.mov"). The action stays in its group, to be reported, and binds nothing.
TEST_F(ResolutionTest, ActionsWhosePathHoldsANulAreKeptAndBindNothing) {
    // Backslashes are doubled for the JSON string text.
    const std::string media = R"(C:\\Media\\a&b.mov)";
    const struct {
        int type;
        std::string action;  // PATH stands for the path, with or without the NUL
    } cases[] = {
        {kReplaceMediaPath, R"({"action": "replaceMediaPath", "input_file": PATH, "projectItemID": "noProjectItem",
            "output_file": "D:/b.mov", "isFileProjectItem": false})"},
        {kReplaceMediaPath, R"({"action": "replaceMediaPath", "input_file": "C:/x.mov", "projectItemID": "clip-uid",
            "output_file": PATH, "isFileProjectItem": false})"},
        {kFixSubclip, R"({"action": "fixSubclip", "input_file": PATH, "projectItemID": "clip-uid"})"},
        {kFixHardSubclip, R"({"action": "fixHardSubclip", "input_file": PATH, "projectItemID": "clip-uid",
            "subclipInPointTicks": 1, "subclipOutPointTicks": 2})"},
        {kFixMarkersProjectItem, R"({"action": "fixMarkers_projectItem", "input_file": PATH, "itemID": "clip-uid",
            "ticksShift": 3})"},
        {kFixHoldFrameTrackItem, R"({"action": "fixHoldFrame_trackItem", "input_file": PATH, "itemID": "17",
            "newHoldFrame": 1})"},
    };
    for (const auto& c : cases) {
        for (const bool nul : {false, true}) {
            SCOPED_TRACE(c.action + (nul ? " with a NUL" : ""));
            std::string json = c.action;
            // The placeholder becomes the quoted path; when nul is set, the escape of a NUL and
            // one more character come before the closing quote.
            json.replace(json.find("PATH"), 4, "\"" + media + (nul ? R"(\u0000x")" : "\""));
            // Fresh actions for each case, so earlier bindings do not carry over.
            actions = ReplaceAndFixActions();
            resolve(R"({"g": [)" + json + "]}");
            // Group "g" keeps one list per action type, and the action must be there whether it is
            // refused or not.
            const ActionList& stored = *(**actions.keyToActionLists.find("g"))[static_cast<size_t>(c.type)];
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0]->refused, nul);
            // A refused action binds nothing; the same action without the NUL binds one record.
            EXPECT_EQ(actions.xmlInfosToAction[static_cast<size_t>(c.type)].size(), nul ? 0u : 1u);
        }
    }
}

TEST_F(ResolutionTest, OnlyGlobalActionsBindNothing) {
    // Actions that name no record are filed in no table, so every per-type map stays empty.
    resolve(R"({"g": [{"action": "fixProductionRef"}, {"action": "unMergeClipsAll"}]})");
    for (int type = 0; type < kActionTypeCount; ++type)
        EXPECT_TRUE(actions.xmlInfosToAction[static_cast<size_t>(type)].empty());
}

}  // namespace
