/*
 * Tests readJSONReplaceAndFixActions. The root is an object whose members are groups, each an
 * array of action objects; each list action is stored in its group under a list indexed by its
 * type, while global actions only set flags. The tests write JSON text into a scratch folder, read
 * it into a fresh container and check several things: the stored records and their normalised
 * members, the error message for each missing or mistyped required member, the refusal of invalid
 * texts, the read limits and the lines written to the log. ActionShape lists a valid object of
 * each list action and is reused by several tests.
 */
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

// Messages then go on "<group> Object at index <i> and key : <key> : <reason>", where i counts
// groups in the root, not elements in the group: a bad second element of the third group gives
// index 2.
constexpr const char* kKeyError = "Error Reading Json : At main action ";

class ActionsReadTest : public ::testing::Test {
protected:
    QvResult read(const std::string& json) {
        return readJSONReplaceAndFixActions(scratch.write("a.json", json), actions);
    }
    // Returns the list a group holds for one type index.
    const ActionList& list(const std::string& group, int type) {
        std::shared_ptr<GroupActionLists>* lists = actions.keyToActionLists.find(group);
        EXPECT_NE(lists, nullptr) << group;
        return *(**lists)[static_cast<size_t>(type)];
    }
    // Expects exactly one record in that list and casts it to the type the reader stores there.
    template <typename Record>
    const Record& only(const std::string& group, int type) {
        const ActionList& actionsOfType = list(group, type);
        EXPECT_EQ(actionsOfType.size(), 1u);
        return static_cast<const Record&>(*actionsOfType.at(0));
    }

    ScratchFolder scratch{"wf_rewrite_"};
    ReplaceAndFixActions actions;
};

// One action object per name with every member valid, members in reading order.
struct ActionShape {
    const char* action;
    // Values are raw JSON text, so strings carry their own quotes; wrongTypeFor tells a string
    // from a number or bool by that first character.
    std::vector<std::pair<std::string, std::string>> members;  // key, JSON text
    // Keys whose absence or wrong type fails the whole read; setInOutPoints is a member of the
    // setTrackItemInfos shape but is not among its required keys.
    std::vector<std::string> required;
};

const std::vector<ActionShape>& actionShapes() {
    static const std::vector<ActionShape> shapes = {
        {"replaceMediaPath",
         {{"input_file", "\"C:\\\\a.mov\""},
          {"projectItemID", "\"p\""},
          {"output_file", "\"D:/b.mov\""},
          {"isFileProjectItem", "false"}},
         {"input_file", "projectItemID", "output_file", "isFileProjectItem"}},
        {"fixSubclip", {{"input_file", "\"a\""}, {"projectItemID", "\"p\""}}, {"input_file", "projectItemID"}},
        {"fixHardSubclip",
         {{"input_file", "\"a\""},
          {"projectItemID", "\"p\""},
          {"subclipInPointTicks", "1"},
          {"subclipOutPointTicks", "2"}},
         {"input_file", "projectItemID", "subclipInPointTicks", "subclipOutPointTicks"}},
        {"fixKeyFrames_projectItem", {{"itemID", "\"p\""}, {"ticksShift", "1.5"}}, {"itemID", "ticksShift"}},
        {"fixKeyFrames_trackItem", {{"itemID", "\"t\""}, {"ticksShift", "2"}}, {"itemID", "ticksShift"}},
        {"fixMarkers_projectItem",
         {{"input_file", "\"a\""}, {"itemID", "\"p\""}, {"ticksShift", "3"}},
         {"input_file", "itemID", "ticksShift"}},
        {"fixHoldFrame_trackItem",
         {{"input_file", "\"a\""}, {"itemID", "\"t\""}, {"newHoldFrame", "4.25"}},
         {"input_file", "itemID", "newHoldFrame"}},
        {"unMergeClips", {{"itemID", "\"p\""}}, {"itemID"}},
        {"restoreAudioChannelGroups_projectItem",
         {{"itemID", "\"p\""}, {"groups", "[{\"type\": 1, \"channels\": [0, 1]}]"}},
         {"itemID", "groups"}},
        {"setTrackItemInfos",
         {{"itemID", "\"t\""}, {"setInOutPoints", "true"}, {"trackItemInPoint", "5"}, {"trackItemOutPoint", "6"}},
         {"itemID", "trackItemInPoint", "trackItemOutPoint"}},
        {"setSeqTrackOrder", {{"sequenceID", "\"s\""}}, {"sequenceID"}},
        {"removeSequenceTrack", {{"sequenceID", "\"s\""}}, {"sequenceID"}},
    };
    return shapes;
}

