#include "fftrim/command_ffluskTool.h"

#include <string>

#include "core/CommandVoice.h"
#include "core/JsonDocument.h"
#include "core/qvLogging.h"
#include "fftrim/fftrimMain.h"
#include "platform/heapTuning.h"

namespace {

constexpr int kExitTooFewArguments = 2;
constexpr int kExitInvalidInput = 123;
// The panel's request arrays are walked no further than this.
constexpr int kMaxCheckedRequests = 50000;
// Heap grown in large pages before the trims: the decoder's picture buffers (megabytes each,
// zeroed when taken) and the packets then come from it, at one page fault per large page
// instead of one per small page. Untouched pages take no memory.
constexpr size_t kTrimHeapBytes = 64 << 20;

}  // namespace

QvResult checkFFluskToolInput(const qvUtf8String& requestPath) {
    QV_LOG(qvLogLevels::INFO, "Checking FFlusk Input");
    JsonDocument document;
    if (document.readFile(requestPath).error) return QvResult("FFluskTool - Impossible to read JSON Input !");
    if (!document.root().IsObject()) return QvResult("FFluskTool - Main Object is not object");

    JsonValue trims;
    if (JsonDocument::getArray(document, "trims", trims) != JsonError::NoError)
        return QvResult("No trims in main json Object");

    int examined = 0;
    for (auto element = trims.Begin(); element != trims.End() && examined < kMaxCheckedRequests; ++element) {
        if (!element->IsObject()) return QvResult("Error Reading Json : Element in Array is not Object");
        std::string action;
        if (JsonDocument::getString(*element, "action", action) != JsonError::NoError)
            return QvResult("Error object without action key !");
        // Elements after the first trim belong to the tool's own reading.
        if (action == "trim") break;
        ++examined;
    }
    return QvResult();
}

int runFFluskToolMain(const char* requestPath, const char* responsePath) {
    return fftrimMain(requestPath, responsePath);
}

int command_ffluskTool(const std::vector<qvUtf8String>& args) {
    if (args.size() < 3)
        return reportFailure(QV_LOG_SOURCE("command_ffluskTool"), kExitTooFewArguments,
                             "Impossible to call command_ffluskTool with less than 2 parameters");
    const qvUtf8String requestPath = args[1];
    const qvUtf8String responsePath = args[2];

    QV_LOG(qvLogLevels::INFO, "Calling FFluskTool with : ");
    QV_LOG(qvLogLevels::INFO, "    - jsonInput : " + requestPath);
    QV_LOG(qvLogLevels::INFO, "    - jsonOutput : " + responsePath);

    const QvResult check = checkFFluskToolInput(requestPath);
    if (check.error) {
        QV_LOG(qvLogLevels::ERR, "FFluskTool Checking Input returned error : " + std::string(check.messageText()));
        return kExitInvalidInput;
    }
    platform::growHeapInLargePages(kTrimHeapBytes);
    return runFFluskToolMain(requestPath.c_str(), responsePath.c_str());
}
