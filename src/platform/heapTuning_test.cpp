#include "platform/heapTuning.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/pageMemory.h"

namespace platform {
namespace {

bool present(const char* address) {
    unsigned char flag = 0;
    const auto small = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(small - 1));
    return mincore(page, 1, &flag) == 0 && (flag & 1) != 0;
}

// The threads of this process.
std::size_t threadCount() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

bool systemCommitsPages() {
    void* probe = allocateAlignedPages(kLargePageBytes, kLargePageBytes);
    const bool commits = probe != nullptr && commitPages(probe, 4096);
    releaseAlignedPages(probe, kLargePageBytes);
    return commits;
}

// Blocks cut from the heap after the helper started, never written by this thread, become
// present: the helper committed the heap's growth under them.
TEST(HeapGrowthCommitted, CommitsWhatTheHeapGrowsBy) {
    HeapGrowthCommitted committer(SIZE_MAX);
    if (!committer.started()) {
        committer.stop();
        GTEST_SKIP() << "this build or system does not commit the heap's growth";
    }
    ASSERT_TRUE(systemCommitsPages());
    // Below the size the C library maps on its own, so cut from the heap: more than its padding,
    // so that the heap grows several times.
    constexpr std::size_t kBlockBytes = 96 << 10;
    std::vector<char*> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(static_cast<char*>(std::malloc(kBlockBytes)));
    const auto allPresent = [&] {
        // The page in the middle of each block: the block's header page may have been written by
        // the C library itself.
        for (char* block : blocks)
            if (!present(block + kBlockBytes / 2)) return false;
        return true;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!allPresent() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(allPresent());
    committer.stopSoon();
    committer.stop();
    committer.stop();
    EXPECT_GE(committer.bytesCommitted(), blocks.size() / 2 * kBlockBytes);
    for (char* block : blocks)
        std::free(block);
}

// Past the bytes it may commit, the helper leaves the heap's growth alone. Only memory the heap
// takes from the system from now on is looked at: blocks freed by an earlier test in this process
// come back present, committed or written then.
TEST(HeapGrowthCommitted, CommitsNoMoreThanAskedInAll) {
    const std::size_t small = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const char* const fresh = static_cast<const char*>(sbrk(0));
    HeapGrowthCommitted none(0);
    EXPECT_FALSE(none.started());
    const std::size_t threadsBefore = threadCount();
    HeapGrowthCommitted committer(64 * small + small / 2);
    if (!committer.started()) GTEST_SKIP() << "this build or system does not commit the heap's growth";
    constexpr std::size_t kBlockBytes = 96 << 10;
    std::vector<char*> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(static_cast<char*>(std::malloc(kBlockBytes)));
    // The helper ends once it committed all it may; one that went on past that would never end.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    committer.stop();
    EXPECT_EQ(committer.bytesCommitted(), 64 * small);
    std::size_t presentPages = 0;
    for (char* block : blocks)
        for (std::size_t at = small; at + small <= kBlockBytes; at += small)
            presentPages += block + at >= fresh && present(block + at);
    EXPECT_LE(presentPages, 64u);
    for (char* block : blocks)
        std::free(block);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Once set, blocks of a megabyte or two come from the heap and go back to it: none is mapped on
// its own (which its freeing would unmap), and what they leave free at the heap's end stays there.
TEST(KeepFreedBlocksInHeap, MegabyteBlocksComeFromTheHeap) {
    if (!keepFreedBlocksInHeap()) GTEST_SKIP() << "this build or C library keeps its own heap settings";
    const std::size_t mappedBefore = mallinfo2().hblks;
    for (const std::size_t bytes : {std::size_t(1) << 20, std::size_t(3) << 20}) {
        SCOPED_TRACE(bytes);
        void* block = std::malloc(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mallinfo2().hblks, mappedBefore);
        char* const end = static_cast<char*>(sbrk(0));
        std::free(block);
        EXPECT_EQ(static_cast<char*>(sbrk(0)), end);
    }
}

}  // namespace
}  // namespace platform
