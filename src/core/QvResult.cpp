#include "core/QvResult.h"

#include <cstring>

namespace {

// How many of the first `length` bytes to keep so that at most `limit` are
// kept and a multi-byte sequence is never split: when the cut falls inside
// a sequence, the whole sequence goes.
std::size_t keptLength(const char* text, std::size_t length, std::size_t limit) {
    auto byteAt = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto isContinuation = [&](std::size_t i) { return (byteAt(i) & 0xC0) == 0x80; };
    if (length <= limit || !isContinuation(limit)) return limit < length ? limit : length;
    // The first dropped byte continues a sequence: drop its lead byte too.
    // A sequence has at most three continuation bytes.
    for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
        const std::size_t i = limit - back;
        if (!isContinuation(i)) return byteAt(i) >= 0xC0 ? i : limit;
    }
    return limit;
}

}  // namespace

QvResult::QvResult(const char* failureText) : error(true) {
    if (!failureText) return;
    const std::size_t length = strnlen(failureText, kMessageSize + 1);
    std::memcpy(message, failureText, keptLength(failureText, length, kMessageSize));
}

QvResult::QvResult(const std::string& failureText) : QvResult(failureText.c_str()) {}

std::string_view QvResult::messageText() const noexcept { return {message, strnlen(message, kMessageSize)}; }
