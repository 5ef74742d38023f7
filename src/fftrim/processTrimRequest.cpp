/*
 * Turns one parsed request into a response element and runs it. processTrimRequest appends
 * {"Request", "Result"} to the responses and routes the tool's log into that Result for as long as
 * the request runs. runRequest then picks a trimmer by TimeMode, fills it through the read*Key
 * helpers and dispatches on Action. An fftrim::Exception thrown anywhere on that path becomes an
 * "Error" member of the Result, while other exceptions leave processTrimRequest; absent keys read
 * as -1 (or null for texts).
 */
#include "fftrim/processTrimRequest.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <cjson/cJSON.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "fftrim/Trimmer.Frame.h"
#include "fftrim/Trimmer.Sample.h"
#include "fftrim/Trimmer.h"
#include "fftrim/fftrimLog.h"

namespace {

// Resets the tool's log target when the request ends, however it ends.
struct LogRouteGuard {
    // Runs on every exit from processTrimRequest, exceptions included, so later log calls no
    // longer reach this request's Result.
    ~LogRouteGuard() { resetFftrimLogFunction(); }
};

// Copies the tool's warnings and errors into the request's "Result" besides FFmpeg's log.
FftrimLogFunction routerFor(cJSON* result) {
    // Captures only the pointer, so the Result must outlive the function; the guard resets it when
    // the request ends. Every level also goes to FFmpeg's log first.
    return [result](LogLevel level, const std::string& text) {
        logTextToFFmpeg(level, text);
        switch (level) {
            case LogLevel::Warning:
                cJSON_AddStringToObject(result, "Warning", text.c_str());
                return;
            case LogLevel::Error:
                cJSON_AddStringToObject(result, "Error", text.c_str());
                return;
            case LogLevel::Info:
                return;
        }
        // Reached only for a value outside the named levels; it is treated as an error.
        av_log(nullptr, AV_LOG_ERROR, "Unknown LogLevel: %i\r\n", static_cast<int>(level));
        cJSON_AddStringToObject(result, "Error", text.c_str());
    };
}

bool endsWith(const char* text, const char* suffix) {
    const size_t length = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && std::strcmp(text + length - suffixLength, suffix) == 0;
}

bool isMxfToMov(const char* input, const char* output) {
    // Null paths or paths of three bytes or fewer never match. The suffixes are matched byte for
    // byte, only as "MXF"/"mxf" and "MOV"/"mov".
    if (!input || !output || std::strlen(input) <= 3 || std::strlen(output) <= 3) return false;
    return (endsWith(input, "MXF") || endsWith(input, "mxf")) && (endsWith(output, "MOV") || endsWith(output, "mov"));
}

int64_t saturatedInt64(double value) {
    // 2^63 is exact in a double, so every value too large for int64_t is caught before the cast.
    // Inside the range the cast truncates toward zero: 7.9 gives 7 and -7.9 gives -7. NaN reads as
    // -1, like an absent key.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::isnan(value)) return -1;
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Keeps the low 32 bits by way of unsigned types, so the narrowing is well defined: -1 stays -1,
// and 4294967297 (2^32+1) becomes 1.
int32_t lowBits32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// A path that is not a valid text names no file: its request ends before anything is opened or made.
void refuseUnusablePaths(const UnusableRequestPaths& unusable) {
    // Runs after both paths are stored but before any action, so a refused request opens no input
    // and makes no output.
    if (!unusable.input.empty())
        throw fftrim::Exception(AVERROR(EINVAL), "avformat_open_input() on input file %s", unusable.input.c_str());
    if (!unusable.output.empty()) throw fftrim::Exception("Output file %s cannot be written.", unusable.output.c_str());
}

void runRequest(cJSON* element, cJSON* result, std::unique_ptr<Trimmer::Base>& trimmer, const char* responseFile,
                DeclaredFiles* runFiles, const UnusableRequestPaths& unusable) {
    const cJSON* request = cJSON_GetObjectItemCaseSensitive(element, "Request");
    // The base trimmer, for any other time mode, runs "info" and refuses "trim".
    const char* timeMode = readTextKey(request, "TimeMode", "timemode");
    if (timeMode && startsWithNoCase(timeMode, "sample")) {
        auto sample = std::make_unique<Trimmer::Sample>();
        sample->startMainStreamSampleIndex = readIntegerKey(request, "StartMainStreamSampleIndex", "trim_in_a");
        sample->endMainStreamSampleIndex = readIntegerKey(request, "EndMainStreamSampleIndex", "trim_out_a");
        sample->startTime = readNumberKey(request, "StartTime");
        sample->endTime = readNumberKey(request, "EndTime");
        trimmer = std::move(sample);
    } else if (timeMode && startsWithNoCase(timeMode, "frame")) {
        auto frame = std::make_unique<Trimmer::Frame>();
        // Narrowed with lowBits32: an absent key gives -1, and oversized values wrap instead of
        // saturating.
        frame->startMainStreamFrameIndex = lowBits32(readIntegerKey(request, "StartMainStreamFrameIndex", "trim_in_v"));
        frame->endMainStreamFrameIndex = lowBits32(readIntegerKey(request, "EndMainStreamFrameIndex", "trim_out_v"));
        frame->startMainStreamGopMinPts = readIntegerKey(request, "StartMainStreamGopMinPts", nullptr);
        frame->endMainStreamGopMaxPts = readIntegerKey(request, "EndMainStreamGopMaxPts", nullptr);
        // A flag is set only when its low 32 bits are positive; an absent key (-1), 0 or a
        // negative value means false.
        frame->removeAudioStream = lowBits32(readIntegerKey(request, "RemoveAudioStream", nullptr)) > 0;
        frame->jumpWhenGettingFramingGop = lowBits32(readIntegerKey(request, "JumpWhenGettingFramingGOP", nullptr)) > 0;
        // Assigned only when the key exists, so the trimmer's own default stays otherwise.
        if (lookupKey(request, "DtsManualWithOffset", nullptr))
            frame->dtsOffset = readIntegerKey(request, "DtsManualWithOffset", nullptr);
        trimmer = std::move(frame);
    } else {
        trimmer = std::make_unique<Trimmer::Base>();
    }
    trimmer->inputFile = readTextKey(request, "InputFile", "in_file");
    trimmer->outputFile = readTextKey(request, "OutputFile", "out_file");
    refuseUnusablePaths(unusable);
    trimmer->responseFile = responseFile;
    trimmer->runFiles = runFiles;
    trimmer->mxfToMov = isMxfToMov(trimmer->inputFile, trimmer->outputFile);

    logToFFmpeg(LogLevel::Info, "*******************************************");
    logToFFmpeg(LogLevel::Info, "Processing : %s", trimmer->inputFile ? trimmer->inputFile : "(null)");

    const char* streamMode = readTextKey(request, "unsupported_stream_mode", "UnsupportedStreamMode");
    trimmer->failOnUnsupportedStream = streamMode && startsWithNoCase(streamMode, "fail");
    trimmer->mainStreamIndex = lowBits32(readIntegerKey(request, "MainStreamIndex", nullptr));

    const char* action = readTextKey(request, "Action", "action");
    // A non-text Action, such as a number, counts as missing.
    if (!action) throw fftrim::Exception("The request has no text \"Action\".");
    if (startsWithNoCase(action, "trim")) {
        trimmer->Render(result);
    } else if (startsWithNoCase(action, "info")) {
        // Only a positive value asks runInfo to count; absent reads as -1, which means false.
        const int64_t countFrames = readIntegerKey(request, "EnsureMainStreamFrameNumber", nullptr);
        trimmer->runInfo(element, result, countFrames > 0);
    } else {
        throw fftrim::Exception("Unknown action: %s", action);
    }
}

}  // namespace

const cJSON* lookupKey(const cJSON* object, const char* name, const char* alias) {
    // The name wins whenever it exists, even holding the wrong kind of value; the alias is tried
    // only when the name is absent.
    if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name)) return item;
    return alias ? cJSON_GetObjectItemCaseSensitive(object, alias) : nullptr;
}

