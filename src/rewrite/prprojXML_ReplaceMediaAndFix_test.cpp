/*
 * Tests the rewrite driver from the outside, writing inputs and action JSON into a scratch folder.
 * They cover which handlers the actions register and in what order, and how the
 * production-reference fix drops lines and sets its success flag. They also cover the progress
 * lines printed on standard output and the errors when either file cannot be opened. The tests
 * share one actions object per fixture, so cases reset any state they inspect.
 */
#include "rewrite/prprojXML_ReplaceMediaAndFix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

// Captures what the driver prints on standard output.
class CapturedOutput {
public:
    // m_text is declared before m_old, so it already exists when its buffer is swapped into
    // std::cout here.
    CapturedOutput() : m_old(std::cout.rdbuf(m_text.rdbuf())) {}
    // Restores the old buffer so std::cout never points into the destroyed string stream.
    ~CapturedOutput() { std::cout.rdbuf(m_old); }
    std::string text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

class DriverTest : public ::testing::Test {
protected:
    // A failed ASSERT returns only from this helper; the test then goes on with whatever actions
    // were read.
    void readActions(const std::string& json) {
        ASSERT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", json), actions).error);
    }
    // Runs the driver on xml; the corrected XML, or "" when the run failed.
    std::string rewrite(const std::string& xml, QvResult* outcome = nullptr) {
        const std::string out = scratch.path("corrected.xml");
        QvResult result = replaceMediaAndFixPrProjXML(scratch.write("in.xml", xml), out, actions);
        if (outcome) *outcome = result;
        EXPECT_FALSE(result.error) << result.messageText();
        return readWholeFile(out);
    }
    // Registers handlers against an empty model and renders each as begin|end|idPrefix|kind for
    // comparison.
    std::vector<std::string> registered() {
        RewriteContext context{actions, std::make_shared<ProjectInfosXML>()};
        std::vector<TagProcessed> handlers;
        addAllRewriteHandlerTagProcessed(context, handlers);
        std::vector<std::string> patterns;
        for (const TagProcessed& handler : handlers)
            patterns.push_back(std::string(handler.beginPattern) + "|" + std::string(handler.endPattern) + "|" +
                               std::string(handler.idPrefix) + "|" + std::to_string(handler.kind));
        return patterns;
    }

