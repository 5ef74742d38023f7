#pragma once
// Settings of the C library's heap for commands that build and then drop a large working set.

#include <cstddef>

namespace platform {

// Freed small blocks are merged with their free neighbours at once instead of waiting in
// per-size lists, so memory dropped by one phase (the project model) is reused by the next
// (the result documents) and large requests do not first sort those lists. Process-wide;
// false when the C library has no such setting.
bool mergeFreedSmallBlocks();

// Where the heap grew: `bytes` from `start`; empty (0 bytes) when it did not.
struct HeapSpan {
    void* start = nullptr;
    std::size_t bytes = 0;
};

// Grows the heap by about `bytes` at once and asks for large pages over that span, so that
// filling it costs one page fault per large page instead of one per small page; blocks up to
// tens of megabytes are then taken from the heap as well, and the heap is no longer shrunk.
// Untouched pages take no memory. Process-wide, for commands whose working set is known to
// be large. Returns the new span, which the heap fills from its start upwards; empty when the
// heap did not grow in large pages: under the sanitizers (nothing changed), where the C library
// has no such settings, or when the system refused the span or its large pages.
HeapSpan growHeapInLargePages(std::size_t bytes);

}  // namespace platform
