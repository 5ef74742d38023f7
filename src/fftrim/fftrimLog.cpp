#include "fftrim/fftrimLog.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

FftrimLogFunction fftrimLogFunction = logTextToFFmpeg;
FftrimProgressFunction fftrimProgressFunction;

namespace {

// FFmpeg's level for a tool level; an unknown one is announced and written as an error.
int ffmpegLevel(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return AV_LOG_INFO;
        case LogLevel::Warning:
            return AV_LOG_WARNING;
        case LogLevel::Error:
            return AV_LOG_ERROR;
    }
    av_log(nullptr, AV_LOG_ERROR, "Unknown LogLevel: %i\r\n", static_cast<int>(level));
    return AV_LOG_ERROR;
}

void logToFFmpegV(LogLevel level, const char* format, va_list args) FFTRIM_PRINTF(2, 0);
void logToFFmpegV(LogLevel level, const char* format, va_list args) {
    const int avLevel = ffmpegLevel(level);
    const std::string lineFormat = std::string(format) + "\r\n";
    av_vlog(nullptr, avLevel, lineFormat.c_str(), args);
}

}  // namespace

std::string formatString(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string avErrorText(int avError) {
    char buffer[65] = {};
    if (av_strerror(avError, buffer, sizeof buffer) < 0) return "-no description found-";
    return buffer;
}

std::string sourceFileName(const char* sourcePath) {
    if (!sourcePath) return {};
    if (const char* slash = std::strrchr(sourcePath, '/')) return slash + 1;
    if (const char* backslash = std::strrchr(sourcePath, '\\')) return backslash + 1;
    return sourcePath;
}

Exception::Exception(const char* format, ...) {
    va_list args;
    va_start(args, format);
    message = formatString(format, args);
    va_end(args);
}

Exception::Exception(int avError, const char* format, ...) {
    va_list args;
    va_start(args, format);
    message = formatString(format, args) + " AvError: " + avErrorText(avError);
    va_end(args);
}

Exception2::Exception2(const char* sourcePath, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    message = formatString(format, args);
    va_end(args);
    file = sourceFileName(sourcePath);
    this->line = line;
    this->function = function ? function : "";
}

Exception2::Exception2(const char* sourcePath, int line, const char* function, int avError, const char* format, ...) {
    va_list args;
    va_start(args, format);
    message = formatString(format, args) + " AvError: " + avErrorText(avError);
    va_end(args);
    file = sourceFileName(sourcePath);
    this->line = line;
    this->function = function ? function : "";
}

void resetFftrimLogFunction() { fftrimLogFunction = logTextToFFmpeg; }

void resetFftrimProgressFunction() { fftrimProgressFunction = nullptr; }

void fftrimLog(LogLevel level, const char* format, ...) {
    if (!fftrimLogFunction) return;
    va_list args;
    va_start(args, format);
    std::string text = formatString(format, args);
    va_end(args);
    fftrimLogFunction(level, text);
}

void logTextToFFmpeg(LogLevel level, const std::string& text) {
    const int avLevel = ffmpegLevel(level);
    av_log(nullptr, avLevel, "%s\r\n", text.c_str());
}

void logToFFmpeg(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logToFFmpegV(level, format, args);
    va_end(args);
}

void reportException(const Exception& exception) {
    if (exception.file.empty()) {
        logTextToFFmpeg(LogLevel::Error, exception.message);
        return;
    }
    logToFFmpeg(LogLevel::Error, "%s\r\n[%s, %i, %s()]", exception.message.c_str(), exception.file.c_str(),
                exception.line, exception.function.c_str());
}

void reportCurrentException(const char* sourcePath, int line, const char* function, const char* format, ...) {
    try {
        if (!std::current_exception()) throw 0;  // nothing in flight: report it as an unknown kind
        throw;
    } catch (const Exception& exception) {
        reportException(exception);
    } catch (const std::exception& exception) {
        logTextToFFmpeg(LogLevel::Error, exception.what());
    } catch (...) {
        logTextToFFmpeg(LogLevel::Error, "Exception of unknown type.");
    }
    try {
        std::string extra;
        if (format) {
            va_list args;
            va_start(args, format);
            extra = formatString(format, args);
            va_end(args);
        }
        logToFFmpeg(LogLevel::Error, " => %s\r\n[%s, %i, %s()]", extra.c_str(), sourceFileName(sourcePath).c_str(),
                    line, function ? function : "");
    } catch (...) {
        // Out of memory while reporting: nothing left to tell.
    }
}