    ScratchFolder scratch{"wf_rewrite_"};
    ReplaceAndFixActions actions;
};

const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";

std::string masterClip(const std::string& uid, const std::vector<std::string>& lines) {
    std::string text = "\t<MasterClip ObjectUID=\"" + uid + "\" ClassID=\"c\" Version=\"10\">\n";
    for (const std::string& line : lines)
        text += "\t\t" + line + "\n";
    return text + "\t</MasterClip>\n";
}

// With an empty referenceLine the item holds only its ProjectItem block.
std::string clipItem(const std::string& uid, const std::string& referenceLine) {
    return "\t<ClipProjectItem ObjectUID=\"" + uid +
           "\" ClassID=\"c\" Version=\"1\">\n\t\t<ProjectItem Version=\"1\">\n"
           "\t\t\t<Name>n</Name>\n\t\t</ProjectItem>\n" +
           (referenceLine.empty() ? "" : "\t\t" + referenceLine + "\n") + "\t</ClipProjectItem>\n";
}

TEST_F(DriverTest, HandlersAreRegisteredByTheActionsPresent) {
    // With no actions no row's condition holds, so no handler is registered.
    EXPECT_TRUE(registered().empty());
    // fixProductionRef registers the ClipProjectItem and MasterClip rows; unMergeClips adds the
    // four unmerge elements ahead of them.
    readActions(R"({"g": [{"action": "fixProductionRef"}, {"action": "unMergeClips", "itemID": "x"}]})");
    // Clip unmerging comes first: it takes the MasterClip elements.
    EXPECT_EQ(
        registered(),
        (std::vector<std::string>{
            "<Sequence |</Sequence>|ObjectUID=\"|0", "<MasterClip |</MasterClip>|ObjectUID=\"|0",
            "<SubClip |</SubClip>|ObjectID=\"|0", "<ClipChannelSerializer |</ClipChannelSerializer>|ObjectID=\"|0",
            "<ClipProjectItem |</ClipProjectItem>|ObjectUID=\"|0", "<MasterClip |</MasterClip>|ObjectUID=\"|0"}));
    // Pins the table size so an added row must also be checked here.
    EXPECT_EQ(rewriteHandlerRows().size(), 21u);
}

TEST_F(DriverTest, ProductionReferenceLinesAreDroppedByExactTagMatching) {
    readActions(R"({"g": [{"action": "fixProductionRef"}]})");
    struct Case {
        const char* name;
        std::string element;
        std::string kept;  // the element as written; "" when it is written unchanged
        bool success;
    };
    const std::string path = "<OriginatingProjectPath>C:\\p.prproj</OriginatingProjectPath>";
    const std::string guid = "<OriginatingProjectGuid>g-1</OriginatingProjectGuid>";
    const std::string id = "<OriginatingMasterClipID>m-1</OriginatingMasterClipID>";
    const std::string name = "<Name>clip</Name>";
    const Case cases[] = {
        {"reference clip true", clipItem("a", "<BE.Project.ReferenceClip>true</BE.Project.ReferenceClip>"),
         clipItem("a", ""), true},
        {"reference clip false", clipItem("a", "<BE.Project.ReferenceClip>false</BE.Project.ReferenceClip>"), "",
         false},
        {"path first", masterClip("m", {path, name, guid, id}), masterClip("m", {name}), true},
        {"guid and id before the path stay", masterClip("m", {guid, path, id}), masterClip("m", {guid}), true},
        {"guid without a path", masterClip("m", {name, guid, id}), "", false},
        {"empty path", masterClip("m", {"<OriginatingProjectPath></OriginatingProjectPath>", guid, id}), "", false},
        {"empty guid after a path", masterClip("m", {path, "<OriginatingProjectGuid></OriginatingProjectGuid>", id}),
         masterClip("m", {"<OriginatingProjectGuid></OriginatingProjectGuid>"}), true},
        // The counter starts over with every master clip.
        {"path in the first master clip only", masterClip("m", {path}) + masterClip("n", {guid}),
         masterClip("m", {}) + masterClip("n", {guid}), true},
    };
    // The same global action is reused by every case, so its success flag is reset first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (*actions.globalActions)[kFixProductionRef]->success = false;
        const std::string xml = kHeader + c.element + "</PremiereData>\n";
        CapturedOutput quiet;
        // When kept is empty the corrected XML must equal the input exactly.
        EXPECT_EQ(rewrite(xml), c.kept.empty() ? xml : kHeader + c.kept + "</PremiereData>\n");
        EXPECT_EQ((*actions.globalActions)[kFixProductionRef]->success, c.success);
    }
}

// 500 clip items make the input long enough to produce more than 60 progress lines.
TEST_F(DriverTest, ProgressGoesFromTheFirstHalfToOneInStepsOfAtLeastOneHundredth) {
    readActions(R"({"g": []})");
    std::string xml = kHeader;
    for (int i = 0; i < 500; ++i)
        xml += clipItem("item-" + std::to_string(i), "");
    xml += "</PremiereData>\n";
    CapturedOutput output;
    rewrite(xml);
    std::istringstream lines(output.text());
    std::vector<float> values;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind("<<{\"progress\":", 0), 0u) << line;
        // Offset 14 skips the 14 characters of the "<<{"progress":" prefix, leaving the number.
        values.push_back(std::stof(line.substr(14)));
    }
    ASSERT_GT(values.size(), 60u);
    EXPECT_LE(values.front(), 0.02f);
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_GE(values[i] - values[i - 1], 0.0099f) << i;
    EXPECT_GE(values.back(), 0.99f);
    EXPECT_LE(values.back(), 1.0f);
    // Pass 1 ends at one half.
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](float v) { return v > 0.49f && v <= 0.5f; }));
}

TEST_F(DriverTest, FilesThatCannotBeOpened) {
    readActions(R"({"g": []})");
    // The input is opened first, so a missing input is reported before the output is tried.
    QvResult result = replaceMediaAndFixPrProjXML(scratch.path("none.xml"), scratch.path("out.xml"), actions);
    EXPECT_EQ(result.messageText(), "Impossible to open in XML Stream");
    // The output lies in a folder that does not exist, so only the output's opening fails.
    result = replaceMediaAndFixPrProjXML(scratch.write("in.xml", "x\n"), scratch.path("no/out.xml"), actions);
    EXPECT_EQ(result.messageText(), "Impossible to open out XML Stream");
}

}  // namespace
