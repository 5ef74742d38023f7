/*
 * Tests the results writer end to end. Each test reads an actions JSON into a ReplaceAndFixActions
 * through the reader, may append or edit records, writes the results file into a scratch folder
 * and checks it either as parsed JSON or as exact text. The parsed checks compare the member names
 * of each result object in order, the report order of lists, the backslash form of paths and the
 * values the reader normalised. The text checks pin group order, the place of the "global" member
 * and what an empty container writes. A last test checks the fixed message when the file cannot be
 * written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/JsonDocument.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"
#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

// Every action of the table in one group, in an order unlike the report order, then the results.
class ResultsTest : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, so a read error still goes on to write and return whatever the
    // container holds.
    std::string readActionsAndWrite(const std::string& json) {
        EXPECT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", json), actions).error);
        return writeResults();
    }
    // Writes to the same scratch path on each call and returns the file's whole text.
    std::string writeResults() {
        const std::string path = scratch.path("r.json");
        EXPECT_FALSE(writeJSONReplaceAndFixActions(path, actions).error);
        return readWholeFile(path);
    }
    // The member names of every result object of a group, in order, each object as "a,b,c".
    static std::vector<std::string> memberNames(const JsonValue& results) {
        std::vector<std::string> names;
        for (const JsonValue& result : results.GetArray()) {
            std::string joined;
            for (const auto& member : result.GetObject())
                joined += (joined.empty() ? "" : ",") + std::string(member.name.GetString());
            names.push_back(joined);
        }
        return names;
    }

    ScratchFolder scratch{"wf_rewrite_"};
    ReplaceAndFixActions actions;
};

// One action of each list, listed in the reverse of the report order so the check proves the
// writer sorts by table, plus a second setTrackItemInfos without points and one global action;
// paths mix slash forms.
const char* kEveryAction = R"({"g": [
    {"action": "removeSequenceTrack", "sequenceID": "s10"},
    {"action": "setSeqTrackOrder", "sequenceID": "s9"},
    {"action": "setTrackItemInfos", "itemID": "t8", "setInOutPoints": true, "trackItemInPoint": 1,
     "trackItemOutPoint": 2, "audioGain": "3.5"},
    {"action": "restoreAudioChannelGroups_projectItem", "itemID": "p11", "groups": [{"type": 1, "channels": []}]},
    {"action": "unMergeClips", "itemID": "p7"},
    {"action": "fixHoldFrame_trackItem", "input_file": "C:\\h.mov", "itemID": "t6", "newHoldFrame": 2.5},
    {"action": "fixMarkers_projectItem", "input_file": "/m/a.mov", "itemID": "p1", "ticksShift": 10.5},
    {"action": "fixKeyFrames_trackItem", "itemID": "t3", "ticksShift": 3},
    {"action": "fixKeyFrames_projectItem", "itemID": "p2", "ticksShift": 2},
    {"action": "fixHardSubclip", "input_file": "a/b", "projectItemID": "p5", "subclipInPointTicks": 5,
     "subclipOutPointTicks": 6},
    {"action": "fixSubclip", "input_file": "a\\c", "projectItemID": "p4"},
    {"action": "replaceMediaPath", "input_file": "C:\\in\\x.mov", "projectItemID": "p0",
     "output_file": "D:/out/x.mov", "isFileProjectItem": false},
    {"action": "setTrackItemInfos", "itemID": "t8b", "setInOutPoints": false},
    {"action": "fixProductionRef"}
]})";

TEST_F(ResultsTest, GroupReportsItsActionsByTypeInTheFixedOrderWithTheirMembers) {
    // The file must be read first so that group "g" and its lists exist before records are
    // appended.
    ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", kEveryAction), actions).error);
    // Derived keyframe actions (type 13) follow the read ones of their list.
    auto derived = std::make_shared<KeyframesFixAction>();
    derived->itemID = "p2";
    derived->ticksShift = -4;
    derived->success = true;
    (**actions.keyToActionLists.find("g"))[kFixKeyFramesProjectItem]->push_back(derived);
    auto derivedTrack = std::make_shared<KeyframesFixAction>();
    // No ticksShift or success is set here; only this object's member names and item ID are
    // checked.
    derivedTrack->itemID = "t3";
    (**actions.keyToActionLists.find("g"))[kFixKeyFramesTrackItem]->push_back(derivedTrack);
    (*actions.globalActions)[kFixProductionRef]->success = true;

    JsonDocument results;
    // Before writing, the results file does not exist, so whatever is read next was written by the
    // writer.
    ASSERT_TRUE(results.readFile(scratch.path("r.json")).is(QvErrorKind::NotFound));
    writeResults();
    ASSERT_FALSE(results.readFile(scratch.path("r.json")).error);
    const JsonValue& group = results.root()["g"];
    // Fifteen objects: the thirteen list actions of the file plus the two derived keyframe
    // records; the global fixProductionRef is not among them.
    const std::vector<std::string> expected = {
        "action,isFileProjectItem,projectItemID,input_file,output_file,success",
        "action,input_file,projectItemID,success",
        "action,input_file,subclipInPointTicks,subclipOutPointTicks,success",
        "action,itemID,ticksShift,success",
        "action,itemID,ticksShift,success",
        "action,itemID,ticksShift,success",
        "action,itemID,ticksShift,success",
        "action,input_file,itemID,ticksShift,success",
        "action,input_file,itemID,newHoldFrame,success",
        "action,itemID,success",
        "action,itemID,clipChannelsNumber,alreadyIdentical,success",
        "action,itemID,setInOutPoints,trackItemInPoint,trackItemOutPoint,setAdjustmentLayer,audioGain,success",
        "action,itemID,setAdjustmentLayer,success",
        "action,sequenceID,success",
        "action,sequenceID,success",
    };
    EXPECT_EQ(memberNames(group), expected);
    std::vector<std::string> names;
    std::vector<std::string> items;
    for (const JsonValue& result : group.GetArray()) {
        names.push_back(result["action"].GetString());
        for (const char* key : {"itemID", "projectItemID", "sequenceID"})
            if (result.HasMember(key)) items.push_back(result[key].GetString());
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"replaceMediaPath", "fixSubclip", "fixHardSubclip", "fixKeyFrames_projectItem",
                                        "fixKeyFrames_projectItem", "fixKeyFrames_trackItem", "fixKeyFrames_trackItem",
                                        "fixMarkers_projectItem", "fixHoldFrame_trackItem", "unMergeClip",
                                        "restoreAudioChannelGroups_projectItem", "setTrackItemInfos",
                                        "setTrackItemInfos", "setSeqTrackOrder", "removeSequenceTrack"}));
    // Fourteen IDs for fifteen objects, since fixHardSubclip writes no ID and its "p5" never
    // appears.
    EXPECT_EQ(items, (std::vector<std::string>{"p0", "p4", "p2", "p2", "t3", "t3", "p1", "t6", "p7", "p11", "t8", "t8b",
                                               "s9", "s10"}));
    // Paths in backslash form, whatever form they were read in.
    EXPECT_STREQ(group[0]["input_file"].GetString(), "C:\\in\\x.mov");
    // Read as "D:/out/x.mov", it comes out with backslashes.
    EXPECT_STREQ(group[0]["output_file"].GetString(), "D:\\out\\x.mov");
    EXPECT_STREQ(group[1]["input_file"].GetString(), "a\\c");
    EXPECT_STREQ(group[2]["input_file"].GetString(), "a\\b");
    EXPECT_STREQ(group[7]["input_file"].GetString(), "\\m\\a.mov");
    // The file gave 10.5; the reader rounds marker shifts half away from zero, so 11 is written.
    EXPECT_EQ(group[7]["ticksShift"].GetDouble(), 11.0);
    EXPECT_EQ(group[8]["newHoldFrame"].GetDouble(), 2.5);
    // group[4] is the derived record with success set; group[3] is the one read from the file,
    // whose success starts false.
    EXPECT_EQ(group[4]["ticksShift"].GetDouble(), -4.0);
    EXPECT_TRUE(group[4]["success"].GetBool());
    EXPECT_FALSE(group[3]["success"].GetBool());
    // One channel group in the file gives a count of 1.
    EXPECT_EQ(group[10]["clipChannelsNumber"].GetInt(), 1);
    EXPECT_EQ(group[11]["trackItemOutPoint"].GetInt64(), 2);
    EXPECT_STREQ(group[11]["audioGain"].GetString(), "3.5");
    // The global results come last.
    const auto last = results.root().MemberEnd() - 1;
    EXPECT_STREQ(last->name.GetString(), "global");
    // Two members: the group "g" and "global".
    EXPECT_EQ(results.root().MemberCount(), 2u);
    EXPECT_EQ(memberNames(last->value), std::vector<std::string>{"action,success"});
    EXPECT_TRUE(last->value[0]["success"].GetBool());
}

TEST_F(ResultsTest, GroupsKeepFileOrderAndAGroupNamedGlobalHasNoMemberOfItsOwn) {
    // Group "global" holds a list action that the writer drops and a global action that only sets
    // a flag; group "a" holds only a global action, so it writes an empty array.
    const std::string text = readActionsAndWrite(R"({"z": [], "global": [{"action": "removeMediaHistory"},
        {"action": "unMergeClips", "itemID": "u"}], "a": [{"action": "fixProductionRef"}], "m": []})");
    // The "global" array lists fixProductionRef before removeMediaHistory, by flag index, though
    // the file named them the other way round.
    EXPECT_EQ(text,
              "{\n"
              "    \"z\": [],\n"
              "    \"a\": [],\n"
              "    \"m\": [],\n"
              "    \"global\": [\n"
              "        {\n"
              "            \"action\": \"fixProductionRef\",\n"
              "            \"success\": false\n"
              "        },\n"
              "        {\n"
              "            \"action\": \"removeMediaHistory\",\n"
              "            \"success\": false\n"
              "        }\n"
              "    ]\n"
              "}");
}

TEST_F(ResultsTest, NoGlobalMemberWithoutAGlobalFlag) {
    // Without any flag no "global" member appears, and a container never read writes "{}".
    EXPECT_EQ(readActionsAndWrite(R"({"g": []})"), "{\n    \"g\": []\n}");
    ReplaceAndFixActions empty;
    const std::string path = scratch.path("empty.json");
    ASSERT_FALSE(writeJSONReplaceAndFixActions(path, empty).error);
    EXPECT_EQ(readWholeFile(path), "{}");
}

TEST_F(ResultsTest, UnwritableResultsFileIsAnError) {
    ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", R"({"g": []})"), actions).error);
    const std::string before = scratch.write("keep.json", "old");
    // A path inside a folder that does not exist and an empty path both fail with the same fixed
    // message.
    for (const std::string& path : {scratch.path("missing/r.json"), scratch.path("")}) {
        QvResult result = writeJSONReplaceAndFixActions(path, actions);
        EXPECT_TRUE(result.error);
        EXPECT_EQ(result.messageText(), "Impossible to write JSON Replace and Fix Results File");
    }
    // The failed writes leave another file in the folder as it was.
    EXPECT_EQ(readWholeFile(before), "old");
}

}  // namespace
