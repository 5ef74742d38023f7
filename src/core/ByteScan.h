// Finding every place of one byte in a run of text, 16 bytes at a time where the processor can.
// The project reader looks for line feeds and "<" in every line of files of hundreds of MB, and
// its lines are a few tens of bytes: one library call per byte found costs more there than the
// search itself. The JSON writers test every text they quote the same way.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace byteScan {

// Bit i set when p[i] == c, for the 16 bytes from p (all of them readable).
inline uint32_t mask16(const char* p, char c) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
#else
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i)
        mask |= static_cast<uint32_t>(p[i] == c) << i;
    return mask;
#endif
}

#if defined(__SSE2__)
// Bit i set when p[i] == c, for the 8 bytes from p (all of them readable).
inline uint32_t mask8(const char* p, char c) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)))) & 0xFFu;
}
#endif

// Bit i set when p[i] == c, for the 64 bytes from p (all of them readable).
inline uint64_t mask64(const char* p, char c) {
    return uint64_t(mask16(p, c)) | (uint64_t(mask16(p + 16, c)) << 16) | (uint64_t(mask16(p + 32, c)) << 32) |
           (uint64_t(mask16(p + 48, c)) << 48);
}

// Whether the first `size` bytes (at most 16) from a and from b are the same. Reads 16 bytes from
// each, all of them readable: a short compare without a library call.
inline bool samePrefix16(const char* a, const char* b, size_t size) {
#if defined(__SSE2__)
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(left, right)));
    const uint32_t wanted = (uint32_t(1) << size) - 1;
    return (same & wanted) == wanted;
#else
    return std::memcmp(a, b, size) == 0;
#endif
}

// Calls visit(offset) for every place of c in the `size` bytes from data, in increasing order,
// until visit returns false. Reads no byte outside them.
template <class Visit>
inline void forEach(const char* data, size_t size, char c, Visit&& visit) {
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        for (uint32_t mask = mask16(data + at, c); mask != 0; mask &= mask - 1) {
            if (!visit(at + static_cast<size_t>(std::countr_zero(mask)))) return;
        }
    }
    if (at == size) return;
    if (size >= 16) {
        // The last 16 bytes, of which the first ones were seen already.
        const size_t seen = 16 - (size - at);
        for (uint32_t mask = mask16(data + size - 16, c) >> seen; mask != 0; mask &= mask - 1) {
            if (!visit(at + static_cast<size_t>(std::countr_zero(mask)))) return;
        }
        return;
    }
#if defined(__SSE2__)
    // A text shorter than 16 bytes (a closing tag line): two loads of 8 bytes that overlap.
    if (size >= 8) {
        const uint32_t both = mask8(data, c) | (mask8(data + size - 8, c) << (size - 8));
        for (uint32_t mask = both; mask != 0; mask &= mask - 1) {
            if (!visit(static_cast<size_t>(std::countr_zero(mask)))) return;
        }
        return;
    }
#endif
    for (; at < size; ++at) {
        if (data[at] == c && !visit(at)) return;
    }
}

// Whether the `size` bytes from data are all ASCII from the blank (0x20) up, other than '"' and '\\': the text
// that a quoted JSON text holds as it is. Reads no byte outside them.
[[gnu::always_inline]] inline bool isPlainAscii(const char* data, size_t size) {
#if defined(__SSE2__)
    const auto anySpecial = [](__m128i bytes) {
        // Signed: the bytes from 0x80 up are below 0x20 too.
        const __m128i special = _mm_or_si128(
            _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
        return _mm_movemask_epi8(special) != 0;
    };
    const auto special16 = [&](const char* p) {
        return anySpecial(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    if (size >= 16) {
        size_t at = 0;
        for (; at + 16 <= size; at += 16) {
            if (special16(data + at)) return false;
        }
        return at == size || !special16(data + size - 16);
    }
    // Shorter texts (most member names and values) in two overlapping loads of their own bytes.
    if (size >= 8) {
        return !anySpecial(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + size - 8))));
    }
    if (size >= 4) {
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::memcpy(&head, data, 4);
        std::memcpy(&tail, data + size - 4, 4);
        constexpr int kPlain = 0x41414141;  // "AAAA" in the lanes that hold no byte of the text
        return !anySpecial(_mm_set_epi32(kPlain, kPlain, static_cast<int>(tail), static_cast<int>(head)));
    }
#endif
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') return false;
    }
    return true;
}

// The offset of the first byte from `from` up to `size` that is one of Stops, or size when none is.
// Reads no byte outside the `size` bytes from data.
template <char... Stops>
inline size_t firstOf(const char* data, size_t from, size_t size) {
#if defined(__SSE2__)
    const auto hits = [](const char* p) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i any = _mm_setzero_si128();
        ((any = _mm_or_si128(any, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Stops)))), ...);
        return static_cast<uint32_t>(_mm_movemask_epi8(any));
    };
    for (; from + 16 <= size; from += 16) {
        if (const uint32_t mask = hits(data + from); mask != 0)
            return from + static_cast<size_t>(std::countr_zero(mask));
    }
    if (from == size) return size;
    if (size >= 16) {
        // The last 16 bytes, of which the first ones were seen already.
        const uint32_t mask = hits(data + size - 16) >> (16 - (size - from));
        return mask != 0 ? from + static_cast<size_t>(std::countr_zero(mask)) : size;
    }
