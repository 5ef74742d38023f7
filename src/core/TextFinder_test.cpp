#include "core/TextFinder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kNone = std::string_view::npos;

std::string repeated(std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// Going on from a place found: the overlapping places of repeating texts, and the end.
TEST(TextFinder, FindsThePlacesAfterAPlaceFound) {
    const struct {
        std::string text;
        std::string haystack;
        std::vector<size_t> places;
    } cases[] = {
        {"aa", "aaaa", {0, 1, 2}},
        {">>", "<T>>>x</T>", {2, 3}},
        {"aba", "xabababa", {1, 3, 5}},
        {"abcabcab", "abcabcabcabcabx", {0, 3, 6}},
        {"abaab", "abaabaabaab", {0, 3, 6}},
        {"x", "axbxx", {1, 3, 4}},
        {"", "ab", {0, 1, 2}},
        {"abc", "abcab", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + c.haystack);
        const TextFinder finder(c.text);
        std::vector<size_t> places;
        for (size_t at = finder.find(c.haystack); at != kNone; at = finder.findAfter(c.haystack, at))
            places.push_back(at);
        EXPECT_EQ(places, c.places);
    }
}

// The shapes where a search text repeats, overlaps itself or is split badly, where a shift too
// long skips a match.
TEST(TextFinder, FindsTheFirstPlaceOfEveryShape) {
    const std::string as = repeated("a", 300);
    const struct {
        const char* name;
        std::string text;
        std::string haystack;
        size_t from;
        size_t expected;
    } cases[] = {
        {"empty text", "", "abc", 1, 1},
        {"empty text at the end", "", "abc", 3, 3},
        {"empty text past the end", "", "abc", 4, kNone},
        {"one byte", "c", "abcabc", 3, 5},
        {"from past the end", "a", "a", 2, kNone},
        {"text longer than the haystack", "abcd", "abc", 0, kNone},
        {"the whole haystack", "abc", "abc", 0, 0},
        {"at the very end", "ab", "aaaaab", 0, 4},
        {"one other byte before a run", "b" + as, as + "b" + as, 0, 300},
        {"one other byte before a run, absent", "b" + as, as + as, 0, kNone},
        {"one other byte after a run", as + "b", as + as + "b", 0, 300},
        {"one other byte in the middle", "aaab" + as, as + "aaab" + as, 0, 300},
        {"overlapping places, the first", "aba", "xabababa", 0, 1},
        {"overlapping places, from the second", "aba", "xabababa", 2, 3},
        {"a repeating text", "abcabcabd", "abcabcabcabcabd", 0, 6},
        {"a repeating text cut short", "abcabcab", "abcabcaabcabcab", 0, 7},
        {"a period longer than half", "abaab", "abaabaab", 1, 3},
        {"bytes from 0x80 up", "\xff\x80\xff", "\x80\xff\xff\x80\xff", 0, 2},
        {"an ordered text", "abcdefgh", "abcdefgabcdefgh", 0, 7},
        {"a reversed text", "hgfedcba", "hgfedchgfedcba", 0, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextFinder(c.text).find(c.haystack, c.from), c.expected);
    }
}

// Every text of up to 9 bytes of two letters, and random ones of three, against the library's
// plain search, from every place of random haystacks made of the same letters, and from every
// place found on: a wrong split, a wrong period or a shift too long shows as a place found late
// or missed.
TEST(TextFinder, FindsWhatThePlainSearchFinds) {
    std::mt19937 random(7);
    const auto randomText = [&](std::string_view letters, size_t size) {
        std::string text(size, ' ');
        for (char& c : text)
            c = letters[random() % letters.size()];
        return text;
    };
    std::vector<std::string> texts;
    for (size_t size = 1; size <= 9; ++size)
        for (unsigned bits = 0; bits < (1u << size); ++bits) {
            std::string text(size, 'a');
            for (size_t i = 0; i < size; ++i)
                if (bits & (1u << i)) text[i] = 'b';
            texts.push_back(text);
        }
    for (int i = 0; i < 300; ++i)
        texts.push_back(randomText("ab\xe9", 1 + random() % 14));
    for (const std::string& text : texts) {
        const TextFinder finder(text);
        for (int round = 0; round < 6; ++round) {
            // A haystack made of the text's own pieces, so that near-matches are common.
            std::string haystack;
            while (haystack.size() < 48)
                haystack += random() % 3 == 0 ? randomText("ab\xe9", 3) : text.substr(0, random() % (text.size() + 1));
            const std::string_view view = haystack;
            for (size_t from = 0; from <= haystack.size() + 1; ++from)
                ASSERT_EQ(finder.find(view, from), from > view.size() ? kNone : view.find(text, from))
                    << "text '" << text << "' in '" << haystack << "' from " << from;
            // Every place, overlapping ones too, one after the other.
            for (size_t at = finder.find(view); at != kNone; at = finder.findAfter(view, at))
                ASSERT_EQ(finder.findAfter(view, at), view.find(text, at + 1))
                    << "text '" << text << "' in '" << haystack << "' after " << at;
        }
    }
}

}  // namespace
