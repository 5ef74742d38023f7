#pragma once
// Tags that make a name no other run holds. For the platform's own sources only.

#include <cstddef>
#include <string_view>

#include "platform/filesystem.h"

namespace platform {

// Room for the longest tag: a process id of ten digits, "-" and the hex digits.
inline constexpr std::size_t kUniqueTagSize = 10 + 1 + kTemporaryUniqueDigits;

// Writes "<pid>-<13 lower-case hex digits>" at out (kUniqueTagSize bytes of room, no NUL written)
// and returns its end. The hex digits are 12 bits of a counter and 40 random bits: the process id
// tells a leftover's run, and the random bits keep apart two runs of one id (each the first
// process of its own PID namespace, sharing a folder). Assumes no fork without exec.
char* writeUniqueTag(char* out);

// The length of the tag that text starts with: a process id in decimal (no sign, no leading zero,
// at most ten digits), "-" and kTemporaryUniqueDigits lower-case hex digits; 0 when it starts with
// none.
std::size_t uniqueTagLength(std::string_view text);

}  // namespace platform