const char* readTextKey(const cJSON* object, const char* name, const char* alias) {
    const cJSON* item = lookupKey(object, name, alias);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

int64_t readIntegerKey(const cJSON* object, const char* name, const char* alias) {
    const cJSON* item = lookupKey(object, name, alias);
    if (!item) return -1;
    if (cJSON_IsNumber(item)) return saturatedInt64(item->valuedouble);
    if (cJSON_IsString(item)) {
        const char* text = item->valuestring;
        const char* end = text + std::strlen(text);
        // Only a non-empty run of ASCII digits is read, so signs, spaces, points and "" give -1.
        // from_chars can then fail only by overflow, which saturates: "99999999999999999999" gives
        // INT64_MAX.
        if (text == end || std::strspn(text, "0123456789") != static_cast<size_t>(end - text)) return -1;
        int64_t value = 0;
        const auto parsed = std::from_chars(text, end, value);
        return parsed.ec == std::errc::result_out_of_range ? std::numeric_limits<int64_t>::max() : value;
    }
    throw fftrim::Exception("%s/%s is not integer.", name, alias ? alias : "(null)");
}

double readNumberKey(const cJSON* object, const char* name) {
    const cJSON* item = lookupKey(object, name, nullptr);
    if (!item) return -1.0;
    if (cJSON_IsNumber(item)) return item->valuedouble;
    throw fftrim::Exception("%s/%s is not double.", name, "(null)");
}

bool startsWithNoCase(const char* value, const char* word) {
    // Walks the word, so a longer value still matches and a value that ends first fails; an empty
    // word matches anything.
    for (; *word; ++value, ++word) {
        if (!*value ||
            std::tolower(static_cast<unsigned char>(*value)) != std::tolower(static_cast<unsigned char>(*word)))
            return false;
    }
    return true;
}

void processTrimRequest(cJSON* request, cJSON* responses, const char* responseFile, DeclaredFiles* runFiles,
                        const UnusableRequestPaths& unusable) {
    // If the element cannot be made, request is freed here. Once it is added, it belongs to
    // responses and must not be deleted again.
    cJSON* element = cJSON_CreateObject();
    if (!element) {
        cJSON_Delete(request);
        throw std::bad_alloc();
    }
    cJSON_AddItemToArray(responses, element);
    cJSON_AddItemToObject(element, "Request", request);
    cJSON* result = cJSON_AddObjectToObject(element, "Result");
    if (!result) throw std::bad_alloc();

    // Declared before trimmer, so the trimmer is destroyed first, while the log still routes into
    // Result.
    LogRouteGuard routeGuard;
    fftrimLogFunction = routerFor(result);
    std::unique_ptr<Trimmer::Base> trimmer;
    try {
        runRequest(element, result, trimmer, responseFile, runFiles, unusable);
    } catch (const fftrim::Exception& exception) {
        fftrim::reportException(exception);
        cJSON_AddStringToObject(result, "Error", exception.message.c_str());
    }
}
