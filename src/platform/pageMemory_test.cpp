#include "platform/pageMemory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace platform {
namespace {

constexpr std::size_t kLarge = kLargePageBytes;

// Committing the pages up front (where the system can) changes nothing of what they hold.
TEST(PageMemory, AlignedBlockIsZeroFilledAndAlignedWithOrWithoutCommit) {
    const std::size_t bytes = 2 * kLarge;
    auto* block = static_cast<unsigned char*>(allocateAlignedPages(bytes, kLarge));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLarge, 0u);
    commitPages(block, kLarge);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[kLarge - 1], 0);
    EXPECT_EQ(block[bytes - 1], 0);
    block[bytes - 1] = 1;  // the whole block is writable
    releaseAlignedPages(block, bytes);
}

// Only whole large pages inside the span are advised: a span that holds none is left alone,
// whatever its size, and one that straddles boundaries advises the pages between them.
TEST(PageMemory, AdvisesOnlyWholeLargePagesInsideTheSpan) {
    const std::size_t mapped = 4 * kLarge;
    auto* base = static_cast<char*>(allocateAlignedPages(mapped, kLarge));
    ASSERT_NE(base, nullptr);
    const struct {
        std::size_t offset;
        std::size_t bytes;
        bool advised;
    } cases[] = {
        {0, kLarge, true},                // exactly one page
        {0, kLarge - 1, false},           // one byte short
        {1, kLarge, false},               // shifted by a byte: no page fits
        {4096, 2 * kLarge - 4096, true},  // the page between two boundaries
        {kLarge / 2, kLarge, false},      // straddles one boundary only
        {kLarge / 2, 3 * kLarge, true},   // two whole pages inside
        {0, 0, false},                    // empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " bytes " << c.bytes);
        EXPECT_EQ(adviseLargePages(base + c.offset, c.bytes), c.advised);
    }
    releaseAlignedPages(base, mapped);
}

// Only the whole pages inside the span are given back: they read as zero and stay writable; the
// bytes of pages it only partly covers are kept.
TEST(PageMemory, ReleasesOnlyWholePagesInsideTheSpan) {
    const std::size_t page = 4096;
    const std::size_t bytes = 8 * page;
    const struct {
        std::size_t offset;
        std::size_t length;
        bool released;
        std::size_t firstZeroPage;
        std::size_t endZeroPage;
    } cases[] = {
        {page, 2 * page, true, 1, 3},      // two whole pages
        {page + 1, 2 * page, true, 2, 3},  // the first page only partly
        {page, 2 * page - 1, true, 1, 2},  // the last page only partly
        {page + 1, page, false, 0, 0},     // no whole page inside
        {0, 0, false, 0, 0},               // empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " length " << c.length);
        auto* block = static_cast<unsigned char*>(allocateAlignedPages(bytes, kLarge));
        ASSERT_NE(block, nullptr);
        for (std::size_t at = 0; at < bytes; ++at)
            block[at] = 0x5A;
        EXPECT_EQ(releasePages(block + c.offset, c.length), c.released);
        for (std::size_t p = 0; p < bytes / page; ++p) {
            const unsigned char expected = p >= c.firstZeroPage && p < c.endZeroPage ? 0 : 0x5A;
            EXPECT_EQ(block[p * page], expected) << "page " << p;
            EXPECT_EQ(block[p * page + page - 1], expected) << "page " << p;
        }
        block[c.offset] = 1;  // still mapped and writable
        releaseAlignedPages(block, bytes);
    }
}

}  // namespace
}  // namespace platform
