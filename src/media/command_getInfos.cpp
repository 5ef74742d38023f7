#include "media/command_getInfos.h"

#include <algorithm>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <utility>

#include "core/FileOperations.h"
#include "core/JsonDocument.h"
#include "core/qvLogging.h"
#include "media/Desktop_Utils.h"
#include "media/asideFile.h"
#include "media/brawUtils.h"
#include "media/getInfosUtils.h"
#include "media/r3dUtils.h"
#include "platform/standardOutput.h"

namespace {

int failWith(const std::string& logLine, const std::string& errorText, int code) {
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "command_getInfos", qvUtf8String(logLine));
    std::cerr << errorText << std::flush;
    return code;
}

bool hasKind(const std::vector<int>& kinds, int kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

void printProgress(std::size_t index, std::size_t count) {
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "<<{\"currentFileIndex\": " << index
         << ",\"progress\": " << static_cast<float>(index) / static_cast<float>(count) << "}>>";
    std::cout << line.str() << std::endl;
    // A reader that went away (a closed pipe) must not end the run; said once.
    static bool failed = false;
    if (!std::cout && !failed) {
        failed = true;
        QV_LOG(qvLogLevels::ERR, "Progress lines can no longer be written : the run goes on without them");
    }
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

}  // namespace

int command_getInfos(const std::vector<qvUtf8String>& args) {
    // Only progress lines reach standard output: SDK prints while loading are dropped.
    platform::SilencedStandardOutput silenced;
    std::cout.setstate(std::ios_base::failbit);
    struct CoutRestore {
        ~CoutRestore() { std::cout.clear(); }
    } coutRestore;

    if (args.size() < 3) {
        const char* message = "Impossible to call command_getInfos with less than 3 parameters";
        return failWith(message, message, 2);
    }
    std::size_t first = 1;
    if (args[1] == "-logLevel") {
        if (args.size() < 5)
            return failWith("Impossible to call command_getInfos with less than 5 parameters when logLevel inside",
                            "Impossible to call command_getInfos with less than 5 parameters  when logLevel inside", 2);
        // The level must read as a number (the exception reaches the process entry); it changes nothing.
        (void)std::stoi(args[2]);
        first = 3;
    }
    const std::string listPath = args[first];
    const std::string outputPath = args[first + 1];

    putBackFilesLeftAside();  // by a run killed before it could: the SDKs read clips with them
    std::vector<std::pair<int, std::string>> entries;
    std::vector<int> kinds;
    if (const QvResult read = readGetInfosTxt(listPath, entries, kinds); read.error) {
        const std::string message(read.messageText());
        return failWith(message, message, -1);
    }

    LoadedSdks sdks;
    if (hasKind(kinds, kGetInfosBRAW)) {
        sdks.m_braw = true;  // a failed init leaves a manager to release too
        if (const int code = initBM(); code != 0) {
            const std::string message = "Impossible to init BMD ! Code Err : " + std::to_string(code);
            return failWith(message, message, -2);
        }
        QV_LOG(qvLogLevels::INFO, "BRAW Initialized");
    }
    if (hasKind(kinds, kGetInfosR3D) || hasKind(kinds, kGetInfosNEV)) {
        sdks.m_r3d = true;
        if (const int code = initR3D(); code != 0) {
            const std::string message = "Impossible to init R3D ! Code Err : " + std::to_string(code);
            return failWith(message, message, -2);
        }
        QV_LOG(qvLogLevels::INFO, "R3D Initialized");
    }

    JsonDocument document;
    document.init(true);
    silenced.restore();
    std::cout.clear();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& [kind, path] = entries[index];
        printProgress(index, entries.size());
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
        document.addValue(document.root(), path, clipObject);
    }
    std::cout << "<<{\"progress\": 1.0}>>" << std::endl;

    JsonError written = JsonError::ErrorWriting;
    if (isSameFile(qvUtf8String(outputPath), qvUtf8String(listPath)))
        QV_LOG(qvLogLevels::ERR, qvUtf8String("The output would replace the media list : ") + outputPath);
    else
        written = document.writeFile(outputPath);
    sdks.releaseAll();
    if (written != JsonError::NoError) {
        QV_LOG(qvLogLevels::ERR,
               qvUtf8String("ERROR While Writing JSON : ") + std::to_string(static_cast<int>(written)));
        return -3;
    }
    return 0;
}