std::string objectText(const char* action, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = std::string("{\"action\": \"") + action + "\"";
    for (const auto& [key, value] : members)
        text += ", \"" + key + "\": " + value;
    return text + "}";
}

// A wrong type for a member: a text where a number or bool is read, else a number.
std::string wrongTypeFor(const std::string& validValue) { return validValue.front() == '"' ? "12" : "\"x\""; }

// Each required key of each shape is tried twice, left out and given a wrong type; the empty first
// group makes the expected message say index 1 for the second group.
TEST_F(ActionsReadTest, EveryRequiredMemberMissingOrMistypedEndsWithItsKeyError) {
    for (const ActionShape& shape : actionShapes()) {
        for (const std::string& key : shape.required) {
            for (bool missing : {true, false}) {
                std::vector<std::pair<std::string, std::string>> members;
                for (const auto& member : shape.members) {
                    if (member.first != key)
                        members.push_back(member);
                    else if (!missing)
                        members.emplace_back(key, wrongTypeFor(member.second));
                }
                SCOPED_TRACE(std::string(shape.action) + " " + key + (missing ? " missing" : " mistyped"));
                ReplaceAndFixActions fresh;
                const std::string json = "{\"first\": [], \"B\": [" + objectText(shape.action, members) + "]}";
                QvResult result = readJSONReplaceAndFixActions(scratch.write("a.json", json), fresh);
                EXPECT_TRUE(result.error);
                EXPECT_EQ(result.messageText(), std::string(kKeyError) + "B Object at index 1 and key : " + key +
                                                    " : " + (missing ? "Key not found in Object" : "Error Syntax"));
            }
        }
    }
}

TEST_F(ActionsReadTest, EveryActionWithItsMembersIsStoredUnderItsTypeAndKind) {
    // Both arrays follow shape order: the second shape, fixSubclip, lands in list 4 with kind 0.
    const int expectedKinds[] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 3, 3};  // by shape order
    const int expectedTypes[] = {0, 4, 5, 2, 3, 1, 6, 7, 11, 8, 9, 10};
    std::string json = "{\"g\": [";
    for (size_t i = 0; i < actionShapes().size(); ++i)
        json += (i ? ", " : "") + objectText(actionShapes()[i].action, actionShapes()[i].members);
    json += "]}";
    ASSERT_FALSE(read(json).error);
    for (size_t i = 0; i < actionShapes().size(); ++i) {
        SCOPED_TRACE(actionShapes()[i].action);
        const ActionList& stored = list("g", expectedTypes[i]);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]->type, expectedTypes[i]);
        EXPECT_EQ(stored[0]->kind, expectedKinds[i]);
        EXPECT_EQ(stored[0]->groupKey, "g");
        // Each read record starts without success and sets the bit of its type in hasActionType.
        EXPECT_FALSE(stored[0]->success);
        EXPECT_TRUE(actions.hasActionType.test(static_cast<size_t>(expectedTypes[i])));
    }
    const auto& replace = only<ReplaceAction>("g", kReplaceMediaPath);
    // The file's C:\a.mov is stored with a forward slash; output_file was already in that form.
    EXPECT_EQ(replace.input_file, "C:/a.mov");
    EXPECT_EQ(replace.output_file, "D:/b.mov");
    EXPECT_EQ(replace.itemID, "p");
    EXPECT_EQ(only<HardSubClipFixAction>("g", kFixHardSubclip).subclipOutPointTicks, 2);
    EXPECT_EQ(only<KeyframesFixAction>("g", kFixKeyFramesProjectItem).ticksShift, 1.5);
    // Without a compoundKeyframes member the flag stays false, as hasOriginalInPoint does below
    // without originalInPoint.
    EXPECT_FALSE(only<KeyframesFixAction>("g", kFixKeyFramesProjectItem).hasCompoundKeyframes);
    EXPECT_EQ(only<HoldFrameFixAction>("g", kFixHoldFrameTrackItem).newHoldFrame, 4.25);
    EXPECT_EQ(only<SetSeqTrackOrderAction>("g", kSetSeqTrackOrder).itemID, "s");
    const auto& setInfos = only<SetTrackItemInfosAction>("g", kSetTrackItemInfos);
    EXPECT_TRUE(setInfos.setInOutPoints);
    EXPECT_EQ(setInfos.trackItemInPoint, 5);
    EXPECT_FALSE(setInfos.hasOriginalInPoint);
    EXPECT_TRUE(actions.globalFlags.none());
}

