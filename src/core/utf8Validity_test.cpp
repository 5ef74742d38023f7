#include "core/utf8Validity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Validity, WellFormedTextPassesAndEachIllFormedPartBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string bytes;
        std::string repaired;  // equal to bytes when valid
    } cases[] = {
        {"empty", "", ""},
        {"ASCII longer than a word", "C:/Media/clip_0001.mov", "C:/Media/clip_0001.mov"},
        {"two, three and four bytes", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC",
         "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC"},
        {"limits", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"lone byte after ASCII", "out\xFF.json", "out" + r + ".json"},
        {"Latin-1 text", "Caf\xE9 cr\xE8me", "Caf" + r + " cr" + r + "me"},
        {"stray continuation",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"overlong slash", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"cut at the end", "ab\xE6\x97", "ab" + r},
        {"cut before ASCII",
         "\xF0\x9F\x8E"
         "x",
         r + "x"},
        {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.repaired);
        EXPECT_EQ(toValidUtf8(c.bytes), c.repaired);
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.bytes)));
    }
}

}  // namespace
