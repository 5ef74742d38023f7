/*
 * Implements the page helpers with mmap, munmap and madvise; the advice calls round a span inward
 * to whole pages first, and the large-page and commit calls return false where the build lacks the
 * madvise flag they need.
 */
#include "platform/pageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void* allocateAlignedPages(std::size_t bytes, std::size_t alignment) {
    // Map more than asked, then unmap the unaligned head and the tail beyond the block.
    const std::size_t mapped = bytes + alignment;
    void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    // Rounds up to the alignment: for start 0x1000 and alignment 0x200000 this gives 0x200000, a
    // head of 0x1FF000 bytes to unmap, and a tail of alignment minus head, 0x1000 bytes.
    const std::uintptr_t aligned = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    const std::size_t head = aligned - start;
    if (head > 0) munmap(area, head);
    const std::size_t tail = mapped - head - bytes;
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    return reinterpret_cast<void*>(aligned);
}

namespace {

// Gives `advice` for the whole pages of `pageBytes` within [start, start + bytes); false when none
// lies there or the system refuses.
bool adviseWholePages(void* start, std::size_t bytes, std::uintptr_t pageBytes, int advice) {
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + pageBytes - 1) & ~(pageBytes - 1);
    // first rounds up and end rounds down, so a span holding no whole page, such as one a byte
    // short of a page, gives end <= first.
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(pageBytes - 1);
    if (end <= first) return false;
    return madvise(reinterpret_cast<void*>(first), end - first, advice) == 0;
}

}  // namespace

bool adviseLargePages(void* start, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    return adviseWholePages(start, bytes, kLargePageBytes, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

bool commitPages(void* start, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    return madvise(start, bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}

std::size_t smallPageBytes() {
    // A function-local static: sysconf is called on first use only and the value is reused
    // afterwards.
    static const auto bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return bytes;
}

bool releasePages(void* start, std::size_t bytes) {
    return adviseWholePages(start, bytes, smallPageBytes(), MADV_DONTNEED);
}

void releaseAlignedPages(void* block, std::size_t bytes) {
    // A null block is ignored, so a failed allocation may be passed here as well.
    if (block != nullptr) munmap(block, bytes);
}

}  // namespace platform
