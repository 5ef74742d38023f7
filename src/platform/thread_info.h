#pragma once
// Facts about the calling thread and the monotonic clock, as the logger prints them.

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (what tools such as top and gdb show).
std::uint64_t currentThreadId();

// The processor the calling thread runs on at this moment; 0 when the system cannot tell.
unsigned currentProcessorNumber();

// Nanoseconds of a monotonic clock with an arbitrary origin.
std::int64_t steadyClockNanoseconds();

}  // namespace platform