TEST_F(ActionsReadTest, MemberDetails) {
    ASSERT_FALSE(read(R"({"g": [
        {"action": "replaceMediaPath", "input_file": "\\\\?\\C:\\x\\.\\y\\..\\a&amp;b.mov", "projectItemID": "noProjectItem",
         "output_file": "/m/./n/o.mov", "isFileProjectItem": true},
        {"action": "fixKeyFrames_trackItem", "itemID": "t", "ticksShift": -7, "compoundKeyframes": ["a:1", "b:2"]},
        {"action": "fixKeyFrames_projectItem", "itemID": "p", "ticksShift": 0, "compoundKeyframes": ["a:1", 3, "c"]},
        {"action": "setTrackItemInfos", "itemID": "t", "setInOutPoints": false, "trackItemInPoint": "bad",
         "originalInPoint": 4, "setAdjustmentLayer": true, "audioGain": "1.5"},
        {"action": "setTrackItemInfos", "itemID": "u", "setInOutPoints": true, "trackItemInPoint": 1,
         "trackItemOutPoint": 2, "originalInPoint": 9, "compoundKeyframes": []},
        {"action": "fixHardSubclip", "input_file": "a", "projectItemID": "p", "subclipInPointTicks": 100,
         "subclipOutPointTicks": -1}
    ]})")
                     .error);
    const auto& replace = only<ReplaceAction>("g", kReplaceMediaPath);
    // The projectItemID "noProjectItem" sets the record's kind to kKindNoProjectItem.
    EXPECT_EQ(replace.kind, kKindNoProjectItem);
    EXPECT_TRUE(replace.isFileProjectItem);
    // From the file's \\?\C:\x\.\y\..\a&amp;b.mov the reader drops the leading \\?\, resolves "."
    // and "..", decodes "&amp;" and turns backslashes into slashes.
    EXPECT_EQ(replace.input_file, "C:/x/a&b.mov");
    EXPECT_EQ(replace.output_file, "/m/n/o.mov");

    const auto& track = only<KeyframesFixAction>("g", kFixKeyFramesTrackItem);
    EXPECT_TRUE(track.hasCompoundKeyframes);
    EXPECT_EQ(track.compoundKeyframes, (std::vector<qvUtf8String>{"a:1", "b:2"}));
    EXPECT_EQ(track.ticksShift, -7);
    const auto& project = only<KeyframesFixAction>("g", kFixKeyFramesProjectItem);
    // A non-text element ends the array's reading: from ["a:1", 3, "c"] only "a:1" is kept, and
    // the flag stays false.
    EXPECT_FALSE(project.hasCompoundKeyframes);
    EXPECT_EQ(project.compoundKeyframes, (std::vector<qvUtf8String>{"a:1"}));

    const ActionList& infos = list("g", kSetTrackItemInfos);
    ASSERT_EQ(infos.size(), 2u);
    const auto& withoutPoints = static_cast<const SetTrackItemInfosAction&>(*infos[0]);
    EXPECT_FALSE(withoutPoints.setInOutPoints);
    // With setInOutPoints false the points are not read, so the text "bad" is accepted and
    // originalInPoint 4 is not taken.
    EXPECT_FALSE(withoutPoints.hasOriginalInPoint);
    EXPECT_EQ(withoutPoints.originalInPoint, 0);
    EXPECT_TRUE(withoutPoints.setAdjustmentLayer);
    EXPECT_EQ(withoutPoints.audioGain, "1.5");
    const auto& withPoints = static_cast<const SetTrackItemInfosAction&>(*infos[1]);
    EXPECT_TRUE(withPoints.hasOriginalInPoint);
    EXPECT_EQ(withPoints.originalInPoint, 9);
    // An empty compoundKeyframes array still counts as present.
    EXPECT_TRUE(withPoints.hasCompoundKeyframes);
    // An in point above the out point, and a negative out point, are stored as given.
    EXPECT_EQ(only<HardSubClipFixAction>("g", kFixHardSubclip).subclipInPointTicks, 100);
}

