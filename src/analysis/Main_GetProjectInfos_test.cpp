#include "analysis/Main_GetProjectInfos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string printed(const std::vector<float>& fractions) {
    std::ostringstream out;
    xmlProgressCallback progress(out);
    for (float f : fractions)
        progress(f);
    return out.str();
}

TEST(ProgressLines, PrintedEveryHundredthOfTheFile) {
    struct Case {
        std::vector<float> fractions;
        const char* lines;
    } cases[] = {
        {{0.005f, 0.012f, 0.019f, 0.023f}, "<<{\"progress\":0.012}>>\n<<{\"progress\":0.023}>>\n"},
        {{0.01f}, "<<{\"progress\":0.01}>>\n"},
        {{0.5f, 1.0f}, "<<{\"progress\":0.5}>>\n<<{\"progress\":1}>>\n"},
        {{0.0102345f}, "<<{\"progress\":0.0102345}>>\n"},
        {{std::nanf(""), -0.5f, 0.009f}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printed(c.fractions), c.lines);
}

TEST(AnalysisDriver, UnreadableXmlIsAFailure) {
    ProjectInfos infos;
    QvResult result = fillJsonWithAllProjectInfos(std::string(WF_SOURCE_DIR) + "/no/such/file.xml", infos);
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(infos.filePathToMediaInfos.empty());
    // A folder is not a readable XML either.
    result = fillJsonWithAllProjectInfos(WF_SOURCE_DIR, infos);
    EXPECT_TRUE(result.error);
}

}  // namespace
