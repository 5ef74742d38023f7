#include "core/ByteOrderLess.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/qvUtf8String.h"

namespace {

using namespace std::string_literals;

// Keys where a word-wise compare can go wrong: differences in the first, eighth and ninth byte,
// keys of four to seven bytes that differ in their first or last four, common prefixes of 7, 8,
// 9 and 16 bytes, bytes from 0x80 up (negative as char), NUL bytes
// inside and at the end, prefixes of each other, and the empty key.
std::vector<std::string> trickyKeys() {
    return {
        ""s,
        "\0"s,
        "\0\0"s,
        "a"s,
        "a\0"s,
        "a\0b"s,
        "ab"s,
        "\x7f"s,
        "\x80"s,
        "\xff"s,
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff"s,
        "abcdefg"s,
        "abcdefgh"s,
        "abcdefgi"s,
        "abcdefgh\0"s,
        "abcdefgha"s,
        "abcdefgh\x80"s,
        "abcdefgh\x7f"s,
        "Abcdefgh"s,
        "abcdefg\x80"s,
        "abcdefg\x01"s,
        "\x80\x00\x00\x00\x00\x00\x00\x00"s,
        "\x7f\xff\xff\xff\xff\xff\xff\xff"s,
        "\x01\x00\x00\x00\x00\x00\x00\x00"s,
        "\x00\x00\x00\x00\x00\x00\x00\x01"s,
        "0123456789abcdef"s,
        "0123456789abcdeg"s,
        "0123456789abcdef0"s,
        "0123456789abcdef\xc3\xa9"s,
        "0123456789abcdee\xff"s,
        "00000000-000a-4000-8000-00000000000a"s,
        "00000000-000a-4000-8000-00000000000b"s,
        "00000000-000a-4000-8000-00000000000"s,
        "00000000-000b-4000-8000-00000000000a"s,
        "1003"s,
        "1004"s,
        "10030"s,
        "1013"s,
        "2003"s,
        "abcd\x80"s,
        "abcd\x01\x02"s,
        "\x80"
        "bcd"s,
        "abc\xff\0\0\0"s,
        "abc\xff\0\0\x01"s,
        "1"s,
        "10"s,
        "100"s,
        "2"s,
        "99"s,
    };
}

int sign(int value) { return (value > 0) - (value < 0); }

TEST(ByteOrderLessTest, OrdersEveryPairAsTheStringLess) {
    const std::vector<std::string> keys = trickyKeys();
    const std::less<std::string> reference;
    const ByteOrderLess less;
    for (const std::string& a : keys) {
        for (const std::string& b : keys) {
            SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
            EXPECT_EQ(less(a, b), reference(a, b));
            EXPECT_EQ(sign(byteorder::compare(a.data(), a.size(), b.data(), b.size())), sign(a.compare(b)));
            EXPECT_EQ(byteorder::equal(a, b), a == b);
        }
    }
}

TEST(ByteOrderLessTest, OrdersRandomKeysAsTheStringLess) {
    // Short random keys over few byte values, so that long common prefixes and every word
    // position of the first difference occur often, also in a last word that overlaps another.
    std::mt19937 random(15);
    const char alphabet[] = {'\0', '\x01', '0', 'a', '\x7f', '\x80', '\xfe', '\xff'};
    std::vector<std::string> keys;
    for (int k = 0; k < 400; ++k) {
        const std::size_t length = random() % 41;
        std::string key(length, '0');
        for (char& c : key)
            c = random() % 4 == 0 ? alphabet[random() % sizeof alphabet] : '0';
        keys.push_back(key);
    }
    const std::less<std::string> reference;
    const ByteOrderLess less;
    for (const std::string& a : keys) {
        for (const std::string& b : keys) {
            if (less(a, b) != reference(a, b) || byteorder::equal(a, b) != (a == b) ||
                sign(byteorder::compare(a.data(), a.size(), b.data(), b.size())) != sign(a.compare(b))) {
                ADD_FAILURE() << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
                return;
            }
        }
    }
}

TEST(ByteOrderLessTest, MapWalksInTheStringOrderAndFindsByView) {
    std::map<qvUtf8String, int, ByteOrderLess> ordered;
    std::map<std::string, int> reference;
    int value = 0;
    for (const std::string& key : trickyKeys()) {
        ordered.emplace(qvUtf8String(key), value);
        reference.emplace(key, value);
        ++value;
    }
    ASSERT_EQ(ordered.size(), reference.size());
    auto expected = reference.begin();
    for (const auto& [key, index] : ordered) {
        EXPECT_EQ(static_cast<const std::string&>(key), expected->first);
        EXPECT_EQ(index, expected->second);
        ++expected;
    }

    // A view finds the key it spells, NULs included, and nothing that is only its prefix.
    const std::string withNul = "a\0b"s;
    auto found = ordered.find(std::string_view(withNul));
    ASSERT_NE(found, ordered.end());
    EXPECT_EQ(found->second, reference.at(withNul));
    EXPECT_EQ(ordered.find(std::string_view("abcdefgh\0", 9)), ordered.find(qvUtf8String("abcdefgh\0"s)));
    EXPECT_EQ(ordered.find(std::string_view("abcdef")), ordered.end());
}

}  // namespace
