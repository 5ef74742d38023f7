#pragma once
// Settings of the C library's heap for commands that build and then drop a large working set.

#include <cstddef>

#include "platform/helperThread.h"

namespace platform {

// Freed small blocks are merged with their free neighbours at once instead of waiting in
// per-size lists, so memory dropped by one phase (the project model) is reused by the next
// (the result documents) and large requests do not first sort those lists. Process-wide;
// false when the C library has no such setting.
bool mergeFreedSmallBlocks();

// Blocks up to a few megabytes are taken from the heap and given back to it, never mapped and
// unmapped on their own, and the heap is not shrunk while it holds less than tens of megabytes
// free at its end: each unmapping of a process whose threads run on several processors makes all
// of them flush their address caches. Process-wide, for commands whose working set is small;
// false when the C library has no such settings.
bool keepFreedBlocksInHeap();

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

// Commits, on a helper thread, the pages the C library's heap grows by at its end, shortly
// after it grew, so that the code cutting blocks from the fresh end finds them present instead of
// taking a page fault per page. The helper looks at where the heap ends a few thousand times a
// second and commits what is new since it last looked; it starts with the free end the heap has
// now. It commits only memory the heap has taken from the system (at most the C library's
// padding at the end beyond what the blocks use), and never waits for or blocks the threads that
// use the heap. It commits no more than `mostBytes` in all: where the heap takes more than the
// caller expects, the rest comes on first write, so that blocks taken and not filled cannot raise
// the peak beyond that. Committing never changes what a page holds (see commitPages). No thread starts
// where the system cannot commit pages, under the sanitizers (whose heap is their own) or where
// the C library's heap does not grow at one end (not the GNU C library).
class HeapGrowthCommitted {
public:
    explicit HeapGrowthCommitted(std::size_t mostBytes);
    ~HeapGrowthCommitted();
    HeapGrowthCommitted(const HeapGrowthCommitted&) = delete;
    HeapGrowthCommitted& operator=(const HeapGrowthCommitted&) = delete;

    // Asks the helper to end after the chunk it may be committing, without waiting for it: a
    // stop() once the helper has ended costs the caller no wait.
    void stopSoon();

    // Ends and joins the helper. Safe to call twice.
    void stop();

    // Whether a helper thread was started.
    bool started() const { return helper_.started(); }

    // Bytes the helper committed; read after stop().
    std::size_t bytesCommitted() const { return bytesCommitted_; }

private:
    void run(char* from, std::size_t mostBytes);

    std::size_t bytesCommitted_ = 0;
    HelperThread helper_;  // last: joined first
};

}  // namespace platform
