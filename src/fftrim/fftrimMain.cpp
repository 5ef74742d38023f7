#include "fftrim/fftrimMain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <cjson/cJSON.h>

extern "C" {
#include <libavutil/log.h>
}

#include "core/CommandVoice.h"
#include "core/DeclaredFiles.h"
#include "core/FileOperations.h"
#include "core/ThrottledRewrite.h"
#include "core/qvLogging.h"
#include "core/utf8Validity.h"
#include "fftrim/fftrimLog.h"
#include "fftrim/processTrimRequest.h"
#include "fftrim/requestPaths.h"

namespace {

constexpr const char* kToolName = "fftrim";
constexpr const char* kToolVersion = "6.13.2";
constexpr int kFFmpegLogFlags = 33;

struct CJsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using CJsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

[[noreturn]] void fftrimTerminateHandler() {
    fftrim::reportCurrentException(__FILE__, __LINE__, "fftrimTerminateHandler");
    std::abort();
}

int64_t wallClockMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void printToStandardOutput(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

std::string readRequestText(const char* path) {
    std::string text;
    if (readWholeFile(qvUtf8String(path), text).error) throw fftrim::Exception("Failed to open %s", path);
    return text;
}

// A reader of the response never sees half a file, and a failed write leaves the previous one.
bool writeFileReplacing(const std::string& path, const std::string& text) {
    return !writeFileContent(path, qvUtf8String(text)).error;
}

// A failed write (a full disk, say) keeps the previous response and the run goes on, as the exit
// code stays 0; it is logged and shown on the tool's error line, so it is not lost silently.
void reportFailedResponseWrite(const std::string& path) {
    QV_LOG(qvLogLevels::ERR, "Failed to write output JSON file " + path);
    logToFFmpeg(LogLevel::Error, "Failed to write output JSON file %s", path.c_str());
}

// One warning per text (or member name) that is not UTF-8, naming its member.
void warnTextsThatAreNotUtf8(const cJSON* item, const char* member) {
    for (; item; item = item->next) {
        const char* name = item->string ? item->string : member;
        if (item->string && !isValidUtf8(item->string))
            logToFFmpeg(LogLevel::Warning, "Bytes that are not UTF-8 written as U+FFFD in a member name : %s",
                        toValidUtf8(item->string).c_str());
        if (cJSON_IsString(item) && !isValidUtf8(item->valuestring))
            logToFFmpeg(LogLevel::Warning, "Bytes that are not UTF-8 written as U+FFFD in \"%s\" : %s",
                        toValidUtf8(name).c_str(), toValidUtf8(item->valuestring).c_str());
        warnTextsThatAreNotUtf8(item->child, name);
    }
}

// finalWrite: the complete document, the one write whose repairs are also warned about (the
// rewrites during the run repair the same texts again). `written` holds the text of the last write
// that succeeded: the same text is not written again (the last request's rewrite is most often
// already the final state, and each write waits for the disk).
void writeResponses(const std::string& path, const cJSON* document, std::optional<std::string>& written,
                    bool finalWrite = false) {
    std::unique_ptr<char, void (*)(void*)> printed(cJSON_Print(document), cJSON_free);
    if (!printed) {
        reportFailedResponseWrite(path);
        return;
    }
    std::string text = printed.get();
    // A media tag or a request path may hold bytes that are not UTF-8, which would make the whole
    // response unreadable JSON; they can only stand inside texts, where U+FFFD is valid.
    if (!isValidUtf8(text)) {
        if (finalWrite) warnTextsThatAreNotUtf8(document, "");
        text = toValidUtf8(text);
    }
    if (written == text) return;
    if (writeFileReplacing(path, text)) {
        written = std::move(text);
        return;
    }
    written.reset();
    reportFailedResponseWrite(path);
}

// Moves the elements of `from` to the end of `to`, in order.
void moveElements(cJSON* from, cJSON* to) {
    while (cJSON* element = cJSON_DetachItemFromArray(from, 0))
        cJSON_AddItemToArray(to, element);
}

// The member that holds the requests: the first "TrimRequests", else the first "trims".
const cJSON* findRequestMember(const cJSON* root) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "TrimRequests");
    return item ? item : cJSON_GetObjectItemCaseSensitive(root, "trims");
}

// The response file: the request file's "OutputJsonFile" when it is a text, else the path given.
std::string chooseResponsePath(const cJSON* root, const RequestFilePaths& paths, const char* responsePath) {
    if (const std::string unusable = paths.unusableResponsePath(); !unusable.empty())
        throw fftrim::Exception("Failed to create output JSON file %s", unusable.c_str());
    const cJSON* named = cJSON_GetObjectItemCaseSensitive(root, "OutputJsonFile");
    if (cJSON_IsString(named)) return named->valuestring;
    if (responsePath) return responsePath;
    throw fftrim::Exception("String '%s' was not found in the input JSON file.", "OutputJsonFile");
}

// The request file and the media the requests read, then the response file: the response must
// be none of them, nor an existing file the user may not write. Each trim output is checked
// against the same files when it is opened.
void declareFiles(DeclaredFiles& files, const std::string& responsePath, const char* requestPath,
                  const cJSON* requests) {
    if (requestPath) files.reads(requestPath, "request file");
    const cJSON* request = nullptr;
    cJSON_ArrayForEach(request, requests) {
        // An input that is not a valid text is none (RequestFilePaths::takeTextsWhole): never
        // opened, as the text cut at its NUL would name another file.
        if (const char* input = readTextKey(request, "InputFile", "in_file")) files.reads(input, "input media");
    }
    const QvResult refused = files.writesResult(responsePath, "response file");
    if (!refused.error) return;
    if (refused.is(QvErrorKind::Refused))
        throw fftrim::Exception("Output JSON file %s is the request file or an input media file.",
                                responsePath.c_str());
    throw fftrim::Exception("Failed to create output JSON file %s", responsePath.c_str());
}

}  // namespace

