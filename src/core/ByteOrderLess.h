#pragma once
// ByteOrderLess: the order of std::less<std::string> (bytes as unsigned char, then the shorter
// text first), compared inline eight bytes at a time. Keyed maps of the project model do most of
// their work in key comparisons, and the library's compare goes through an out-of-line memcmp for
// every node visited. Transparent, so a std::string_view finds a key without a temporary string.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace byteorder {

// Eight bytes from p, in memory order as one word.
inline std::uint64_t word(const char* p) noexcept {
    std::uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// Four bytes from p, in memory order as one word.
inline std::uint32_t word4(const char* p) noexcept {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

// Four bytes from p as a number whose order is that of the bytes compared one by one.
inline std::uint32_t orderedWord4(const char* p) noexcept {
    const std::uint32_t value = word4(p);
    return std::endian::native == std::endian::little ? __builtin_bswap32(value) : value;
}

// The order of two different words by their first differing byte in memory order: the lowest
// one on a little-endian machine, the highest one on a big-endian machine.
inline int wordOrder(std::uint64_t x, std::uint64_t y) noexcept {
    const std::uint64_t diff = x ^ y;
    const int shift = std::endian::native == std::endian::little ? (std::countr_zero(diff) & ~7)
                                                                 : (56 - (std::countl_zero(diff) & ~7));
    const unsigned xb = static_cast<unsigned>(x >> shift) & 0xFFu;
    const unsigned yb = static_cast<unsigned>(y >> shift) & 0xFFu;
    return xb < yb ? -1 : 1;
}

// Negative, zero or positive as a sorts before, with or after b.
inline int compare(const char* a, std::size_t aSize, const char* b, std::size_t bSize) noexcept {
    const std::size_t common = aSize < bSize ? aSize : bSize;
    if (common < 8 && common >= 4) {
        // Identifiers of a few digits: the first four bytes, then the last four common ones
        // (overlapping those found equal), each as one number.
        std::uint32_t x = orderedWord4(a);
        std::uint32_t y = orderedWord4(b);
        if (x == y) {
            x = orderedWord4(a + common - 4);
            y = orderedWord4(b + common - 4);
        }
        if (x != y) return x < y ? -1 : 1;
        return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
    }
    std::size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        const std::uint64_t x = word(a + i);
        const std::uint64_t y = word(b + i);
        if (x != y) return wordOrder(x, y);
    }
    if (i < common && common >= 8) {
        // The last eight common bytes, overlapping some already found equal: the first
        // difference among them lies in the bytes not yet compared.
        const std::uint64_t x = word(a + common - 8);
        const std::uint64_t y = word(b + common - 8);
        if (x != y) return wordOrder(x, y);
        i = common;
    }
    for (; i < common; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
}

// Whether a and b hold the same bytes; inline like compare, for keys checked once per line.
inline bool equal(std::string_view a, std::string_view b) noexcept {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    if (size < 8) {
        if (size >= 4)
            return word4(a.data()) == word4(b.data()) && word4(a.data() + size - 4) == word4(b.data() + size - 4);
        for (std::size_t i = 0; i < size; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    for (std::size_t i = 0; i + 8 < size; i += 8)
        if (word(a.data() + i) != word(b.data() + i)) return false;
    return word(a.data() + size - 8) == word(b.data() + size - 8);
}

}  // namespace byteorder

struct ByteOrderLess {
    using is_transparent = void;

    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return byteorder::compare(a.data(), a.size(), b.data(), b.size()) < 0;
    }
};
