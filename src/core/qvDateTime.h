#pragma once
// The current local date and time as text.

#include <cstdint>

#include "core/qvUtf8String.h"

namespace qvDateTimeFormats {
inline constexpr std::uint8_t READABLE = 0;   // "2024-03-07 09:05:01"
inline constexpr std::uint8_t FILE_NAME = 1;  // "2024-03-07_09-05-01"
}  // namespace qvDateTimeFormats

// Empty for any other format.
qvUtf8String getDateTimeNow(std::uint8_t format);