TEST_F(ActionsReadTest, IntegerMembersRefuseNumbersWrittenWithAFraction) {
    // 100.0 is refused for an integer member though its value is whole.
    QvResult result = read(R"({"g": [{"action": "fixHardSubclip", "input_file": "a", "projectItemID": "p",
        "subclipInPointTicks": 100.0, "subclipOutPointTicks": 1}]})");
    EXPECT_EQ(result.messageText(),
              std::string(kKeyError) + "g Object at index 0 and key : subclipInPointTicks : Error Syntax");
}

TEST_F(ActionsReadTest, MarkerShiftIsRoundedHalfAwayFromZeroWithOneWarnLine) {
    RewriteLog log;
    struct Case {
        const char* shift;
        double stored;
        bool warned;
    };
    // 2.4 rounds to 2 and still warns, since only whole values pass quietly; "1e3" is whole and
    // stored as 1000.
    const Case cases[] = {{"1.5", 2, true},  {"2.5", 3, true},  {"-2.5", -3, true},  {"2.4", 2, true},
                          {"10", 10, false}, {"-4", -4, false}, {"1e3", 1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        ReplaceAndFixActions fresh;
        const std::string json =
            std::string(R"({"g": [{"action": "fixMarkers_projectItem", "input_file": "C:\\M\\a.mov", )") +
            R"("itemID": "p", "ticksShift": )" + c.shift + "}]}";
        ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", json), fresh).error);
        const ActionList& stored = *(**fresh.keyToActionLists.find("g"))[kFixMarkersProjectItem];
        const auto& marker = static_cast<const MarkersFixAction&>(*stored.at(0));
        EXPECT_EQ(marker.ticksShift, c.stored);
        EXPECT_EQ(marker.input_file, "C:/M/a.mov");
        std::vector<std::string> warnings = log.take("|WARN|");
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            // The file as the panel wrote it, before normalisation.
            const std::string expected =
                "Input Ticks for fixMarkers_projectItem is not rounded - We have to round it otherwise project will "
                "be broken For file : C:\\M\\a.mov";
            EXPECT_NE(warnings[0].find(expected), std::string::npos) << warnings[0];
        }
    }
}

