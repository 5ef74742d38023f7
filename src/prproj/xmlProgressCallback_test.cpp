#include "prproj/xmlProgressCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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

// A reading reports only from the first position that prints: it must be exactly the first one
// a report of every position would print at, whatever the size and the last printed value.
TEST(ProgressLines, FirstPrintingPositionIsTheFirstThatPrints) {
    struct Case {
        long long size;
        float lastPrinted;
        long long from;
    } cases[] = {
        {1, 0.0f, 0},
        {99, 0.0f, 0},
        {100, 0.0f, 1},
        {101, 0.5f, 51},
        {4093, 0.0f, 0},
        {4093, 0.3f, 1200},
        {4093, 0.995f, 4080},
        {4093, 0.995f, 4094},
        {70001, 0.01f, 700},
        {70001, 0.42f, 29400},
        {16777217, 0.7f, 11000000},
        {16777217, 0.99f, 16000000},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        const auto lastPrinted = std::make_shared<float>(c.lastPrinted);
        xmlProgressCallback progress(out, 1.0f, 0.0f, lastPrinted);
        const float total = static_cast<float>(c.size);
        const long long found = progress.firstPrintingPosition(c.from, c.size, total);
        long long expected = -1;  // by trying every position in turn
        for (long long p = c.from; p <= c.size && out.str().empty(); ++p) {
            progress(static_cast<float>(p) / total);
            if (!out.str().empty()) expected = p;
        }
        EXPECT_EQ(found, expected) << "size " << c.size << " from " << c.from;
    }
    // Without a growing value nothing may be skipped.
    std::ostringstream out;
    xmlProgressCallback reversed(out, -1.0f, 1.0f, std::make_shared<float>(0.0f));
    EXPECT_EQ(reversed.firstPrintingPosition(5, 100, 100.0f), 5);
    EXPECT_EQ(xmlProgressCallback(out).firstPrintingPosition(5, 100, 0.0f), 5);
}

}  // namespace
