#include "media/command_trim.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CommandVoice.h"
#include "core/DeclaredFiles.h"
#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "media/cameraRawSdkLoading.h"
#include "media/asideFile.h"
#include "media/trimUtils.h"
#include "platform/standardOutput.h"

namespace {

constexpr LogSource kCommand{__FILE__, "command_trim"};

bool hasKind(const std::vector<int>& kinds, int kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The requests and the results paths from the arguments; 0, or the exit code of the failure.
int readCommandPaths(const std::vector<qvUtf8String>& args, qvUtf8String& requestsPath, qvUtf8String& resultsPath) {
    if (args.size() < 3)
        return reportFailure(kCommand, 2, "Impossible to call command_trimR3D with less than 2 parameters");
    std::size_t first = 1;
    if (args[1] == "-logLevel") {
        if (args.size() < 5)
            return reportFailure(
                kCommand, 2, "Impossible to call command_trimR3D with less than 4 parameters when logLevel inside",
                "Impossible to call command_trimR3D with less than 4 parameters  when logLevel inside");
        (void)std::stoi(args[2]);  // must be a number; a bad one ends the run at the process entry
        first = 3;
    }
    requestsPath = args[first];
    resultsPath = args[first + 1];
    return 0;
}

// The SDKs that the run loaded.
struct LoadedSdks {
    bool braw = false;
    bool red = false;
};

// Loads the SDKs that the request kinds need; 0, or the exit code of the failure, with what was
// loaded released again.
int loadSdks(const std::vector<int>& requestKinds, LoadedSdks& loaded) {
    if (hasKind(requestKinds, kTrimKindBRAW)) {
        if (const int code = initBM(); code != 0) {
            const int failed =
                reportFailure(kCommand, -2, "Impossible to init BMD ! Code Err : " + std::to_string(code));
            releaseBM();
            return failed;
        }
        loaded.braw = true;
        QV_LOG_AS(qvLogLevels::INFO, __FILE__, "command_trim", "BRAW Initialized");
    }
    if (hasKind(requestKinds, kTrimKindR3D) || hasKind(requestKinds, kTrimKindNEV)) {
        if (const int code = initR3D(); code != 0) {
            const int failed =
                reportFailure(kCommand, -2, "Impossible to init R3D ! Code Err : " + std::to_string(code));
            releaseR3D();
            if (loaded.braw) releaseBM();
            return failed;
        }
        loaded.red = true;
        QV_LOG_AS(qvLogLevels::INFO, __FILE__, "command_trim", "R3D Initialized");
    }
    return 0;
}

}  // namespace

int command_trim(const std::vector<qvUtf8String>& args) {
    qvUtf8String requestsPath, resultsPath;
    if (const int failed = readCommandPaths(args, requestsPath, resultsPath)) return failed;

    putBackFilesLeftAside();  // by a run killed before it could
    auto trimActions = std::make_shared<std::vector<std::shared_ptr<TrimAction>>>();
    std::vector<int> requestKinds;
    if (QvResult read = readTrimRequests(requestsPath, trimActions, requestKinds); read.error)
        return reportFailure(kCommand, -1, read.messageText());

    // Results over the requests, a clip to trim or its companion could not be written: refused
    // before any SDK loads, the way a results file that cannot be written is reported.
    DeclaredFiles files;
    files.reads(requestsPath, "trim requests");
    for (const auto& action : *trimActions)
        declareTrimInputs(*action, files);
    if (const QvResult refused = files.writesResult(resultsPath, "results file"); refused.error) {
        QV_LOG_AS(qvLogLevels::ERR, kCommand.unit, kCommand.function, std::string(refused.messageText()));
        reportTrimResultsWriteFailure();
        return 0;
    }
    // The one entry at the results path, besides the run's own writes, that they may replace.
    const std::shared_ptr<const platform::HeldEntry> standing = entryAt(resultsPath);
    // The run's progress; a trim job given up on keeps its own reference.
    const auto progress = std::make_shared<TrimProgressTracker>(trimActions);

    // What the SDKs print while they load never reaches the panel's progress stream.
    platform::SilencedStandardOutput silenced;
    LoadedSdks loaded;
    if (const int failed = loadSdks(requestKinds, loaded)) return failed;
    silenced.restore();

    // Each result reaches the results file within 250 ms of its request's end, also while the next
    // request runs, and the files a request placed are kept exactly when a written results file
    // reports it.
    TrimResults results(resultsPath.toStdString(), standing);
    try {
        for (std::size_t index = 0; index < trimActions->size(); ++index)
            trim_and_fillJsonOutput(index, *(*trimActions)[index], results, files, progress);
    } catch (...) {
        // The requests handled so far stay visible to the panel.
        results.finish();
        throw;
    }
    results.finish();

    if (loaded.braw) releaseBM();
    if (loaded.red) releaseR3D();
    return 0;
}
