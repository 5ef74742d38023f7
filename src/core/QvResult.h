#pragma once
// QvResult: what a fallible operation returns by value: success, or failure
// with its text and the kind of failure. A plain value (byte copy, no pointer
// outside itself), so it crosses module boundaries as it is.
//
// `message` holds at most 256 bytes and has no terminating zero when full:
// read it with messageText() (strnlen(message, 256)). A longer failure text
// is cut at a code-point boundary so the kept bytes stay valid UTF-8.
//
// Callers that decide something from a failure branch on its kind, never on
// its text; the text is for the log and the user:
//
//     if (QvResult read = ...; read.is(QvErrorKind::NotFound)) ...
//     return QvResult::failure(QvErrorKind::Refused, "output is the input : " + path);
//     return QvResult::systemFailure(rc, "Impossible to open " + path);  // rc: an errno value

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Why an operation failed. Producers pick the kind that names the cause; a
// caller that must tell causes apart tests it with QvResult::is.
enum class QvErrorKind : std::uint8_t {
    None = 0,          // success
    Unspecified,       // a failure built from its text alone: no caller branches on it
    NotFound,          // nothing at the path or a folder of it (ENOENT, ENOTDIR), or no member of that name
    Exists,            // something is already where a new entry was to go (EEXIST)
    NotRegular,        // a folder, FIFO, device, socket or link where a regular file is needed
    TooLarge,          // larger than the size the reader accepts (EFBIG)
    InvalidData,       // read, but not what it must hold: text that does not parse, a value of the wrong kind
    IO,                // the system failed to read, write, rename or flush (EIO, ENOSPC, EXDEV, ...)
    PermissionDenied,  // the user may not read or write it (EACCES, EPERM, EROFS)
    Refused,           // refused by the program before it tried: a write target that is one of the run's own files
};

// The kind of an errno value as the system reports it: NotFound, Exists,
// NotRegular (EISDIR, ENXIO), TooLarge, PermissionDenied, else IO; 0 gives None.
// A producer whose EINVAL means more (an entry that is not a regular file)
// names the kind itself.
QvErrorKind errorKindOf(int systemError) noexcept;

// [[nodiscard]]: a failure dropped on the floor is a bug; a caller that ignores one on purpose
// says so with a (void) cast and a few words why.
struct [[nodiscard]] QvResult {
    static constexpr std::size_t kMessageSize = 256;

    bool error = false;
    // A warning beside success: callers that find `error` false and
    // `warning` true report `message` as a warning.
    bool warning = false;
    char message[kMessageSize] = {};
    // Read them with kind() and systemError(): a success always answers None and 0.
    QvErrorKind errorKind = QvErrorKind::None;
    int systemErrorValue = 0;

    // Success: no error, no warning, an all-zero message, kind None.
    QvResult() = default;
    // Failure of kind Unspecified with the text's bytes before its first zero byte.
    explicit QvResult(const std::string& failureText);
    explicit QvResult(const char* failureText);

    // Failure of the given kind (Unspecified when None is given) with its text.
    static QvResult failure(QvErrorKind kind, std::string_view failureText);
    // Failure from an errno value: the kind errorKindOf gives (IO for 0), the
    // value kept for callers whose documented text is the system's.
    static QvResult systemFailure(int systemError, std::string_view failureText);
    // Failure of the given kind that also keeps the errno value behind it.
    static QvResult systemFailure(QvErrorKind kind, int systemError, std::string_view failureText);

    // The message bytes: those before the first zero, at most 256.
    std::string_view messageText() const noexcept;
    // None for a success; Unspecified for a failure built from its text alone.
    QvErrorKind kind() const noexcept { return error ? errorKind : QvErrorKind::None; }
    bool is(QvErrorKind expected) const noexcept { return kind() == expected; }
    // The errno value behind a failure, 0 when there is none (or on success).
    int systemError() const noexcept { return error ? systemErrorValue : 0; }
};

// "NotFound", "Exists", ...: the kind's name, for logs and test output.
const char* errorKindName(QvErrorKind kind) noexcept;
