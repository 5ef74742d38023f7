#pragma once
// Cuts a UTF-8 text to a number of bytes between two characters: a name cut inside a character
// is refused by file systems that keep names as Unicode (exFAT, NTFS), and shows as garbage in a
// log or a message.

#include <cstddef>
#include <string_view>

namespace platform {

// How many of the text's first bytes to keep so that at most limit are kept and no character is
// split: one that the limit would cut goes whole. Bytes that are not UTF-8 are cut as any byte.
constexpr std::size_t utf8CutLength(std::string_view text, std::size_t limit) noexcept {
    auto byteAt = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.size() <= limit) return text.size();
    if ((byteAt(limit) & 0xC0) != 0x80) return limit;  // the first byte cut off starts a character
    // A character has at most three bytes after its first.
    for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
        const unsigned char byte = byteAt(limit - back);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF8 ? 4 : 1;
        return length > back ? limit - back : limit;
    }
    return limit;
}

// The text's first bytes, at most limit, cut between characters (see utf8CutLength).
constexpr std::string_view utf8Prefix(std::string_view text, std::size_t limit) noexcept {
    return text.substr(0, utf8CutLength(text, limit));
}

}  // namespace platform
