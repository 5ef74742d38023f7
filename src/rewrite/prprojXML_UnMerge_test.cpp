#include "rewrite/prprojXML_UnMerge.h"

#include <gtest/gtest.h>

#include <string>

#include "rewrite/prprojXML_ReplaceMediaAndFix.h"
#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

// Two merged clips, the first with a video and an audio component (one named "N", one with an
// escaped original name, channel serializers holding the -1 value in either index), the second
// with a component without original name; and a plain sequence that must not change.
std::string fixture(const std::string& name) {
    return readWholeFile(std::string(WF_SOURCE_DIR) + "/tests/fixtures/rewrite/" + name);
}

struct UnMergeRun {
    std::string xml;
    std::string results;
    bool bit7 = false;
};

UnMergeRun unmerge(const std::string& actionsJson, const std::string& xml) {
    ScratchFolder scratch{"wf_rewrite_"};
    ReplaceAndFixActions actions;
    const std::string corrected = runRewrite(scratch, actions, actionsJson, xml);
    EXPECT_FALSE(writeJSONReplaceAndFixActions(scratch.path("r.json"), actions).error);
    return {corrected, readWholeFile(scratch.path("r.json")), actions.hasActionType.test(kUnMergeClips)};
}

TEST(UnMerge, GoldenOutputsOfOneMergedClipAndOfAll) {
    RewriteLog log;
    const std::string input = fixture("merged_clips.xml");
    struct Case {
        const char* golden;
        std::string actions;
    };
    const Case cases[] = {
        {"merged_clips.unMergeClips", R"({"g": [{"action": "unMergeClips", "itemID": "merged-item"}]})"},
        {"merged_clips.unMergeClipsAll", R"({"g": [{"action": "unMergeClipsAll"}]})"},
        // The production references of the master clips go too, unmerged or not.
        {"merged_clips.unMergeClipsAll_fixProductionRef",
         R"({"g": [{"action": "unMergeClipsAll"}, {"action": "fixProductionRef"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        const UnMergeRun run = unmerge(c.actions, input);
        EXPECT_EQ(run.xml, fixture(std::string(c.golden) + ".xml"));
        EXPECT_EQ(run.results, fixture(std::string(c.golden) + ".results.json"));
    }
    EXPECT_TRUE(log.take("Impossible to Set").empty());
}

TEST(UnMerge, AllOnAProjectWithoutMergedClips) {
    const std::string input = fixture("merged_clips.xml");
    // The plain part only: from the plain item to the end.
    const std::string plain = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n" +
                              input.substr(input.find("\t<ClipProjectItem ObjectUID=\"plain-item\""));
    const UnMergeRun run = unmerge(R"({"g": [{"action": "unMergeClipsAll"}]})", plain);
    EXPECT_EQ(run.xml, plain);
    EXPECT_FALSE(run.bit7);
    EXPECT_NE(run.results.find("\"action\": \"unMergeClipsAll\",\n            \"success\": true"), std::string::npos)
        << run.results;
    EXPECT_EQ(run.results.find("individualActions"), std::string::npos);
}

TEST(UnMerge, TwoActionsOnOneMergedClipTheLaterOwnsItsElements) {
    const UnMergeRun run = unmerge(R"({"g": [{"action": "unMergeClips", "itemID": "merged-item"},
                                              {"action": "unMergeClips", "itemID": "merged-item"}]})",
                                   fixture("merged_clips.xml"));
    EXPECT_EQ(run.xml, fixture("merged_clips.unMergeClips.xml"));
    const size_t first = run.results.find("\"success\": false");
    ASSERT_NE(first, std::string::npos) << run.results;
    EXPECT_NE(run.results.find("\"success\": true", first), std::string::npos) << run.results;
}

}  // namespace
