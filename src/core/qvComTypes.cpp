/*
 * Provides length-prefixed UTF-16 strings where the system has none. A single heap block holds a
 * 32-bit byte count, the units and a zero terminator. The pointer handed out addresses the units,
 * and SysFreeString steps back over the prefix to free the whole block.
 */
#include "core/qvComTypes.h"

#ifndef _WIN32

#include <cstdlib>
#include <cstring>

namespace {
// The byte length is stored in the four bytes before the first unit.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
}  // namespace

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
    // The multiplication is done in size_t so that a large length cannot wrap in 32 bits before
    // the check that follows.
    const std::size_t bytes = std::size_t{length} * sizeof(char16_t);
    // The byte count must fit the 32-bit prefix, so lengths above 0x7FFFFFFF units are refused.
    if (bytes > UINT32_MAX) return nullptr;
    // For example, length 3 needs 4 prefix bytes, 6 text bytes and 2 terminator bytes, which is a
    // 12-byte block.
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
    if (!block) return nullptr;
    const auto storedBytes = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &storedBytes, kPrefix);
    auto* units = reinterpret_cast<char16_t*>(block + kPrefix);
    if (text) {
        std::memcpy(units, text, bytes);
    } else {
        std::memset(units, 0, bytes);
    }
    // The terminator is written in every case, including length 0 and a null text.
    units[length] = u'\0';
    return units;
}

void SysFreeString(BSTR text) {
    // Undoes the prefix offset from SysAllocStringLen, so only pointers from that function may be
    // passed.
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

#endif