TEST_F(ActionsReadTest, ChannelGroupsAndCounts) {
    ASSERT_FALSE(read(R"({"g": [
        {"action": "restoreAudioChannelGroups_projectItem", "itemID": "a",
         "groups": [{"type": 2, "channels": [0, 1, 0, 2, 1]}, {"type": -7, "channels": [-3, 1]}],
         "sourceClipChannelCounts": [2, 6]},
        {"action": "restoreAudioChannelGroups_projectItem", "itemID": "b", "groups": [],
         "sourceClipChannelCounts": [2, 0, 2]},
        {"action": "restoreAudioChannelGroups_projectItem", "itemID": "c", "groups": [],
         "sourceClipChannelCounts": [2, "x"]}
    ]})")
                     .error);
    const ActionList& stored = list("g", kRestoreAudioChannelGroups);
    ASSERT_EQ(stored.size(), 3u);
    const auto& first = static_cast<const RestoreAudioChannelGroupsAction&>(*stored[0]);
    ASSERT_EQ(first.groups.size(), 2u);
    EXPECT_EQ(first.groups[0].type, 2);
    using Pairs = std::vector<std::pair<int64_t, int64_t>>;
    // Channels are read as pairs: [0, 1, 0, 2, 1] gives (0,1) and (0,2), and the odd trailing 1 is
    // dropped.
    EXPECT_EQ(first.groups[0].channels, (Pairs{{0, 1}, {0, 2}}));
    // A type of -7 is stored as -1, and the channel -3 as -1 too.
    EXPECT_EQ(first.groups[1].type, -1);
    EXPECT_EQ(first.groups[1].channels, (Pairs{{-1, 1}}));
    EXPECT_EQ(first.sourceClipChannelCounts, (std::vector<int64_t>{2, 6}));
    // A zero count, or a count that is not a number, leaves the whole list of counts empty.
    EXPECT_TRUE(static_cast<const RestoreAudioChannelGroupsAction&>(*stored[1]).sourceClipChannelCounts.empty());
    EXPECT_TRUE(static_cast<const RestoreAudioChannelGroupsAction&>(*stored[2]).sourceClipChannelCounts.empty());
}

TEST_F(ActionsReadTest, ChannelGroupErrors) {
    struct Case {
        const char* groups;
        const char* key;
        const char* reason;
    };
    // Errors inside groups name a compound key: "groups (object)" for an element that is not an
    // object, "groups type" or "groups channels" for its members.
    const Case cases[] = {
        {"5", "groups", "Error Syntax"},
        {"[3]", "groups (object)", "Error Syntax"},
        {"[{\"channels\": []}]", "groups type", "Key not found in Object"},
        {"[{\"type\": 1.5, \"channels\": []}]", "groups type", "Error Syntax"},
        {"[{\"type\": 1}]", "groups channels", "Key not found in Object"},
        {"[{\"type\": 1, \"channels\": [1, \"a\"]}]", "groups channels", "Error Syntax"},
        {"[{\"type\": 1, \"channels\": {}}]", "groups channels", "Error Syntax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.groups);
        ReplaceAndFixActions fresh;
        const std::string json = std::string(R"({"g": [{"action": "restoreAudioChannelGroups_projectItem", )") +
                                 R"("itemID": "a", "groups": )" + c.groups + "}]}";
        QvResult result = readJSONReplaceAndFixActions(scratch.write("a.json", json), fresh);
        EXPECT_EQ(result.messageText(),
                  std::string(kKeyError) + "g Object at index 0 and key : " + c.key + " : " + c.reason);
    }
}

TEST_F(ActionsReadTest, TrackArrays) {
    std::string many;
    for (int i = 0; i < 150; ++i)
        many += (i ? "," : "") + std::to_string(i);
    ASSERT_FALSE(read(R"({"g": [
        {"action": "removeSequenceTrack", "sequenceID": "s", "videoTrackIndices": [)" +
                      many +
                      R"(], "audioTrackIndices": ["a", -1, 65537]},
        {"action": "setSeqTrackOrder", "sequenceID": "s", "videoTrack_fromOldIndexToNew": ["a", 2, 1.5],
         "audioTrack_fromOldIndexToNew": {"not": "an array"}}
    ]})")
                     .error);
    const auto& removal = only<RemoveSequenceTrackAction>("g", kRemoveSequenceTrack);
    // Only the first 100 of the 150 video indices are kept.
    ASSERT_EQ(removal.videoTrackIndices.size(), 100u);
    EXPECT_EQ(removal.videoTrackIndices.back(), 99);
    // A text and -1 both become 65535, and 65537 becomes 1, which is 65537 less 65536.
    EXPECT_EQ(removal.audioTrackIndices, (std::vector<uint16_t>{65535, 65535, 1}));
    const auto& order = only<SetSeqTrackOrderAction>("g", kSetSeqTrackOrder);
    // A text and a fraction both become -1 and the whole number stays.
    EXPECT_EQ(order.videoTrack_fromOldIndexToNew, (std::vector<int32_t>{-1, 2, -1}));
    // A member that is not an array counts as absent.
    EXPECT_TRUE(order.audioTrack_fromOldIndexToNew.empty());
}

