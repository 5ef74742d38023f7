#include "rewrite/command_replaceStringByAnother.h"

#include <iostream>
#include <string>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/cacheEntryLock.h"
#include "core/commandLocale.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Converter.h"
#include "rewrite/prprojXML_ReplaceString.h"

namespace {

constexpr const char* kFunction = "command_replaceStringByAnother";

#define LOG_COMMAND(level, message) QV_LOG_AS((level), __FILE__, kFunction, (message))

// A failure that ends the command: the ERR line, and the text on standard error without line end.
int fail(const qvUtf8String& logText, const std::string& stderrText, int exitCode) {
    LOG_COMMAND(qvLogLevels::ERR, logText);
    std::cerr << stderrText << std::flush;
    return exitCode;
}

int fail(const std::string& text, int exitCode) { return fail(qvUtf8String(text), text, exitCode); }

// Removes a temporary file of an earlier run; false (logged) when it stays.
bool removeEarlier(const qvUtf8String& path, const char* errorText, const char* doneText) {
    const QvResult removal = removeFile(path);
    if (removal.error) {
        LOG_COMMAND(qvLogLevels::ERR, qvUtf8String(errorText + std::string(removal.messageText())));
        return false;
    }
    LOG_COMMAND(qvLogLevels::INFO, qvUtf8String(doneText));
    return true;
}

}  // namespace

int command_replaceStringByAnother(const std::vector<qvUtf8String>& args) {
    LOG_COMMAND(qvLogLevels::INFO, qvUtf8String("Processing replaceStringByAnother"));
    setCommandLocale();
    if (args.size() < 5)
        return fail("Impossible to call command_replaceStringByAnother with less than 5 parameters", 2);
    const qvUtf8String& projectIn = args[1];
    const qvUtf8String& projectOut = args[2];
    const qvUtf8String& search = args[3];
    const qvUtf8String& replacement = args[4];
    const bool checkReversedSep = args.size() > 5 && args[5] == "-checkReversedSep";

    if (!pathExists(projectIn)) return fail("Prproj File Input does not exist", 1);
    // Refused before anything is written: the output would not be a well-formed project.
    const QvResult refused = checkReplacementText(search, replacement);
    if (refused.error) {
        LOG_COMMAND(qvLogLevels::ERR, qvUtf8String(std::string(refused.messageText())));
        return fail("Impossible to replaceStringByAnother", 1);
    }
    qvUtf8String cacheFolder;
    if (getCacheFolder(cacheFolder).error) return fail("Impossible to get QV AppData Folder", 1);
    const qvUtf8String extractedPath = joinPath(cacheFolder, "replaceStringByAnother_xmlExtractedFile");
    const qvUtf8String correctedPath = joinPath(cacheFolder, "replaceStringByAnother_xmlCorrected");
    LOG_COMMAND(qvLogLevels::INFO, "Processing PrProj at : " + projectIn);
    LOG_COMMAND(qvLogLevels::INFO, "Temp XML will be placed at : " + extractedPath);
    LOG_COMMAND(qvLogLevels::INFO, "Corrected XML will be write at : " + correctedPath);
    // Removing the temporary files would remove the project itself.
    if (isSameFile(extractedPath, projectIn))
        return fail("Temp XML is the same file as the Prproj File Input : " + std::string(projectIn), 1);
    if (isSameFile(correctedPath, projectIn))
        return fail("Corrected XML is the same file as the Prproj File Input : " + std::string(projectIn), 1);

    // Held until the corrected XML has been read back: another run's removals and writes wait.
    platform::FileLock extractedLock;
    platform::FileLock correctedLock;
    QvResult locked = lockCacheEntry(extractedPath, platform::LockMode::Exclusive, extractedLock);
    if (!locked.error) locked = lockCacheEntry(correctedPath, platform::LockMode::Exclusive, correctedLock);
    if (locked.error) {
        const std::string message(locked.messageText());
        return fail(qvUtf8String("Returning Error " + message), message, 1);
    }

    if (!removeEarlier(extractedPath, "Removing existing XML path returned error ", "XML path removed")) return 2;
    if (!removeEarlier(correctedPath, "Removing existing corrected XML path returned error ",
                       "corrected XML path removed"))
        return 2;

    LOG_COMMAND(qvLogLevels::INFO, qvUtf8String("Converting PrProj to XML"));
    QvResult result = convertPrprojToXML(projectIn, extractedPath);
    if (result.error) {
        LOG_COMMAND(qvLogLevels::ERR, qvUtf8String(std::string(result.messageText())));
        return fail("Impossible to convert PrProj to XML", 1);
    }
    LOG_COMMAND(qvLogLevels::INFO, qvUtf8String("Replacing String inside XML"));
    result = replaceStringByAnother(extractedPath, correctedPath, search, replacement, checkReversedSep);
    if (result.error) return fail("Impossible to replaceStringByAnother", 1);

    LOG_COMMAND(qvLogLevels::INFO, qvUtf8String("Converting XML to Prproj"));
    result = convertXMLToPrproj(correctedPath, projectOut);
    if (result.error) {
        const std::string message(result.messageText());
        return fail(qvUtf8String("Returning Error " + message), message, 1);
    }
    LOG_COMMAND(qvLogLevels::INFO, qvUtf8String("Process finished without error"));
    return 0;
}
