/*
 * Checks the digest against expected values, one fresh digest per text, then checks block feeding.
 */
#include "core/Fnv1a64.h"

#include <gtest/gtest.h>

TEST(Fnv1a64, publishedVectorsAndBlockFeeding) {
    const struct {
        const char* text;
        std::uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const auto& c : cases) {
        Fnv1a64 whole;
        whole.update(c.text);
        EXPECT_EQ(whole.value(), c.hash) << c.text;
    }
    Fnv1a64 pieces;
    pieces.update("foo");
    // An empty block must change nothing, so three blocks equal "foobar" fed whole.
    pieces.update("");
    pieces.update("bar");
    EXPECT_EQ(pieces.value(), 0x85944171f73967e8ULL);
}
