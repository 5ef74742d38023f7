#pragma once
// For tests: reading back the system strings of core/qvComTypes.h, and bstrToUtf8 under the
// second name the string conversions give it.

#include <cstdint>
#include <cstring>

#include "core/qvComTypes.h"
#include "core/qvUtf8String.h"

#ifndef _WIN32
// The stored length in units, from the 32-bit byte length just before the first unit; 0 for
// null.
inline std::uint32_t SysStringLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof(bytes), sizeof(bytes));
    return bytes / sizeof(char16_t);
}
#endif

// The same result as bstrToUtf8.
inline qvUtf8String bstrToUtf8String(const BSTR& text) { return bstrToUtf8(text); }