TEST_F(ActionsReadTest, SkippedElementsGlobalActionsAndRepeatedGroups) {
    ASSERT_FALSE(read(R"({"A": [{"action": "unMergeClips", "itemID": "1"}, {"action": "UnMergeClips", "itemID": "x"},
                                {"itemID": "y"}, {"action": 5}, {"action": "fixProductionRef"}],
                          "G": [{"action": "removeMediaHistory"}, {"action": "unMergeClipsAll"}],
                          "A": [{"action": "unMergeClips", "itemID": "2"}]})")
                     .error);
    const ActionList& unmerges = list("A", kUnMergeClips);
    // Action names are matched exactly: "UnMergeClips", an element without "action" and a numeric
    // action are skipped without error, and the repeated group "A" adds to the first.
    ASSERT_EQ(unmerges.size(), 2u);
    EXPECT_EQ(unmerges[0]->itemID, "1");
    EXPECT_EQ(unmerges[1]->itemID, "2");
    // All three global flags are set: one from fixProductionRef in group A and two from group G.
    EXPECT_EQ(actions.globalFlags.to_ulong(), 0b111u);
    // A group holding only global actions still exists, with 12 empty lists.
    for (int type = 0; type < kActionTypeCount; ++type)
        EXPECT_TRUE(list("G", type).empty());
    EXPECT_EQ(actions.keyToActionLists.size(), 2u);
    EXPECT_EQ(actions.keyToActionLists.begin()->first, "A");
    // Only the unMergeClips bit, as no other list action was read.
    EXPECT_EQ(actions.hasActionType.to_ulong(), 1u << kUnMergeClips);
    for (const PrProjActionPtr& global : *actions.globalActions)
        EXPECT_FALSE(global->success);
}

