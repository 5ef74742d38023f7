#pragma once
// The trimming tool's exceptions, its log path into FFmpeg's logging and its progress hook.
// The tool keeps these apart from the program's logger: its lines go to FFmpeg's log output.

#include <cstdarg>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#define FFTRIM_PRINTF(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))

// Level of a tool message; written to FFmpeg's log at INFO, WARNING and ERROR.
enum class LogLevel : int { Info = 0, Warning = 1, Error = 2 };

// printf-style formatting into a std::string (a null text for %s prints "(null)").
std::string formatString(const char* format, va_list args) FFTRIM_PRINTF(1, 0);

// FFmpeg's text for an error code, or "-no description found-".
std::string avErrorText(int avError);

namespace fftrim {

// A step of the tool that cannot go on. The text lives in message, not in what().
class Exception : public std::exception {
public:
    Exception(const char* format, ...) FFTRIM_PRINTF(2, 3);
    // Appends " AvError: " and FFmpeg's text for avError to the formatted message.
    Exception(int avError, const char* format, ...) FFTRIM_PRINTF(3, 4);

    std::string message;
    std::string file;
    int line = 0;
    std::string function;

protected:
    Exception() = default;
};

// An Exception that also names the source file, line and function that threw it.
class Exception2 : public Exception {
public:
    Exception2(const char* sourcePath, int line, const char* function, const char* format, ...) FFTRIM_PRINTF(5, 6);
    Exception2(const char* sourcePath, int line, const char* function, int avError, const char* format, ...)
        FFTRIM_PRINTF(6, 7);
};

// Writes an Exception at Error: the message, then "[file, line, function()]" when it has a file.
void reportException(const Exception& exception);

// For catch-all handlers only: reports the exception in flight by its type, then the position
// of the handler and an optional extra text. Never throws.
void reportCurrentException(const char* sourcePath, int line, const char* function, const char* format = nullptr, ...)
    FFTRIM_PRINTF(4, 5);

}  // namespace fftrim

// The file name of a source path: after the last '/', else after the last '\', else all of it.
std::string sourceFileName(const char* sourcePath);

// Target of the tool's messages. Its default target is logTextToFFmpeg; each request routes it
// into its own result while it runs.
using FftrimLogFunction = std::function<void(LogLevel, const std::string&)>;
extern FftrimLogFunction fftrimLogFunction;

// Progress hook: (stage, fraction of that stage from 0 to 1). Empty unless a run installed a
// printer; callers test it before calling.
using FftrimProgressFunction = std::function<void(int, float)>;
extern FftrimProgressFunction fftrimProgressFunction;

// Puts fftrimLogFunction back on logTextToFFmpeg.
void resetFftrimLogFunction();
// Empties fftrimProgressFunction.
void resetFftrimProgressFunction();

// Formats a message and hands it to fftrimLogFunction; does nothing when that is empty.
void fftrimLog(LogLevel level, const char* format, ...) FFTRIM_PRINTF(2, 3);

// Writes text verbatim (a '%' is printed as is) to FFmpeg's log, followed by CR LF.
void logTextToFFmpeg(LogLevel level, const std::string& text);

// av_vlog with format + CR LF. Bypasses fftrimLogFunction, so it never reaches a result.
void logToFFmpeg(LogLevel level, const char* format, ...) FFTRIM_PRINTF(2, 3);

// The messages of one piece of work done on a thread beside the request's own: what fftrimLog
// and FFmpeg's log received there, kept in order and replayed later on the request's thread, so
// the request's "Result" and the log read as if the work had run there.
class HeldMessages {
public:
    // Hands the messages on, in order, to where they would have gone, then forgets them.
    void replay();
    bool empty() const { return entries_.empty(); }

private:
    friend class HoldMessages;
    friend void fftrimLog(LogLevel, const char*, ...);
    friend void routeFFmpegLog(void*, int, const char*, va_list);

    struct Entry {
        bool fromFFmpeg = false;
        int level = 0;
        void* context = nullptr;  // FFmpeg's context of the message
        std::string text;
    };
    std::vector<Entry> entries_;
};

// While it lives, the messages of the calling thread go into `held` instead of out (FFmpeg's
// own only once routeFFmpegLogThroughHolds() ran).
class HoldMessages {
public:
    explicit HoldMessages(HeldMessages& held);
    ~HoldMessages();
    HoldMessages(const HoldMessages&) = delete;
    HoldMessages& operator=(const HoldMessages&) = delete;
};

// Where FFmpeg's log lines go that no hold keeps: av_log_default_callback unless set (tests
// collect them); null restores the default.
using FFmpegLogOutput = void (*)(void*, int, const char*, va_list);
void setFFmpegLogOutput(FFmpegLogOutput output);

// Routes FFmpeg's log through routeFFmpegLog, which keeps the lines of held threads and hands the
// others to the output. Call it on the request's thread before another thread holds messages.
void routeFFmpegLogThroughHolds();

// The callback FFmpeg's log is routed through.
void routeFFmpegLog(void* context, int level, const char* format, va_list args);
