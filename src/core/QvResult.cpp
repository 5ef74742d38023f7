#include "core/QvResult.h"

#include <cerrno>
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

// The text's bytes before its first zero byte, cut to fit the message.
void copyMessage(char (&message)[QvResult::kMessageSize], std::string_view text) {
    const std::size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    std::memcpy(message, text.data(), keptLength(text.data(), text.size(), QvResult::kMessageSize));
}

}  // namespace

QvErrorKind errorKindOf(int systemError) noexcept {
    switch (systemError) {
        case 0:
            return QvErrorKind::None;
        case ENOENT:
        case ENOTDIR:
            return QvErrorKind::NotFound;
        case EEXIST:
            return QvErrorKind::Exists;
        case EISDIR:
        case ENXIO:
            return QvErrorKind::NotRegular;
        case EFBIG:
            return QvErrorKind::TooLarge;
        case EACCES:
        case EPERM:
        case EROFS:
            return QvErrorKind::PermissionDenied;
        default:
            return QvErrorKind::IO;
    }
}

const char* errorKindName(QvErrorKind kind) noexcept {
    switch (kind) {
        case QvErrorKind::None:
            return "None";
        case QvErrorKind::Unspecified:
            return "Unspecified";
        case QvErrorKind::NotFound:
            return "NotFound";
        case QvErrorKind::Exists:
            return "Exists";
        case QvErrorKind::NotRegular:
            return "NotRegular";
        case QvErrorKind::TooLarge:
            return "TooLarge";
        case QvErrorKind::InvalidData:
            return "InvalidData";
        case QvErrorKind::IO:
            return "IO";
        case QvErrorKind::PermissionDenied:
            return "PermissionDenied";
        case QvErrorKind::Refused:
            return "Refused";
    }
    return "Unknown";
}

QvResult::QvResult(const char* failureText) : error(true), errorKind(QvErrorKind::Unspecified) {
    if (!failureText) return;
    copyMessage(message, std::string_view(failureText, strnlen(failureText, kMessageSize + 1)));
}

QvResult::QvResult(const std::string& failureText) : QvResult(failureText.c_str()) {}

QvResult QvResult::failure(QvErrorKind kind, std::string_view failureText) {
    QvResult result;
    result.error = true;
    result.errorKind = kind == QvErrorKind::None ? QvErrorKind::Unspecified : kind;
    copyMessage(result.message, failureText);
    return result;
}

QvResult QvResult::systemFailure(int systemError, std::string_view failureText) {
    const QvErrorKind kind = errorKindOf(systemError);
    return systemFailure(kind == QvErrorKind::None ? QvErrorKind::IO : kind, systemError, failureText);
}

QvResult QvResult::systemFailure(QvErrorKind kind, int systemError, std::string_view failureText) {
    QvResult result = failure(kind, failureText);
    result.systemErrorValue = systemError;
    return result;
}

std::string_view QvResult::messageText() const noexcept { return {message, strnlen(message, kMessageSize)}; }