// A text that is not valid (a NUL, bytes that are not UTF-8) never stands for the text before its
// NUL nor reaches the project: each text of each action ("audioGain" too) refuses its action,
// which keeps the text shown as the file spelled it, to be reported without success; one ERR line
// says why. An "action" that is not valid names none: its element is skipped.
TEST_F(ActionsReadTest, TextsThatAreNotValidRefuseTheirAction) {
    RewriteLog log;
    const struct {
        const char* json;  // after the text's first letter, in its quotes
        const char* shown;
        const char* reason;
    } forms[] = {{"\\u0000other", R"(\u0000other)", "holds a control character"},
                 {"\xff", R"(\xff)", "is not valid UTF-8"},
                 {"\\udc00", R"(\udc00)", "is not valid UTF-8"},
                 {"\xc0\xaf", R"(\xc0\xaf)", "is not valid UTF-8"}};
    std::vector<ActionShape> shapes = actionShapes();
    shapes.push_back({"setTrackItemInfos", {{"itemID", "\"t\""}, {"audioGain", "\"0.5\""}}, {}});
    for (const ActionShape& shape : shapes) {
        for (const auto& [key, value] : shape.members) {
            if (value.front() != '"') continue;
            for (const auto& form : forms) {
                SCOPED_TRACE(std::string(shape.action) + " " + key + " " + form.shown);
                std::vector<std::pair<std::string, std::string>> members = shape.members;
                for (auto& member : members)
                    if (member.first == key) member.second = value.substr(0, 2) + form.json + "\"";
                ReplaceAndFixActions fresh;
                const std::string json = R"({"g": [)" + objectText(shape.action, members) + "]}";
                ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", json), fresh).error);
                std::vector<PrProjActionPtr> stored;
                for (const auto& typeList : **fresh.keyToActionLists.find("g"))
                    stored.insert(stored.end(), typeList->begin(), typeList->end());
                ASSERT_EQ(stored.size(), 1u);
                // The record is still stored, marked refused, and the read as a whole succeeds.
                EXPECT_TRUE(stored[0]->refused);
                const std::vector<std::string> errors = log.take("|ERR|");
                ASSERT_EQ(errors.size(), 1u);
                const std::string shown = value.substr(1, 1) + form.shown;
                EXPECT_TRUE(errors[0].ends_with(std::string("Impossible to apply ") + shape.action + " - " + key + " " +
                                                form.reason + " : " + shown))
                    << errors[0];
                // itemID keeps the file's spelling in the shown form, so the refused action can
                // still be reported by its ID.
                if (key == "itemID") {
                    EXPECT_EQ(stored[0]->itemID, shown);
                }
            }
        }
    }
    // An invalid "action" text names no action, so both elements are skipped, every list stays
    // empty and the read succeeds.
    ASSERT_FALSE(read("{\"g\": [{\"action\": \"setTrackItemInfos\\u0000x\", \"itemID\": \"t\"}, "
                      "{\"action\": \"unMergeClips\xff\", \"itemID\": \"p\"}]}")
                     .error);
    for (int type = 0; type < kActionTypeCount; ++type)
        EXPECT_TRUE(list("g", type).empty());
}

TEST_F(ActionsReadTest, EmptyRootLeavesTheContainerEmpty) {
    ASSERT_FALSE(read("{}").error);
    // An empty root leaves the container empty, while a single group with no actions makes it
    // non-empty.
    EXPECT_TRUE(actions.isEmpty());
    ReplaceAndFixActions emptyGroup;
    ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("b.json", R"({"g": []})"), emptyGroup).error);
    EXPECT_FALSE(emptyGroup.isEmpty());
}

