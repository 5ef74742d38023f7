#include "core/ByteScan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<size_t> naivePlaces(std::string_view text, char c) {
    std::vector<size_t> places;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == c) places.push_back(i);
    }
    return places;
}

// Every length around the 16-byte steps, the byte at the first, middle and last place, bytes
// from 0x80 up around it (a signed compare would mix them up), and runs that end right before
// more of the same byte, which must stay unread.
TEST(ByteScan, forEachFindsEveryPlaceAndReadsNothingPast) {
    std::mt19937 random(11);
    for (size_t length = 0; length <= 70; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string buffer(length + 16, '<');
            for (size_t i = 0; i < length; ++i) {
                const unsigned roll = random() % 8;
                buffer[i] = roll == 0 ? '<' : roll == 1 ? static_cast<char>(0xBC) : static_cast<char>('a' + roll);
            }
            const std::string_view text(buffer.data(), length);
            std::vector<size_t> found;
            byteScan::forEach(text.data(), text.size(), '<', [&](size_t at) {
                found.push_back(at);
                return true;
            });
            ASSERT_EQ(found, naivePlaces(text, '<')) << "length " << length << ", round " << round;
        }
    }
}

TEST(ByteScan, forEachStopsWhenTheVisitorSaysSo) {
    const std::string text = "<a<b<c" + std::string(40, 'x') + "<d<e";
    for (size_t stopAfter = 1; stopAfter <= 5; ++stopAfter) {
        std::vector<size_t> found;
        byteScan::forEach(text.data(), text.size(), '<', [&](size_t at) {
            found.push_back(at);
            return found.size() < stopAfter;
        });
        EXPECT_EQ(found.size(), stopAfter);
    }
}

TEST(ByteScan, mask64MarksEachMatchingByte) {
    std::string text(64, 'a');
    text[0] = text[15] = text[16] = text[47] = text[63] = '\n';
    text[20] = static_cast<char>(0x8A);  // '\n' | 0x80
    EXPECT_EQ(byteScan::mask64(text.data(), '\n'), (uint64_t(1) << 0) | (uint64_t(1) << 15) | (uint64_t(1) << 16) |
                                                       (uint64_t(1) << 47) | (uint64_t(1) << 63));
    EXPECT_EQ(byteScan::mask64(text.data(), 'b'), 0u);
}

}  // namespace

namespace {

// Each byte class at every place of texts around the 4-, 8- and 16-byte steps: the blank, DEL and "~" are
// plain; control bytes, the quote, the backslash and every byte from 0x80 up are not.
TEST(ByteScan, isPlainAsciiFindsAnyByteThatIsNot) {
    const struct {
        char byte;
        bool plain;
    } bytes[] = {{' ', true},  {'~', true},   {'\x7f', true},  {'\0', false},   {'\x1f', false}, {'\n', false},
                 {'"', false}, {'\\', false}, {'\x80', false}, {'\xbf', false}, {'\xff', false}};
    for (size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 47, 64}) {
        for (const auto& test : bytes) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'k');
                text[at] = test.byte;
                EXPECT_EQ(byteScan::isPlainAscii(text.data(), text.size()), test.plain)
                    << "byte " << int(static_cast<unsigned char>(test.byte)) << " at " << at << " of " << length;
            }
        }
    }
    EXPECT_TRUE(byteScan::isPlainAscii("", 0));
}

}  // namespace
