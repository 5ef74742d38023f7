/*
 * Routes the tool's messages and FFmpeg's log lines to their outputs, with per-thread holds that
 * buffer both until replayed. fftrimLog formats a message and either appends it to the calling
 * thread's newest hold or passes it to fftrimLogFunction, which by default writes it through
 * av_log. routeFFmpegLog, once installed as FFmpeg's callback, does the same for FFmpeg's lines
 * and sends unheld ones to the output chosen by setFFmpegLogOutput. A HoldMessages registers its
 * HeldMessages for its thread in a mutex-guarded list while it lives, and replay later sends the
 * buffered entries on. The exception types build their messages with formatString, and
 * reportCurrentException logs the exception in flight followed by its call site.
 */
#include "fftrim/fftrimLog.h"

#include <cstdio>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

FftrimLogFunction fftrimLogFunction = logTextToFFmpeg;
FftrimProgressFunction fftrimProgressFunction;

namespace {

FFmpegLogOutput g_ffmpegLogOutput = av_log_default_callback;

// The holds of every thread, newest last. Not thread-local storage: this file lives in a module
// that is unloaded, and the leak checker trips over the storage of an unloaded module.
struct Hold {
    std::thread::id thread;
    HeldMessages* held;
};
std::mutex g_holdsMutex;
std::vector<Hold> g_holds;
std::atomic<int> g_holdCount{0};

// The hold of the calling thread, or null.
HeldMessages* heldHere() {
    // The count lets threads skip the lock while no hold exists anywhere.
    if (g_holdCount.load(std::memory_order_acquire) == 0) return nullptr;
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(g_holdsMutex);
    // Searched newest first, so with nested holds on one thread the innermost one collects.
    for (auto hold = g_holds.rbegin(); hold != g_holds.rend(); ++hold) {
        if (hold->thread == self) return hold->held;
    }
    return nullptr;
}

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
    // Reached only for values outside the three named levels, since each case returns.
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

// vsnprintf uses up a va_list, so the length is measured on a copy; the buffer gets one more byte
// for the terminator, trimmed afterwards. Formatting "%d" with 42 measures 2, fills 3 bytes and
// returns "42"; a length of 0 or an error gives an empty string.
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
    // A code that av_strerror cannot describe yields a fixed text instead.
    if (av_strerror(avError, buffer, sizeof buffer) < 0) return "-no description found-";
    return buffer;
}

std::string sourceFileName(const char* sourcePath) {
    if (!sourcePath) return {};
    // A '/' anywhere takes precedence over backslashes: C:\a\b/c.cpp gives c.cpp.
    if (const char* slash = std::strrchr(sourcePath, '/')) return slash + 1;
    if (const char* backslash = std::strrchr(sourcePath, '\\')) return backslash + 1;
    return sourcePath;
}

namespace fftrim {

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

}  // namespace fftrim

void resetFftrimLogFunction() { fftrimLogFunction = logTextToFFmpeg; }

void resetFftrimProgressFunction() { fftrimProgressFunction = nullptr; }

void fftrimLog(LogLevel level, const char* format, ...) {
    HeldMessages* held = heldHere();
    // With neither a hold nor a log function, the message is never formatted.
    if (!held && !fftrimLogFunction) return;
    va_list args;
    va_start(args, format);
    std::string text = formatString(format, args);
    va_end(args);
    if (held) {
        held->entries_.push_back({false, static_cast<int>(level), nullptr, std::move(text)});
        return;
    }
    fftrimLogFunction(level, text);
}

void HeldMessages::replay() {
    std::vector<Entry> entries;
    // Swapping first means lines held again during the loop land in a fresh vector, not the one
    // being walked.
    entries.swap(entries_);
    for (const Entry& entry : entries) {
        if (entry.fromFFmpeg) {
            // "%s" keeps the already-formatted text from being read as a format; the line passes
            // through routeFFmpegLog again.
            av_log(entry.context, entry.level, "%s", entry.text.c_str());
        } else if (fftrimLogFunction) {
            fftrimLogFunction(static_cast<LogLevel>(entry.level), entry.text);
        }
    }
}

HoldMessages::HoldMessages(HeldMessages& held) {
    std::lock_guard<std::mutex> lock(g_holdsMutex);
    // Only a pointer is stored, so held must outlive this hold.
    g_holds.push_back({std::this_thread::get_id(), &held});
    g_holdCount.fetch_add(1, std::memory_order_release);
}

HoldMessages::~HoldMessages() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(g_holdsMutex);
    for (auto hold = g_holds.rbegin(); hold != g_holds.rend(); ++hold) {
        if (hold->thread == self) {
            // Removes the thread's newest entry, which is not necessarily the one this object
            // added if holds end out of order; next(hold).base() turns the reverse iterator into a
            // forward one at the same element.
            g_holds.erase(std::next(hold).base());
            break;
        }
    }
    g_holdCount.fetch_sub(1, std::memory_order_release);
}

void setFFmpegLogOutput(FFmpegLogOutput output) {
    // A null output restores FFmpeg's default callback, and routeFFmpegLog is installed either way
    // so holds still apply.
    g_ffmpegLogOutput = output ? output : av_log_default_callback;
    routeFFmpegLogThroughHolds();
}

void routeFFmpegLogThroughHolds() { av_log_set_callback(routeFFmpegLog); }

void routeFFmpegLog(void* context, int level, const char* format, va_list args) {
    if (HeldMessages* held = heldHere()) {
        // FFmpeg's args cannot be kept past this call, so a held line is formatted at once.
        held->entries_.push_back({true, level, context, formatString(format, args)});
        return;
    }
    g_ffmpegLogOutput(context, level, format, args);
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

namespace fftrim {

void reportException(const Exception& exception) {
    if (exception.file.empty()) {
        logTextToFFmpeg(LogLevel::Error, exception.message);
        return;
    }
    // The message is passed through %s, so any '%' in it is printed as it stands.
    logToFFmpeg(LogLevel::Error, "%s\r\n[%s, %i, %s()]", exception.message.c_str(), exception.file.c_str(),
                exception.line, exception.function.c_str());
}

void reportCurrentException(const char* sourcePath, int line, const char* function, const char* format, ...) {
    try {
        // A bare rethrow with no exception in flight would call std::terminate.
        if (!std::current_exception()) throw 0;  // nothing in flight: report it as an unknown kind
        throw;
    } catch (const Exception& exception) {
        reportException(exception);
    } catch (const std::exception& exception) {
        logTextToFFmpeg(LogLevel::Error, exception.what());
    } catch (...) {
        logTextToFFmpeg(LogLevel::Error, "Exception of unknown type.");
    }
    // A second try keeps a failure while formatting the call site from escaping the reporter.
    try {
        std::string extra;
        if (format) {
            va_list args;
            va_start(args, format);
            extra = formatString(format, args);
            va_end(args);
        }
        // The call-site line follows the exception line every time, with an empty extra text when
        // format is null.
        logToFFmpeg(LogLevel::Error, " => %s\r\n[%s, %i, %s()]", extra.c_str(), sourceFileName(sourcePath).c_str(),
                    line, function ? function : "");
    } catch (...) {
        // Out of memory while reporting: nothing left to tell.
    }
}

}  // namespace fftrim
