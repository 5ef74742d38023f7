/*
 * Runs a table of byte strings through the three UTF-8 functions. Each case gives the expected
 * U+FFFD repair and the expected ASCII spelling. Valid inputs expect both results to equal the
 * input unchanged.
 */
#include "core/utf8Validity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Validity, WellFormedTextPassesAndEachIllFormedPartIsRepairedOrSpelled) {
    // r is the three UTF-8 bytes of U+FFFD, and a case expects one r per maximal ill-formed
    // subpart: the cut E6 97 gives one r, while the overlong E0 80 AF gives three.
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string bytes;
        std::string repaired;  // equal to bytes when valid
        std::string spelled;   // likewise
    } cases[] = {
        {"empty", "", "", ""},
        {"ASCII longer than a word", "C:/Media/clip_0001.mov", "C:/Media/clip_0001.mov", "C:/Media/clip_0001.mov"},
        {"two, three and four bytes", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC",
         "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xAC"},
        {"limits", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        {"lone byte after ASCII", "out\xFF.json", "out" + r + ".json", R"(out\xff.json)"},
        {"Latin-1 text", "Caf\xE9 cr\xE8me", "Caf" + r + " cr" + r + "me", R"(Caf\xe9 cr\xe8me)"},
        {"stray continuation",
         "a\x80"
         "b",
         "a" + r + "b", R"(a\x80b)"},
        {"overlong slash", "\xC0\xAF", r + r, R"(\xc0\xaf)"},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r, R"(\xe0\x80\xaf)"},
        // What RapidJSON makes of a lone "\udc00" escape; a high one it refuses.
        {"surrogate", "\xED\xB0\x80", r + r + r, R"(\udc00)"},
        {"high surrogate", "a\xED\xA0\x80z", "a" + r + r + r + "z", R"(a\ud800z)"},
        {"surrogate cut short", "\xED\xB0", r + r, R"(\xed\xb0)"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, R"(\xf4\x90\x80\x80)"},
        {"cut at the end", "ab\xE6\x97", "ab" + r, R"(ab\xe6\x97)"},
        {"cut before ASCII",
         "\xF0\x9F\x8E"
         "x",
         r + "x", R"(\xf0\x9f\x8ex)"},
        {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Validity is derived from the table, so a case counts as valid exactly when its repair
        // leaves the bytes unchanged.
        EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.repaired);
        EXPECT_EQ(toValidUtf8(c.bytes), c.repaired);
        // Both outputs must themselves be valid UTF-8, whatever the input.
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.bytes)));
        EXPECT_EQ(spellInvalidUtf8(c.bytes), c.spelled);
        EXPECT_TRUE(isValidUtf8(spellInvalidUtf8(c.bytes)));
    }
}

}  // namespace
