#pragma once
// The few COM types that cross our boundaries (SDK result codes and SDK
// strings). On Windows they come from the system headers; elsewhere we
// declare compatible stand-ins so the same code compiles everywhere.

#include <cstdint>

#ifdef _WIN32
#include <wtypes.h>
#include <oleauto.h>
#else

// A COM result code: 32 bits, negative on failure.
using HRESULT = std::int32_t;

// A length-prefixed UTF-16 string. The pointer addresses the first unit;
// the byte length (32 bits) sits just before it and a zero unit follows the
// text. Allocate with SysAllocStringLen, release with SysFreeString.
using BSTR = char16_t*;

// A new string holding `length` units copied from `text` (or zero units
// when `text` is null), zero-terminated. Returns null only when out of memory.
BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length);
// Releases a string from SysAllocStringLen; null is allowed.
void SysFreeString(BSTR text);
// The stored length in units; 0 for null.
std::uint32_t SysStringLen(BSTR text);

#endif