// File-level errors carry no group part, while an element that is not an object fails with the
// group prefix and its own key text.
TEST_F(ActionsReadTest, FileAndStructureErrors) {
    struct Case {
        const char* json;  // nullptr: no file
        std::string message;
    };
    const Case cases[] = {
        {nullptr, "Error Reading Json : Not Found"},
        {"{not json", "Error Reading Json : Error JSON Syntax"},
        {"[]", "Error Reading Json : Json should be an Array"},
        {R"({"a": [], "b": {"action": "fixProductionRef"}, "c": []})",
         "Error Reading Json : Element in Object is not Array"},
        {R"({"a": [], "b": [{"action": "fixProductionRef"}, 7]})",
         std::string(kKeyError) +
             "b Object at index 1 and key : Impossible to get Object in Action Array : Error Syntax"},
        // The third group, named clips, one of whose elements lacks itemID.
        {R"({"a": [], "b": [], "clips": [{"action": "unMergeClips", "itemID": "1"}, {"action": "unMergeClips"}]})",
         std::string(kKeyError) + "clips Object at index 2 and key : itemID : Key not found in Object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ReplaceAndFixActions fresh;
        const std::string path = c.json ? scratch.write("e.json", c.json) : scratch.path("missing.json");
        QvResult result = readJSONReplaceAndFixActions(path, fresh);
        EXPECT_TRUE(result.error);
        EXPECT_EQ(result.messageText(), c.message);
    }
}

// Builds an array of count unMergeClips objects with item IDs from 0 upward, then appends last as
// raw text.
std::string manyActions(int count, const std::string& last) {
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::string(R"({"action": "unMergeClips", "itemID": ")") + std::to_string(i) + "\"}";
    return text + last + "]";
}

TEST_F(ActionsReadTest, GroupLimitStopsAtTenThousandElementsAndLogsOnce) {
    RewriteLog log;
    // Exactly 10000 elements are all stored, yet the limit's ERR line is still written once.
    ASSERT_FALSE(read("{\"exact\": " + manyActions(10000, "") + "}").error);
    EXPECT_EQ(list("exact", kUnMergeClips).size(), 10000u);
    std::vector<std::string> lines = log.take("MAX_ACTION_PER_KEY");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("|ERR|"), std::string::npos);
    EXPECT_NE(lines[0].find("Error index2 10000 >= MAX_ACTION_PER_KEY 10000"), std::string::npos);

    // The 10001st element is not read, even malformed; the next group is.
    ReplaceAndFixActions fresh;
    const std::string json =
        "{\"over\": " + manyActions(10000, ", 7") + R"(, "next": [{"action": "unMergeClipsAll"}]})";
    ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("b.json", json), fresh).error);
    EXPECT_EQ((**fresh.keyToActionLists.find("over"))[kUnMergeClips]->size(), 10000u);
    EXPECT_TRUE(fresh.globalFlags.test(kUnMergeClipsAll));
    EXPECT_EQ(log.take("MAX_ACTION_PER_KEY").size(), 1u);
}

// The log's function column names the reader on each of its lines, whichever step wrote it.
TEST_F(ActionsReadTest, EveryLineTheReaderLogsNamesIt) {
    RewriteLog log;
    const struct {
        const char* what;
        std::string json;
    } cases[] = {
        {"a marker shift that is not whole",
         oneGroup(R"({"action": "fixMarkers_projectItem", "input_file": "a", "itemID": "p", "ticksShift": 1.5})")},
        {"a text that is not valid", oneGroup(R"({"action": "unMergeClips", "itemID": "p\u0000"})")},
        {"a group past its limit", "{\"g\": " + manyActions(10000, "") + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplaceAndFixActions fresh;
        ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", c.json), fresh).error);
        const std::vector<std::string> lines = log.take("");
        // Exactly one line per case, so take("") sees only the line of that step.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("| readJSONReplaceAndFixActions|"), std::string::npos) << lines[0];
    }
}

TEST_F(ActionsReadTest, AtMostTenThousandGroupsAndAThousandChannelGroupsAreRead) {
    std::string json = "{";
    for (int g = 0; g < 10000; ++g)
        json += "\"g" + std::to_string(g) + "\": [],";
    json += "\"late\": 5}";  // beyond the limit: never looked at
    // No error although "late" is not an array, and only the first 10000 groups are kept.
    ASSERT_FALSE(read(json).error);
    EXPECT_EQ(actions.keyToActionLists.size(), 10000u);

    std::string groups;
    for (int i = 0; i < 1001; ++i)
        groups += (i ? "," : "") + std::string(i == 1000 ? "7" : R"({"type": 1, "channels": []})");
    ReplaceAndFixActions fresh;
    const std::string channels =
        R"({"g": [{"action": "restoreAudioChannelGroups_projectItem", "itemID": "a", "groups": [)" + groups + "]}]}";
    ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("c.json", channels), fresh).error);
    const auto& restore =
        static_cast<const RestoreAudioChannelGroupsAction&>(*(**fresh.keyToActionLists.find("g"))[11]->at(0));
    EXPECT_EQ(restore.groups.size(), 1000u);
}

}  // namespace
