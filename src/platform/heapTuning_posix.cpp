#include "platform/heapTuning.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#include "platform/pageMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

bool mergeFreedSmallBlocks() {
#if defined(__GLIBC__)
    // A maximum of 0 for the "fast" size classes turns them off.
    return mallopt(M_MXFAST, 0) == 1;
#else
    return false;
#endif
}

bool keepFreedBlocksInHeap() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr int kLargestHeapBlock = 4 << 20;
    constexpr int kMostFreeAtTheEnd = 64 << 20;
    return mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1 && mallopt(M_TRIM_THRESHOLD, kMostFreeAtTheEnd) == 1;
#else
    return false;
#endif
}

HeapSpan growHeapInLargePages(std::size_t bytes) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The settings are ints.
    constexpr std::size_t kMostBytes = std::size_t(1) << 30;
    if (bytes > kMostBytes) bytes = kMostBytes;
    if (bytes < kLargePageBytes) return {};
    // Blocks below this size (the C library's highest) are cut from the heap, in its large pages,
    // instead of being mapped on their own in small pages.
    constexpr int kLargestHeapBlock = 32 << 20;
    // A heap shrunk at its top and grown again would lose the large pages of the span.
    if (mallopt(M_TRIM_THRESHOLD, INT_MAX) != 1 || mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) != 1) return {};

    // A request larger than all the heap's free memory makes it grow by the request plus the
    // padding; the block goes straight back to the top.
    char* const before = static_cast<char*>(sbrk(0));
    mallopt(M_TOP_PAD, static_cast<int>(bytes));
    void* probe = std::malloc(mallinfo2().fordblks + 4096);
    std::free(probe);
    mallopt(M_TOP_PAD, 128 << 10);  // the C library's default, for any growth past the span
    char* const after = static_cast<char*>(sbrk(0));
    if (probe == nullptr || after == reinterpret_cast<char*>(-1) || after <= before) return {};
    const auto grown = static_cast<std::size_t>(after - before);
    if (!adviseLargePages(before, grown)) return {};
    return {before, grown};
#else
    (void)bytes;
    return {};
#endif
}

namespace {

#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
constexpr bool kFollowsHeapEnd = true;
#else
constexpr bool kFollowsHeapEnd = false;
#endif

// The heap's end now, asked of the system: the C library's own copy may be changing on the thread
// that grows the heap.
char* heapEnd() { return reinterpret_cast<char*>(syscall(SYS_brk, 0)); }

// The heap grows by at least 128 KiB at a time (the C library's padding) and the reading fills it
// at about 100 KiB per millisecond: looked at every 200 us, the most of each growth is committed
// before it is used.
constexpr auto kHeapPollInterval = std::chrono::microseconds(200);

// Committed in one call, so that a stop waits for no more.
constexpr std::size_t kHeapChunkBytes = std::size_t(64) << 10;

}  // namespace

HeapGrowthCommitted::HeapGrowthCommitted(std::size_t mostBytes) {
    if (!kFollowsHeapEnd || mostBytes == 0) return;
#if defined(__GLIBC__)
    // The free end of the heap: fresh unless an earlier phase used and freed it.
    char* const end = heapEnd();
    const std::size_t top = mallinfo2().keepcost;
    if (end == reinterpret_cast<char*>(-1) || top > reinterpret_cast<std::uintptr_t>(end)) return;
    const std::uintptr_t mask = smallPageBytes() - 1;
    char* const from = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(end - top) + mask) & ~mask);
    // Without a helper the pages come on first write, as they would anyway.
    helper_.start([this, from, mostBytes] { run(from, mostBytes); });
#endif
}

HeapGrowthCommitted::~HeapGrowthCommitted() { stop(); }

void HeapGrowthCommitted::stopSoon() { helper_.stopSoon(); }

void HeapGrowthCommitted::stop() { helper_.stop(); }

void HeapGrowthCommitted::run(char* from, std::size_t mostBytes) {
    const std::uintptr_t mask = smallPageBytes() - 1;
    char* committedTo = from;
    std::unique_lock<std::mutex> lock(helper_.mutex);
    while (!helper_.stopping) {
        lock.unlock();
        char* const end = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(heapEnd()) & ~mask);
        // A heap shrunk at its end gives those pages back: grown again, they are fresh.
        if (end < committedTo) committedTo = end;
        while (committedTo < end) {
            std::size_t bytes =
                std::min({static_cast<std::size_t>(end - committedTo), kHeapChunkBytes, mostBytes - bytesCommitted_});
            bytes &= ~static_cast<std::size_t>(mask);
            if (bytes == 0) return;  // as much as asked for
            if (!commitPages(committedTo, bytes)) {
                // Where the heap shrank meanwhile, it is looked at again at the next poll; else the
                // system commits nothing here.
                if (committedTo + bytes <= heapEnd()) return;
                break;
            }
            bytesCommitted_ += bytes;
            committedTo += bytes;
            std::lock_guard<std::mutex> stopLock(helper_.mutex);
            if (helper_.stopping) return;
        }
        lock.lock();
        helper_.wake.wait_for(lock, kHeapPollInterval, [this] { return helper_.stopping; });
    }
}

}  // namespace platform
