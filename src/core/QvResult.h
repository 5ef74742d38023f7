#pragma once
// QvResult: what a fallible operation returns by value: success, or failure
// with its text. A plain value (byte copy, no pointer outside itself).
//
// `message` holds at most 256 bytes and has no terminating zero when full:
// read it with messageText() (strnlen(message, 256)). A longer failure text
// is cut at a code-point boundary so the kept bytes stay valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

// [[nodiscard]]: a failure dropped on the floor is a bug; a caller that ignores one on purpose
// says so with a (void) cast and a few words why.
struct [[nodiscard]] QvResult {
    static constexpr std::size_t kMessageSize = 256;

    bool error = false;
    // A warning beside success: callers that find `error` false and
    // `warning` true report `message` as a warning.
    bool warning = false;
    char message[kMessageSize] = {};

    // Success: no error, no warning, an all-zero message.
    QvResult() = default;
    // Failure with the text's bytes before its first zero byte.
    explicit QvResult(const std::string& failureText);
    explicit QvResult(const char* failureText);

    // The message bytes: those before the first zero, at most 256.
    std::string_view messageText() const noexcept;
};
