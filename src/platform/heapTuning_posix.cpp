#include "platform/heapTuning.h"

#include <unistd.h>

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

}  // namespace platform
