#pragma once
// Memory taken straight from the system in large aligned blocks, for allocators that fill a
// block at a time. Large pages can be asked for where the system offers them on request: one
// fault then maps a whole large page instead of one small page per fault, but zeroes all of it.

#include <cstddef>

namespace platform {

// `bytes` of zero-filled memory starting at a multiple of `alignment` (a power of two and a
// multiple of the page size), in small pages unless adviseLargePages asks otherwise; nullptr
// when the system refuses.
void* allocateAlignedPages(std::size_t bytes, std::size_t alignment);

// Gives back a block from allocateAlignedPages with the same size.
void releaseAlignedPages(void* block, std::size_t bytes);

// Maps every page of [start, start + bytes) (page-aligned, mapped, writable) now, in one call,
// instead of one fault at a time on first write: for memory the caller is about to fill, on a
// thread that has nothing better to do. Where the system cannot (kernels before 5.14, or under
// the sanitizers) nothing happens and the pages come on first write. False then.
bool commitPages(void* start, std::size_t bytes);

// Gives the whole pages inside [start, start + bytes) of mapped, writable private memory back to
// the system while keeping them mapped: they read as zero afterwards and take memory again when
// written. False when the system refused or no whole page lies inside.
bool releasePages(void* start, std::size_t bytes);

// Size of one small page, as the system reports it.
std::size_t smallPageBytes();

// Size of one large page (2 MiB on x86-64).
inline constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;

// Asks for large pages over the whole large pages inside [start, start + bytes) of mapped,
// writable memory; only advice: small pages where the system refuses. False when nothing was
// advised.
bool adviseLargePages(void* start, std::size_t bytes);

}  // namespace platform
