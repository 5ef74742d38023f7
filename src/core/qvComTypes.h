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

// Variant value kinds, numbered as the Blackmagic RAW library for Linux numbers them.
using VARTYPE = std::uint32_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_UI1 = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_UI2 = 3;
inline constexpr VARTYPE VT_I4 = 4;
inline constexpr VARTYPE VT_UI4 = 5;
inline constexpr VARTYPE VT_R4 = 6;
inline constexpr VARTYPE VT_BSTR = 7;
inline constexpr VARTYPE VT_SAFEARRAY = 8;
inline constexpr VARTYPE VT_R8 = 9;

// A one-dimensional typed array as that library passes it.
struct SafeArrayBound {
    std::uint32_t lLbound;
    std::uint32_t cElements;
};
struct SafeArray {
    VARTYPE variantType;
    std::uint32_t cDims;
    void* data;
    SafeArrayBound bounds;
};

// A tagged value as that library passes it; its strings are UTF-8.
struct Variant {
    VARTYPE vt;
    union {
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int32_t intVal;
        std::uint32_t uintVal;
        float fltVal;
        double dblVal;
        const char* bstrVal;
        SafeArray* parray;
    };
};
using VARIANT = Variant;
using SAFEARRAY = SafeArray;

#endif
