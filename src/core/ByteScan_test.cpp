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

// A difference at each place counts only within the size compared.
TEST(ByteScan, samePrefix16ComparesOnlyTheFirstBytes) {
    const std::string left = "0123456789abcdef";
    for (size_t size = 0; size <= 16; ++size) {
        EXPECT_TRUE(byteScan::samePrefix16(left.data(), left.data(), size)) << size;
        for (size_t place = 0; place < 16; ++place) {
            std::string right = left;
            right[place] = static_cast<char>(right[place] ^ 0x80);
            EXPECT_EQ(byteScan::samePrefix16(left.data(), right.data(), size), place >= size) << size << " " << place;
        }
    }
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

// From every start in texts of every length around the 16-byte steps, with the stops at any place
// and bytes from 0x80 up around them; a stop right past the end must stay unread.
TEST(ByteScan, firstOfFindsTheFirstOfItsBytes) {
    std::mt19937 random(5);
    for (size_t length = 0; length <= 70; ++length) {
        for (int round = 0; round < 8; ++round) {
            std::string buffer(length + 16, '&');
            for (size_t i = 0; i < length; ++i) {
                const unsigned roll = random() % 24;
                buffer[i] = roll == 0   ? '<'
                            : roll == 1 ? '&'
                            : roll == 2 ? '\0'
                            : roll == 3 ? static_cast<char>(0xA6)
                                        : static_cast<char>('a' + roll);
            }
            for (size_t from = 0; from <= length; ++from) {
                size_t expected = from;
                while (expected < length && buffer[expected] != '<' && buffer[expected] != '&' &&
                       buffer[expected] != '\0')
                    ++expected;
                ASSERT_EQ((byteScan::firstOf<'<', '&', '\0'>(buffer.data(), from, length)), expected)
                    << "length " << length << ", round " << round << ", from " << from;
            }
        }
    }
}

// Long runs of the byte fill each lane's 8-bit count: the counts are summed before they wrap.
TEST(ByteScan, countCountsEveryPlace) {
    std::mt19937 random(3);
    for (size_t length : {0, 1, 15, 16, 17, 63, 4079, 4080, 4081, 4096, 9000}) {
        for (const bool all : {false, true}) {
            std::string text(length, '\n');
            if (!all) {
                for (char& c : text)
                    c = random() % 3 == 0 ? '\n' : static_cast<char>(0x8A);
            }
            EXPECT_EQ(byteScan::count(text.data(), text.size(), '\n'), naivePlaces(text, '\n').size())
                << "length " << length << (all ? ", all line feeds" : "");
        }
    }
}

// Every byte value at every place of texts around the 16-byte steps: where the name ends and
// whether a byte from 0x80 up came before.
TEST(ByteScan, xmlNameRunEndsAtTheFirstByteNoNameHolds) {
    const auto inName = [](unsigned char c) {
        return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == ':' || c == '.' || c == '-';
    };
    for (size_t length : {1, 5, 15, 16, 17, 31, 33}) {
        for (size_t place = 0; place < length; ++place) {
            for (int value = 0; value < 256; ++value) {
                std::string buffer(length, 'a');
                buffer[place] = static_cast<char>(value);
                buffer += '>';  // past the end: never read
                for (size_t from : {size_t(0), place}) {
                    const byteScan::NameRun run = byteScan::xmlNameRun(buffer.data(), from, length);
                    const bool stops = !inName(static_cast<unsigned char>(value));
                    ASSERT_EQ(run.end, stops ? place : length) << length << " " << place << " " << value;
                    ASSERT_EQ(run.ascii, stops || value < 0x80) << length << " " << place << " " << value;
                    // The ASCII names end at bytes from 0x80 up too.
                    const bool asciiStops = stops || value >= 0x80;
                    ASSERT_EQ(byteScan::asciiXmlNameEnd(buffer.data(), from, length), asciiStops ? place : length)
                        << length << " " << place << " " << value;
                }
            }
        }
    }
}

}  // namespace