#endif
    for (; from < size; ++from) {
        if (((data[from] == Stops) || ...)) return from;
    }
    return size;
}

// How many of the `size` bytes from data are c. Reads no byte outside them.
inline size_t count(const char* data, size_t size, char c) {
    size_t total = 0;
    size_t at = 0;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(c);
    while (size - at >= 16) {
        // Each lane counts up to 255 matches, then the lanes are summed.
        const size_t end = at + std::min((size - at) / 16, size_t(255)) * 16;
        __m128i lanes = _mm_setzero_si128();
        const auto add16 = [&](size_t from) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, needle));
        };
        // 64 bytes a turn: the loop's own steps cost as much as the count of 16 bytes.
        for (; at + 64 <= end; at += 64) {
            add16(at);
            add16(at + 16);
            add16(at + 32);
            add16(at + 48);
        }
        for (; at < end; at += 16)
            add16(at);
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<size_t>(_mm_extract_epi16(sums, 0) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; at < size; ++at)
        total += data[at] == c ? 1 : 0;
    return total;
}

#if defined(__SSE2__)
// Bit i set when byte i of `bytes` is an ASCII byte of XML names: a letter, a digit, '_', ':', '.', '-'.
inline uint32_t asciiNameBytes16(__m128i bytes) {
    // low <= x <= top, unsigned: x - low below top - low + 1, moved by 0x80 into a signed compare.
    const auto within = [](__m128i x, int low, int top) {
        return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - low))),
                              _mm_set1_epi8(static_cast<char>(top - low + 1 - 0x80)));
    };
    // Setting 0x20 turns the upper-case letters into the lower-case ones and no other byte.
    const __m128i letters = within(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), 'a', 'z');
    // '-', '.', the digits and ':': the bytes from '-' to ':' but '/'.
    const __m128i digits = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('/')), within(bytes, '-', ':'));
    const __m128i marks = _mm_or_si128(digits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_')));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(letters, marks)));
}
#endif

constexpr bool isAsciiNameByte(unsigned char byte) {
    const unsigned char lower = byte | 0x20;
    return (lower >= 'a' && lower <= 'z') || (byte >= '0' && byte <= ':') || byte == '-' || byte == '.' || byte == '_';
}

// Where the run of ASCII XML name bytes from `from` ends: at the first byte that is not one (a
// byte from 0x80 up among them), or at size. Reads no byte outside the `size` bytes from data.
[[gnu::always_inline]] inline size_t asciiXmlNameEnd(const char* data, size_t from, size_t size) {
#if defined(__SSE2__)
    const auto stops = [](const char* p) {
        return ~asciiNameBytes16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) & 0xFFFFu;
    };
    for (; from + 16 <= size; from += 16) {
        if (const uint32_t stop = stops(data + from); stop != 0)
            return from + static_cast<size_t>(std::countr_zero(stop));
    }
    if (from < size && size >= 16) {
        // The last 16 bytes, of which the first ones were seen already.
        const uint32_t stop = stops(data + size - 16) >> (16 - (size - from));
        return stop != 0 ? from + static_cast<size_t>(std::countr_zero(stop)) : size;
    }
#endif
    while (from < size && isAsciiNameByte(static_cast<unsigned char>(data[from])))
        ++from;
    return from;
}

// Where the run of XML name bytes from `from` ends (letters, digits, '_', ':', '.', '-', and every
// byte from 0x80 up: names are checked loosely past ASCII), and whether the run is all ASCII.
// Reads no byte outside the `size` bytes from data.
struct NameRun {
    size_t end;
    bool ascii;
};

[[gnu::always_inline]] inline NameRun xmlNameRun(const char* data, size_t from, size_t size) {
    uint32_t high = 0;  // the bytes from 0x80 up seen in the run
#if defined(__SSE2__)
    // The bytes that end a name, and in `highs` those from 0x80 up (negative as signed bytes).
    const auto stops = [](const char* p, uint32_t& highs) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        highs = static_cast<uint32_t>(_mm_movemask_epi8(bytes));
        return ~(highs | asciiNameBytes16(bytes)) & 0xFFFFu;
    };
    const auto ended = [&](size_t at, uint32_t stop, uint32_t highs) {
        const int length = std::countr_zero(stop);
        high |= highs & ((uint32_t(1) << length) - 1);
        return NameRun{at + static_cast<size_t>(length), high == 0};
    };
    for (; from + 16 <= size; from += 16) {
        uint32_t highs = 0;
        if (const uint32_t stop = stops(data + from, highs); stop != 0) return ended(from, stop, highs);
        high |= highs;
    }
    if (from < size && size >= 16) {
        // The last 16 bytes, of which the first ones were seen already.
        const size_t seen = 16 - (size - from);
        uint32_t highs = 0;
        const uint32_t stop = stops(data + size - 16, highs) >> seen;
        highs >>= seen;
        if (stop != 0) return ended(from, stop, highs);
        return NameRun{size, (high | highs) == 0};
    }
#endif
    for (; from < size; ++from) {
        const auto byte = static_cast<unsigned char>(data[from]);
        if (byte < 0x80 && !isAsciiNameByte(byte)) break;
        high |= byte >> 7;
    }
    return NameRun{from, high == 0};
}

}  // namespace byteScan
