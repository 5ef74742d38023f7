/*
 * Checks the shape of both date layouts with regular expressions, since the current time cannot be
 * fixed. It also checks that formats outside the two known ones give empty text.
 */
#include "core/qvDateTime.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(DateTimeTest, Layouts) {
    const std::string readable = getDateTimeNow(qvDateTimeFormats::READABLE);
    EXPECT_TRUE(std::regex_match(readable, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << readable;

    const std::string forFileName = getDateTimeNow(qvDateTimeFormats::FILE_NAME);
    EXPECT_TRUE(std::regex_match(forFileName, std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})"))) << forFileName;
    // The file-name layout must contain neither spaces nor colons.
    EXPECT_EQ(forFileName.find_first_of(" :"), std::string::npos);
}

TEST(DateTimeTest, UnknownFormatGivesEmptyText) {
    // Both the first value past the known formats and the largest uint8_t fall to the default
    // branch.
    EXPECT_EQ(getDateTimeNow(2), "");
    EXPECT_EQ(getDateTimeNow(255), "");
}

}  // namespace
