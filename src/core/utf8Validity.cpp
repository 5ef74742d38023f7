#include "core/utf8Validity.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 when it is ill-formed; `maximal` receives
// the length of the maximal ill-formed subpart then (at least 1).
size_t sequenceLength(std::string_view bytes, size_t at, size_t& maximal) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(at);
    maximal = 1;
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return 0;
        const uint8_t next = byte(at + i);
        const uint8_t min = i == 1 ? low : 0x80;
        const uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return 0;
        maximal = i + 1;
    }
    return length;
}

// The length of the plain ASCII run at the start, eight bytes at a time.
size_t asciiPrefix(std::string_view bytes) {
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        if (word & 0x8080808080808080ULL) break;
        at += 8;
    }
    while (at < bytes.size() && static_cast<uint8_t>(bytes[at]) < 0x80)
        ++at;
    return at;
}

// The UTF-16 code unit that the three bytes at `at` encode when they are a surrogate (ED A0..BF
// 80..BF), else 0.
unsigned surrogateAt(std::string_view bytes, size_t at) {
    if (at + 3 > bytes.size()) return 0;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    if (byte(0) != 0xED || byte(1) < 0xA0 || byte(1) > 0xBF || byte(2) < 0x80 || byte(2) > 0xBF) return 0;
    return 0xD000u | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xFu];
}

// The bytes with each ill-formed part replaced by what put(out, at, maximal) appends, which gives
// the number of bytes it stood for (at least 1).
template <class Put>
std::string replaceIllFormed(std::string_view bytes, Put put) {
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t at = 0;
    while (at < bytes.size()) {
        size_t maximal = 0;
        const size_t length = sequenceLength(bytes, at, maximal);
        if (length == 0) {
            at += put(out, at, maximal);
        } else {
            out.append(bytes, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    size_t at = asciiPrefix(bytes);
    while (at < bytes.size()) {
        size_t maximal = 0;
        const size_t length = sequenceLength(bytes, at, maximal);
        if (length == 0) return false;
        at += length;
        if (length == 1) at += asciiPrefix(bytes.substr(at));
    }
    return true;
}

std::string toValidUtf8(std::string_view bytes) {
    return replaceIllFormed(bytes, [](std::string& out, size_t, size_t maximal) {
        out += kReplacement;
        return maximal;
    });
}

std::string spellInvalidUtf8(std::string_view bytes) {
    return replaceIllFormed(bytes, [bytes](std::string& out, size_t at, size_t) -> size_t {
        if (const unsigned surrogate = surrogateAt(bytes, at); surrogate != 0) {
            appendHex(out, "\\u", surrogate, 4);
            return 3;
        }
        appendHex(out, "\\x", static_cast<uint8_t>(bytes[at]), 2);
        return 1;
    });
}
