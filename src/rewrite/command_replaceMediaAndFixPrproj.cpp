#include "rewrite/command_replaceMediaAndFixPrproj.h"

#include <iostream>
#include <string>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/cacheEntryLock.h"
#include "core/commandLocale.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Converter.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"
#include "rewrite/prprojXML_ReplaceMediaAndFix.h"

namespace {

void fail(const qvUtf8String& logText, const std::string& stderrText) {
    QV_LOG(qvLogLevels::ERR, logText);
    std::cerr << stderrText;
    std::cerr.flush();
}

int failStep(const QvResult& result) {
    const std::string message(result.messageText());
    fail(qvUtf8String("Returning Error " + message), message);
    return 1;
}

struct NamedPath {
    const char* role;
    const qvUtf8String& path;
};

// The first result or temporary file that is one of the files the run must keep, as a message;
// empty when there is none. Writing or removing it would lose that file.
std::string clashingPaths(const NamedPath& projectIn, const NamedPath& projectOut, const NamedPath& actionsJson,
                          const NamedPath& results, const NamedPath& extracted, const NamedPath& corrected) {
    const struct {
        const NamedPath& written;
        const NamedPath& kept;
    } pairs[] = {
        {results, projectIn},   {results, projectOut},    {results, actionsJson}, {projectOut, actionsJson},
        {extracted, projectIn}, {extracted, actionsJson}, {corrected, projectIn}, {corrected, actionsJson},
    };
    for (const auto& pair : pairs)
        if (isSameFile(pair.written.path, pair.kept.path))
            return std::string(pair.written.role) + " is the same file as the " + pair.kept.role + " : " +
                   std::string(pair.written.path);
    return {};
}

}  // namespace

int command_replaceMediaAndFixPrproj(const std::vector<qvUtf8String>& args) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Processing replaceMediaAndFixPrproj"));
    setCommandLocale();
    if (args.size() < 5) {
        const char* text = "Impossible to call command_replaceMediaAndFixPrproj with less than 5 parameters";
        fail(qvUtf8String(text), text);
        return 2;
    }
    const qvUtf8String& projectIn = args[1];
    const qvUtf8String& projectOut = args[2];
    const qvUtf8String& actionsPath = args[3];
    const qvUtf8String& resultsPath = args[4];
    const bool testMode = args.size() > 5 && args[5] == "test";

    if (!testMode && !pathExists(projectIn)) {
        fail(qvUtf8String("Prproj File Input does not exist"), "Prproj File Input does not exist");
        return 1;
    }
    qvUtf8String cacheFolder;
    if (getCacheFolder(cacheFolder).error) {
        fail(qvUtf8String("Impossible to get QV AppData Folder"), "Impossible to get QV AppData Folder");
        return 1;
    }
    const qvUtf8String extractedPath = joinPath(cacheFolder, "replaceMediaAndFixPrproj_xmlExtractedFile");
    const qvUtf8String correctedPath = joinPath(cacheFolder, "replaceMediaAndFixPrproj_xmlCorrected");
    QV_LOG(qvLogLevels::INFO, "Processing PrProj at : " + projectIn);
    QV_LOG(qvLogLevels::INFO, "Temp XML will be placed at : " + extractedPath);
    QV_LOG(qvLogLevels::INFO, "Corrected XML will be write at : " + correctedPath);

    const std::string clash = clashingPaths({"Prproj File Input", projectIn}, {"Prproj File Output", projectOut},
                                            {"Json Actions File", actionsPath}, {"Json Results File", resultsPath},
                                            {"Temp XML", extractedPath}, {"Corrected XML", correctedPath});
    if (!clash.empty()) {
        fail(qvUtf8String(clash), clash);
        return 1;
    }

    // Held until the corrected XML has been read back: another run's removals and writes wait.
    platform::FileLock extractedLock;
    platform::FileLock correctedLock;
    QvResult locked = lockCacheEntry(
        extractedPath, testMode ? platform::LockMode::Shared : platform::LockMode::Exclusive, extractedLock);
    if (!locked.error) locked = lockCacheEntry(correctedPath, platform::LockMode::Exclusive, correctedLock);
    if (locked.error) return failStep(locked);

    if (!testMode) {
        QvResult removal = removeFile(extractedPath);
        if (removal.error) {
            QV_LOG(qvLogLevels::ERR,
                   qvUtf8String("Removing existing XML path returned error " + std::string(removal.messageText())));
            return 2;
        }
        QV_LOG(qvLogLevels::INFO, qvUtf8String("XML path removed"));
        removal = removeFile(correctedPath);
        if (removal.error) {
            QV_LOG(qvLogLevels::ERR, qvUtf8String("Removing existing corrected XML path returned error " +
                                                  std::string(removal.messageText())));
            return 2;
        }
        QV_LOG(qvLogLevels::INFO, qvUtf8String("corrected XML path removed"));
    }

    ReplaceAndFixActions actions;
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Reading Replace and Fix Json"));
    QvResult result = readJSONReplaceAndFixActions(actionsPath, actions);
    if (result.error) return failStep(result);
    if (actions.isEmpty()) return 0;

    if (!testMode) {
        QV_LOG(qvLogLevels::INFO, qvUtf8String("Converting PrProj to XML"));
        result = convertPrprojToXML(projectIn, extractedPath);
        if (result.error) return failStep(result);
    }

    QV_LOG(qvLogLevels::INFO, qvUtf8String("replaceMediaAndFixPrProjXML"));
    result = replaceMediaAndFixPrProjXML(extractedPath, correctedPath, actions);
    if (result.error) return failStep(result);
    QV_LOG(qvLogLevels::INFO, qvUtf8String("getAllMediaFilepathAndReplace returned without error."));

    QV_LOG(qvLogLevels::INFO, qvUtf8String("writeJSONReplaceAndFixActions"));
    result = writeJSONReplaceAndFixActions(resultsPath, actions);
    if (result.error) return failStep(result);

    QV_LOG(qvLogLevels::INFO, qvUtf8String("Converting XML to Prproj"));
    result = convertXMLToPrproj(correctedPath, projectOut);
    if (result.error) return failStep(result);
    QV_LOG(qvLogLevels::INFO, qvUtf8String("Process finished without error"));
    return 0;
}
