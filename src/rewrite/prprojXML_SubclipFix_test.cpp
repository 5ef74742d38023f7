/*
 * Tests the subclip fixes on a one-item project: item-a, whose master clip holds a video clip over
 * media source "sv" pointing at media-a. Each case writes the given boundary lines into the
 * source, runs one action, and compares the whole output with the same project built from the
 * expected lines. It also checks the success flag of the first action of the type.
 */
#include "rewrite/prprojXML_SubclipFix.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rewrite/rewriteProject_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

using namespace testProject;

// item-a -> master m-a -> video clip -> media source "sv" (with the boundary lines) -> media-a.
std::string project(const std::vector<std::string>& boundaryLines) {
    return document({clipItem("item-a", "m-a"), masterClip("m-a", {"cv"}), clip("VideoClip", "cv", "sv"),
                     mediaSource("VideoMediaSource", "sv", "media-a", boundaryLines),
                     mediaAt("media-a", "C:\\media\\a.mov")});
}

// The project stores the path with backslashes while the action uses forward slashes; with the
// defaults the source is found.
std::string soft(const std::string& item = "item-a", const std::string& path = "C:/media/a.mov") {
    return R"({"action": "fixSubclip", "projectItemID": ")" + item + R"(", "input_file": ")" + path + R"("})";
}

// in and out are raw JSON values; "-1" leaves that boundary as it is.
std::string hard(const std::string& in, const std::string& out, const std::string& path = "C:/media/a.mov") {
    return R"({"action": "fixHardSubclip", "projectItemID": "item-a", "input_file": ")" + path +
           R"(", "subclipInPointTicks": )" + in + R"(, "subclipOutPointTicks": )" + out + "}";
}

class SubclipTest : public ::testing::Test {
protected:
    std::string rewrite(const std::string& actionList, const std::string& xml) {
        return runRewrite(scratch, actions, oneGroup(actionList), xml);
    }
    // Flag of the first action of the given type from the latest rewrite.
    bool success(int type) { return successesOf(actions, type).at(0); }

    ScratchFolder scratch{"wf_rewrite_"};
    ReplaceAndFixActions actions;
};

// Example: hard("0","-1") on hardLines gives boundaries ("0","900","true"), since only the start
// is replaced. A hard action never touches soft boundaries, a soft action never touches hard ones,
// and boundaries that are both -1 are never touched.
TEST_F(SubclipTest, BoundariesFreedOrReset) {
    const auto softLines = boundaries("100", "900", "false");
    const auto hardLines = boundaries("100", "900", "true");
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::string action;
        int type;
        std::vector<std::string> expected;  // the boundary lines written
        bool success;
    } cases[] = {
        {"soft source freed", softLines, soft(), kFixSubclip, {}, true},
        {"hard source not freed", hardLines, soft(), kFixSubclip, hardLines, false},
        {"another media path", softLines, soft("item-a", "C:/media/b.mov"), kFixSubclip, softLines, false},
        {"another item", softLines, soft("item-b"), kFixSubclip, softLines, false},
        {"soft source not reset", softLines, hard("0", "-1"), kFixHardSubclip, softLines, false},
        {"hard source: start reset, end kept", hardLines, hard("0", "-1"), kFixHardSubclip,
         boundaries("0", "900", "true"), true},
        {"hard source: both reset", hardLines, hard("5", "7"), kFixHardSubclip, boundaries("5", "7", "true"), true},
        {"no BoundariesAreHard counts as hard", boundaries("100", "900", ""), hard("1", "2"), kFixHardSubclip,
         boundaries("1", "2", ""), true},
        {"no BoundariesAreHard is not freed", boundaries("100", "900", ""), soft(), kFixSubclip,
         boundaries("100", "900", ""), false},
        {"-1 boundaries are never freed", boundaries("-1", "-1", "false"), soft(), kFixSubclip,
         boundaries("-1", "-1", "false"), false},
        {"-1 boundaries are never reset", boundaries("-1", "-1", "true"), hard("1", "2"), kFixHardSubclip,
         boundaries("-1", "-1", "true"), false},
        {"no boundaries at all", {}, hard("1", "2"), kFixHardSubclip, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewrite(c.action, project(c.lines)), project(c.expected));
        EXPECT_EQ(success(c.type), c.success);
    }
}

// The source here is a sequence source, so any input_file matches; boundaries "3","4" become
// "8","4" because the out point is -1.
TEST_F(SubclipTest, SequenceSourcesAreChangedWhateverTheMedia) {
    const auto xml = [](const std::vector<std::string>& lines) {
        return document({clipItem("item-a", "m-a"), masterClip("m-a", {"cv"}), clip("VideoClip", "cv", "ss"),
                         sequenceSource("VideoSequenceSource", "ss", "seq", lines), sequence("seq", false, {})});
    };
    EXPECT_EQ(rewrite(soft("item-a", "Z:/anything"), xml(boundaries("3", "4", "false"))), xml({}));
    EXPECT_TRUE(success(kFixSubclip));
    EXPECT_EQ(rewrite(hard("8", "-1", "Z:/x"), xml(boundaries("3", "4", "true"))), xml(boundaries("8", "4", "true")));
    EXPECT_TRUE(success(kFixHardSubclip));
}

// The relink and the fix run in one list. The fix still finds the source through the old path and
// removes every boundary line, while the relink writes the new FilePath. Given the new path, the
// fix finds nothing.
TEST_F(SubclipTest, ComparedWithThePathBeforeARelinkOfTheSameRun) {
    const std::string relink =
        R"({"action": "replaceMediaPath", "projectItemID": "item-a", "input_file": "C:/media/a.mov", )"
        R"("output_file": "D:/new.mov", "isFileProjectItem": false})";
    const std::string out = rewrite(relink + ", " + soft(), project(boundaries("100", "900", "false")));
    EXPECT_EQ(out.find("Boundar"), std::string::npos);
    EXPECT_NE(out.find("<FilePath>D:\\new.mov</FilePath>"), std::string::npos);
    EXPECT_TRUE(success(kFixSubclip));
    EXPECT_TRUE(success(kReplaceMediaPath));
    // Against the new path the source is not found.
    rewrite(relink + ", " + soft("item-a", "D:/new.mov"), project(boundaries("100", "900", "false")));
    EXPECT_FALSE(success(kFixSubclip));
}

// A BoundariesAreHard value that is neither true nor false makes rewrite throw std::runtime_error.
TEST_F(SubclipTest, ABoundaryFlagThatIsNoBooleanEndsTheRewrite) {
    EXPECT_THROW((void)rewrite(soft(), project(boundaries("1", "2", "maybe"))), std::runtime_error);
}

}  // namespace
