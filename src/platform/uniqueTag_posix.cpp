#include "platform/uniqueTag_posix.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <random>

namespace platform {
namespace {

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHexDigit(char c) { return isDecimalDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

// Built by hand: a copy job names one temporary per file.
char* writeUniqueTag(char* out) {
    static_assert(kTemporaryUniqueDigits == 13, "12 bits of counter and 40 random bits");
    static std::atomic<unsigned> counter{0};
    // Asked once: the program never forks without exec.
    static const pid_t pid = ::getpid();
    static thread_local std::mt19937_64 random(std::random_device{}() ^ (static_cast<std::uint64_t>(pid) << 32));
    static constexpr char kHex[] = "0123456789abcdef";
    char* end = std::to_chars(out, out + 10, static_cast<long>(pid)).ptr;
    *end++ = '-';
    // The counter's last 12 bits as 3 hex digits, then 40 random bits as 10.
    const std::uint64_t bits =
        (static_cast<std::uint64_t>(counter.fetch_add(1) & 0xFFF) << 40) | (random() & 0xFF'FFFF'FFFF);
    for (int shift = 48; shift >= 0; shift -= 4)
        *end++ = kHex[(bits >> shift) & 0xF];
    return end;
}

std::size_t uniqueTagLength(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && isDecimalDigit(text[digits]))
        ++digits;
    if (digits == 0 || digits > 10 || text[0] == '0' || digits == text.size() || text[digits] != '-') return 0;
    const std::size_t length = digits + 1 + kTemporaryUniqueDigits;
    if (text.size() < length) return 0;
    for (std::size_t i = digits + 1; i < length; ++i)
        if (!isLowerHexDigit(text[i])) return 0;
    return length;
}

}  // namespace platform
