/*
 * Builds QvResult values and names their kinds. Every failure goes through copyMessage, which
 * drops text from its first zero byte and cuts it to the 256-byte field. The constructors and
 * failure() set error and the kind, and systemFailure() adds the errno value to what failure()
 * builds.
 */
#include "core/QvResult.h"

#include <cerrno>
#include <cstring>

#include "platform/utf8Cut.h"

namespace {

// The text's bytes before its first zero byte, cut to fit the message.
void copyMessage(char (&message)[QvResult::kMessageSize], std::string_view text) {
    const std::size_t zero = text.find('\0');
    // Text past an embedded zero is dropped, so "ab\0cd" keeps "ab".
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    const std::string_view kept = platform::utf8Prefix(text, QvResult::kMessageSize);
    // Only the kept bytes are written, so the rest of message must already be zero; the default
    // member initializer does this for every result built here.
    std::memcpy(message, kept.data(), kept.size());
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
            // Every other errno, EINVAL included, counts as IO.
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
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "Unknown";
}

QvResult::QvResult(const char* failureText) : error(true), errorKind(QvErrorKind::Unspecified) {
    if (!failureText) return;
    // strnlen stops after kMessageSize + 1 bytes, so a long text is never scanned to its end, yet
    // the view stays longer than the field whenever the text is. A null pointer leaves the message
    // empty.
    copyMessage(message, std::string_view(failureText, strnlen(failureText, kMessageSize + 1)));
}

QvResult::QvResult(const std::string& failureText) : QvResult(failureText.c_str()) {}

QvResult QvResult::failure(QvErrorKind kind, std::string_view failureText) {
    QvResult result;
    result.error = true;
    // A failure never reports None, so is(None) holds only for a success.
    result.errorKind = kind == QvErrorKind::None ? QvErrorKind::Unspecified : kind;
    copyMessage(result.message, failureText);
    return result;
}

QvResult QvResult::systemFailure(int systemError, std::string_view failureText) {
    const QvErrorKind kind = errorKindOf(systemError);
    // Errno 0 maps to None, which would hide the failure, so it is reported as IO.
    return systemFailure(kind == QvErrorKind::None ? QvErrorKind::IO : kind, systemError, failureText);
}

QvResult QvResult::systemFailure(QvErrorKind kind, int systemError, std::string_view failureText) {
    QvResult result = failure(kind, failureText);
    result.systemErrorValue = systemError;
    return result;
}

// A full field has no terminating zero, so the scan stops at the field size.
std::string_view QvResult::messageText() const noexcept { return {message, strnlen(message, kMessageSize)}; }
