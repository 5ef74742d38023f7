#pragma once
// Tags that make a name no other run holds. For the platform's own sources only.

#include <cstddef>

namespace platform {

// Room for the longest tag: a process id of ten digits, "-" and 13 hex digits.
inline constexpr std::size_t kUniqueTagSize = 10 + 1 + 13;

// Writes "<pid>-<13 lower-case hex digits>" at out (kUniqueTagSize bytes of room, no NUL written)
// and returns its end. The hex digits are 12 bits of a counter and 40 random bits: the process id
// tells a leftover's run, and the random bits keep apart two runs of one id (each the first
// process of its own PID namespace, sharing a folder). Assumes no fork without exec.
char* writeUniqueTag(char* out);

}  // namespace platform
