#pragma once
// Settings of the C library's heap for commands that build and then drop a large working set.

namespace platform {

// Freed small blocks are merged with their free neighbours at once instead of waiting in
// per-size lists, so memory dropped by one phase (the project model) is reused by the next
// (the result documents) and large requests do not first sort those lists. Process-wide;
// false when the C library has no such setting.
bool mergeFreedSmallBlocks();

}  // namespace platform
