#include "platform/pageMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void* allocateAlignedPages(std::size_t bytes, std::size_t alignment) {
    // Map more than asked, then unmap the unaligned head and the tail beyond the block.
    const std::size_t mapped = bytes + alignment;
    void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(area);
    const std::uintptr_t aligned = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    const std::size_t head = aligned - start;
    if (head > 0) munmap(area, head);
    const std::size_t tail = mapped - head - bytes;
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(block, bytes, MADV_HUGEPAGE);  // only advice: small pages when refused
#endif
    return block;
}

void releaseAlignedPages(void* block, std::size_t bytes) {
    if (block != nullptr) munmap(block, bytes);
}

}  // namespace platform