std::string progressLine(int index, int percent) { return progressLine(kBracedProgress, index, percent); }

ProgressPrinter::ProgressPrinter(int requestCount, Clock clock, Output output)
    : count(requestCount), clock_(std::move(clock)), output_(std::move(output)) {}

void ProgressPrinter::report(int stage, float fraction) {
    const int64_t now = clock_();
    if (now < nextPrintTime) return;
    // A fraction outside its stage would move the run's share past 100% before its end, and
    // the final line would then be left out.
    fraction = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    const float total = static_cast<float>(count);
    const float current = static_cast<float>(index);
    if (stage == 0) {
        started = true;
        progress = (fraction * firstStageShare + current) / total;
    } else if (stage == 1) {
        progress = started ? (current + firstStageShare + (1.0f - firstStageShare) * fraction) / total
                           : (current + fraction) / total;
    }
    print();
    nextPrintTime = now + interval;
}

void ProgressPrinter::nextRequest() {
    started = false;
    ++index;
}

void ProgressPrinter::finish() {
    if (count == 0) {
        // No request: the run is complete at once.
        progress = 1.0f;
        print();
        return;
    }
    if (progress >= 1.0f) return;
    nextPrintTime = 0;
    report(1, 0.0f);
}

void ProgressPrinter::print() {
    const float percent = static_cast<float>(scale) * progress;
    const int clamped = std::isnan(percent) ? 0 : static_cast<int>(std::clamp(percent, 0.0f, 100.0f));
    output_(progressLine(index, clamped));
}

int fftrimMain(const char* requestPath, const char* responsePath) {
    std::set_terminate(fftrimTerminateHandler);
    av_log_set_flags(kFFmpegLogFlags);
    logToFFmpeg(LogLevel::Info, "VERSION: %s %s", kToolName, kToolVersion);

    CJsonPtr requestDocument;
    CJsonPtr responseDocument;
    // The element of the request running, kept out of the response document until the request
    // has ended: the rewrites while it runs, and the file that a signal leaves, list only
    // requests that are done, never one whose output is still being written.
    CJsonPtr running(cJSON_CreateArray());
    std::string outputPath;
    std::optional<std::string> written;  // the response text on disk
    DeclaredFiles files;
    try {
        const std::string text = readRequestText(requestPath);
        requestDocument.reset(cJSON_ParseWithLengthOpts(text.c_str(), std::strlen(text.c_str()) + 1, nullptr, false));
        if (!requestDocument) {
            const char* error = cJSON_GetErrorPtr();
            throw fftrim::Exception("Failed to parse input JSON. Error: %s", error ? error : "");
        }
        // Before any key is looked up: a name holding a NUL is none of the tool's keys, and a
        // text that is not valid no text.
        const RequestFilePaths paths(text);
        paths.takeTextsWhole(requestDocument.get());

        const cJSON* member = findRequestMember(requestDocument.get());
        if (!member) throw fftrim::Exception("Array '%s' was not found in the input JSON file.", "TrimRequests");
        // A member that is not an array holds no request; its object members are not requests.
        const cJSON* requests = cJSON_IsArray(member) ? member : nullptr;

        outputPath = chooseResponsePath(requestDocument.get(), paths, responsePath);
        declareFiles(files, outputPath, requestPath, requests);

        logToFFmpeg(LogLevel::Info, "Output JSON: %s", outputPath.c_str());
        if (!writeFileReplacing(outputPath, ""))
            throw fftrim::Exception("Failed to create output JSON file %s", outputPath.c_str());

        responseDocument.reset(cJSON_CreateObject());
        cJSON* responses = cJSON_AddArrayToObject(responseDocument.get(), "TrimResponses");
        if (!responses || !running) throw std::bad_alloc();

        ProgressPrinter printer(cJSON_GetArraySize(requests), wallClockMilliseconds, printToStandardOutput);
        // Rewritten after the requests at most every 250 ms; step 14 below writes the last state.
        ThrottledRewrite rewrite([&] { writeResponses(outputPath, responseDocument.get(), written); });
        fftrimProgressFunction = [&printer, &rewrite](int stage, float fraction) {
            printer.report(stage, fraction);
            rewrite.poll();
        };
        const cJSON* request = nullptr;
        size_t index = 0;
        cJSON_ArrayForEach(request, requests) {
            cJSON* copy = cJSON_Duplicate(request, true);
            if (!copy) throw std::bad_alloc();
            processTrimRequest(copy, running.get(), outputPath.c_str(), &files, paths.request(index++));
            moveElements(running.get(), responses);
            rewrite.changed();
            printer.nextRequest();
        }
        printer.finish();
    } catch (const fftrim::Exception& exception) {
        fftrim::reportException(exception);
    } catch (...) {
        fftrim::reportCurrentException(__FILE__, __LINE__, "fftrimMain");
    }
    resetFftrimProgressFunction();
    resetFftrimLogFunction();

    if (responseDocument) {
        // A request that another kind of failure ended keeps the element it had, as the last one.
        if (running)
            moveElements(running.get(), cJSON_GetObjectItemCaseSensitive(responseDocument.get(), "TrimResponses"));
        writeResponses(outputPath, responseDocument.get(), written, true);
    }
    return 0;
}
