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

// Negative, zero or positive as a sorts before, with or after b.
inline int compare(const char* a, std::size_t aSize, const char* b, std::size_t bSize) noexcept {
    const std::size_t common = aSize < bSize ? aSize : bSize;
    std::size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            // The first differing byte decides; in memory order it is the lowest one on a
            // little-endian machine and the highest one on a big-endian machine.
            const std::uint64_t diff = x ^ y;
            const int shift = std::endian::native == std::endian::little ? (std::countr_zero(diff) & ~7)
                                                                         : (56 - (std::countl_zero(diff) & ~7));
            const unsigned xb = static_cast<unsigned>(x >> shift) & 0xFFu;
            const unsigned yb = static_cast<unsigned>(y >> shift) & 0xFFu;
            return xb < yb ? -1 : 1;
        }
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
    return a.size() == b.size() && compare(a.data(), a.size(), b.data(), b.size()) == 0;
}

}  // namespace byteorder

struct ByteOrderLess {
    using is_transparent = void;

    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return byteorder::compare(a.data(), a.size(), b.data(), b.size()) < 0;
    }
};
