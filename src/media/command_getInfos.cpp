#include "media/command_getInfos.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "core/CommandVoice.h"
#include "core/DeclaredFiles.h"
#include "core/JsonDocument.h"
#include "core/qvLogging.h"
#include "media/cameraRawSdkLoading.h"
#include "media/asideFile.h"
#include "media/brawUtils.h"
#include "media/getInfosUtils.h"
#include "media/r3dUtils.h"
#include "platform/standardOutput.h"

namespace {

bool hasKind(const std::vector<int>& kinds, int kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

constexpr LogSource kCommand{__FILE__, "command_getInfos"};

// Reported as a failed write of the output document: the ERR line with the JSON layer's
// code for it, result -3.
int writeFailed() {
    QV_LOG_AS(qvLogLevels::ERR, kCommand.unit, kCommand.function,
              qvUtf8String("ERROR While Writing JSON : ") + std::to_string(static_cast<int>(JsonError::ErrorWriting)));
    return -3;
}

// The SDKs that a run loaded, released on every way out.
class LoadedSdks {
public:
    ~LoadedSdks() { releaseAll(); }
    void releaseAll() {
        if (m_braw) releaseBM();
        if (m_r3d) releaseR3D();
        m_braw = m_r3d = false;
    }
    bool m_braw = false;
    bool m_r3d = false;
};

// The media list and the output path from the arguments; 0, or the exit code of the failure.
int readCommandPaths(const std::vector<qvUtf8String>& args, std::string& listPath, std::string& outputPath) {
    if (args.size() < 3)
        return reportFailure(kCommand, 2, "Impossible to call command_getInfos with less than 3 parameters");
    std::size_t first = 1;
    if (args[1] == "-logLevel") {
        if (args.size() < 5)
            return reportFailure(
                kCommand, 2, "Impossible to call command_getInfos with less than 5 parameters when logLevel inside",
                "Impossible to call command_getInfos with less than 5 parameters  when logLevel inside");
        // The level must read as a number (the exception reaches the process entry); it changes nothing.
        (void)std::stoi(args[2]);
        first = 3;
    }
    listPath = args[first];
    outputPath = args[first + 1];
    return 0;
}

// Loads the SDKs that the kinds of the list need; 0, or the exit code of the failure.
int loadSdks(const std::vector<int>& kinds, LoadedSdks& sdks) {
    if (hasKind(kinds, kGetInfosBRAW)) {
        sdks.m_braw = true;  // a failed init leaves a manager to release too
        if (const int code = initBM(); code != 0) {
            return reportFailure(kCommand, -2, "Impossible to init BMD ! Code Err : " + std::to_string(code));
        }
        QV_LOG(qvLogLevels::INFO, "BRAW Initialized");
    }
    if (hasKind(kinds, kGetInfosR3D) || hasKind(kinds, kGetInfosNEV)) {
        sdks.m_r3d = true;
        if (const int code = initR3D(); code != 0) {
            return reportFailure(kCommand, -2, "Impossible to init R3D ! Code Err : " + std::to_string(code));
        }
        QV_LOG(qvLogLevels::INFO, "R3D Initialized");
    }
    return 0;
}

// Adds the clip's description to the document under its path, a NUL in it shown as "\u0000"
// (a path that holds one names no clip: it is the entry of no other line); a clip that cannot be
// described gets {"Result": {"Error": message}}.
void describeClip(int kind, const std::string& path, JsonDocument& document) {
    JsonValue clipObject(rapidjson::kObjectType);
    QvResult described;
    if (kind == kGetInfosBRAW)
        described = getBRAWInfos(path, document, clipObject);
    else if (kind == kGetInfosR3D || kind == kGetInfosNEV)
        described = getR3DInfos(path, document, clipObject);
    else
        described = QvResult("Unknown format");
    if (described.error) {
        const std::string message(described.messageText());
        JsonValue result(rapidjson::kObjectType);
        document.addString(result, "Error", message);
        clipObject.SetObject();
        document.addValue(clipObject, "Result", result);
        QV_LOG(qvLogLevels::ERR, qvUtf8String("Error happened when Getting infos : ") + message);
    }
    document.addValue(document.root(), JsonDocument::showWhole(path), clipObject);
}

}  // namespace

int command_getInfos(const std::vector<qvUtf8String>& args) {
    // Only progress lines reach standard output: SDK prints while loading are dropped.
    platform::SilencedStandardOutput silenced;
    std::cout.setstate(std::ios_base::failbit);
    struct CoutRestore {
        ~CoutRestore() { std::cout.clear(); }
    } coutRestore;

    std::string listPath, outputPath;
    if (const int failed = readCommandPaths(args, listPath, outputPath)) return failed;

    putBackFilesLeftAside();  // by a run killed before it could: the SDKs read clips with them
    std::vector<std::pair<int, std::string>> entries;
    std::vector<int> kinds;
    if (const QvResult read = readGetInfosTxt(listPath, entries, kinds); read.error)
        return reportFailure(kCommand, -1, read.messageText());

    // The output never replaces the list or a listed clip: refused before any SDK loads.
    DeclaredFiles files;
    files.reads(listPath, "media list");
    for (const auto& entry : entries)
        if (JsonDocument::isWhole(entry.second)) files.reads(entry.second, "listed clip");
    if (const QvResult refused = files.writesResult(outputPath, "output"); refused.error) {
        QV_LOG_AS(qvLogLevels::ERR, kCommand.unit, kCommand.function, qvUtf8String(std::string(refused.messageText())));
        return writeFailed();
    }

    LoadedSdks sdks;
    if (const int failed = loadSdks(kinds, sdks)) return failed;

    JsonDocument document;
    document.init(true);
    silenced.restore();
    std::cout.clear();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // The fraction done as a 32-bit float, not a percentage.
        printProgressLine(progressLine(kIndexedProgress, static_cast<std::int64_t>(index),
                                       static_cast<float>(index) / static_cast<float>(entries.size())));
        describeClip(entries[index].first, entries[index].second, document);
    }
    printProgressLine(progressLineText(kIndexedProgress, std::nullopt, "1.0"));

    const QvResult written = document.writeFile(outputPath);
    sdks.releaseAll();
    return written.error ? writeFailed() : 0;
}
