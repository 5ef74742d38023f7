/*
 * Builds the support archive's list of paths, keyed by archive folder. Host plug-in loading logs
 * and CEP logs come first. addLogZipExtras then fills the emptied or new extras folder with the
 * tasks history, the skipped-files list, Media Encoder log tails and crash reports, and after it
 * come userOptions.json and the kept tasks' files. A step that fails is logged and left out, while
 * a missing application-data folder or extras folder ends the list early. The skipped-files list
 * is read from skippedFileReasons, so it shows whatever the exclusion scan stored before this
 * runs.
 */
#include "support/archiveContent.h"

#include <algorithm>

#include "core/AppFolders.h"
#include "core/AppIdentity.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/HostId.h"
#include "core/qvLogging.h"
#include "platform/filesystem.h"
#include "support/adobeCrashReports.h"
#include "support/archiveExclusions.h"
#include "support/qvAdobeFileSystem.h"
#include "support/supportFiles.h"
#include "support/taskHistory.h"
#include "support/windowsCrashReports.h"

namespace {

constexpr const char* kUnit = "wfUtils";
// fileClockNow ticks, used to turn the log age limit from hours into the same unit.
constexpr std::int64_t kTicksPerSecond = 10000000;
// 720 hours is 30 days.
constexpr std::int64_t kMediaEncoderLogAgeHours = 720;
// The error log keeps its last 256 KiB, and every other Media Encoder log keeps its last 512 KiB.
constexpr std::int64_t kErrorLogTailBytes = 262144;
constexpr std::int64_t kOtherLogTailBytes = 524288;

// operator[] creates the folder's entry on first use, and paths keep the order in which they are
// appended.
void appendTo(SupportArchiveContent& content, const qvUtf8String& folder, const qvUtf8String& path) {
    content[folder].push_back(path);
}

void addMediaEncoderLogTails(SupportArchiveContent& content, const qvUtf8String& extrasFolder) {
    std::vector<std::pair<qvUtf8String, qvUtf8String>> candidates;
    // Release keys get the application folder prepended here, while beta pairs are taken as they
    // come, so their keys must already start with their folder.
    for (const auto& [key, path] : getAdobeMediaEncoderLogsPaths())
        candidates.emplace_back("Adobe Media Encoder/" + key, path);
    for (auto& candidate : getAdobeMediaEncoderBetaLogsPaths())
        candidates.push_back(candidate);

    // With 720 hours this is fileClockNow() minus 720 × 3600 × 10,000,000 ticks.
    const std::int64_t oldest = fileClockNow() - kMediaEncoderLogAgeHours * 3600 * kTicksPerSecond;
    for (const auto& [relative, path] : candidates) {
        // For "Adobe Media Encoder/24.0/AMEEncodingLog.txt", folder is "Adobe Media Encoder/24.0",
        // logName is "AMEEncodingLog.txt" and version is "24.0". A key without a slash is skipped.
        // A folder without a slash gives npos + 1 = 0, so the whole folder is the version.
        const std::size_t slash = relative.rfind('/');
        if (slash == std::string::npos) continue;
        const qvUtf8String folder = relative.substr(0, slash);
        const qvUtf8String logName = relative.substr(slash + 1);
        const qvUtf8String version = folder.substr(folder.rfind('/') + 1);
        const bool beta = folder.find("(Beta)") != std::string::npos;
        std::vector<DatedFile> recent;
        // recent stays empty for a log not written since oldest, as with the 31-day-old log in the
        // test, and that log is skipped.
        addFileIfWrittenSince(recent, logName, path, oldest);
        if (recent.empty()) continue;
        // The example above gives "AME_24.0_AMEEncodingLog.txt" in the extras folder; a folder
        // containing "(Beta)" gives "AME_Beta_24.0_...".
        const qvUtf8String copy = joinPath(extrasFolder, (beta ? "AME_Beta_" : "AME_") + version + "_" + logName);
        const std::int64_t limit = logName == "AMEEncodingErrorLog.txt" ? kErrorLogTailBytes : kOtherLogTailBytes;
        const QvResult result = copyFileTail(path, copy, limit);
        if (result.error) {
            QV_LOG_AS(qvLogLevels::WARN, kUnit, "addLogZipExtras",
                      "Impossible to copy the end of " + path + " : " + std::string(result.messageText()));
            continue;
        }
        // The copy is filed under the log's own archive folder, not under the extras folder it
        // lives in.
        appendTo(content, folder, copy);
    }
}

}  // namespace

void addLogZipExtras(SupportArchiveContent& content, const qvUtf8String& appDataFolder,
                     const std::vector<PanelTask>& tasks) {
    const qvUtf8String extras = joinPath(appDataFolder, "ZipLogsExtras");
    // An existing folder is emptied so that files from an earlier run, such as an old
    // skipped-files list, do not reach this archive.
    const QvResult made =
        isFolderEntry(extras) ? cleanFolder(extras) : createFolderRecursively(extras, FolderAccess::Private);
    // Every later step writes into this folder, so nothing more is added when it cannot be made.
    if (made.error) {
        QV_LOG_AS(qvLogLevels::ERR, kUnit, "addLogZipExtras",
                  "Impossible to create the log zip extras folder " + extras + " : " + std::string(made.messageText()));
        return;
    }

    const qvUtf8String history = joinPath(extras, "Wrenfold_TasksHistory.tsv");
    // Also writes the summary cache file in the application-data folder, next to the extras folder
    // rather than inside it.
    const QvResult written =
        writeTasksHistoryFile(tasks, joinPath(appDataFolder, "ZipLogsTasksSummaryCache.txt"), history);
    if (written.error) {
        QV_LOG_AS(qvLogLevels::WARN, kUnit, "addLogZipExtras",
                  "Impossible to write the tasks history : " + std::string(written.messageText()));
    } else {
        // The empty folder name puts the file at the archive's root.
        appendTo(content, "", history);
    }

    // The list file is written only when there are reasons; because the folder was emptied, a run
    // without reasons leaves no stale list.
    if (!skippedFileReasons().empty()) {
        qvUtf8String list =
            "Files not added to this zip (an identical copy is already in it, or an old log "
            "session):\n";
        for (const qvUtf8String& reason : skippedFileReasons())
            list += reason + "\n";
        const qvUtf8String path = joinPath(extras, "Wrenfold_SkippedFiles.txt");
        if (!writeFileContent(path, list).error) appendTo(content, "", path);
    }

    addMediaEncoderLogTails(content, extras);

    // The same three names select both the Windows error reports and the exported crash and hang
    // events.
    const std::vector<qvUtf8String> applications = {"Adobe Premiere Pro", "Adobe Media Encoder",
                                                    getAppIdentity().productName};
    for (const auto& [folder, report] : findWindowsErrorReports(applications))
        appendTo(content, "OS_CrashReports/" + folder, report);
    const qvUtf8String events = joinPath(extras, "Windows_AppCrashAndHangEvents.txt");
    const QvResult exported = exportAppCrashAndHangEvents(applications, events);
    if (exported.error) {
        QV_LOG_AS(qvLogLevels::WARN, kUnit, "addLogZipExtras",
                  "Impossible to export the crash and hang events : " + std::string(exported.messageText()));
    } else {
        appendTo(content, "OS_CrashReports", events);
    }
    // Runs last; it writes its texts below extras and files them under "Adobe_CrashReports/...".
    collectAdobeCrashReports(content, extras);
}

SupportArchiveContent getFilesOrFolderToAddInLogZip() {
    SupportArchiveContent content;
    // Only Premiere Pro is walked, so other hosts' CEP logs never enter the archive.
    for (const HostId host : {HostId(HostId::PremierePro)}) {
        const qvUtf8String hostName = host.getName();
        for (const auto& [version, path] : getAdobePluginLoadingFilePath(host))
            appendTo(content, hostName + "/" + version, path);
        // The two identifiers can match the same log file, so a path already in the "CEP" list is
        // not added twice.
        for (const qvUtf8String& identifier : {qvUtf8String(panelExtensionIdentifier), qvUtf8String("WrenfoldPanel")}) {
            for (const auto& [name, path] : getAdobeCEPLogsPaths(host, identifier)) {
                std::vector<qvUtf8String>& logs = content[hostName + "/CEP"];
                if (std::find(logs.begin(), logs.end(), path) == logs.end()) logs.push_back(path);
            }
        }
    }

    qvUtf8String appData;
    // Without the application-data folder, only the host logs gathered above are returned.
    if (getAppDataFolder(appData).error) {
        QV_LOG_AS(qvLogLevels::ERR, kUnit, "getFilesOrFolderToAddInLogZip", "Impossible to get Product AppData Folder");
        return content;
    }
    // Listed once, then used both for the history file and for choosing the tasks whose files are
    // kept.
    const std::vector<PanelTask> tasks = listPanelTasks(appData);
    addLogZipExtras(content, appData, tasks);

    const qvUtf8String userOptions = joinPath(appData, "userOptions.json");
    // Added only when it is a regular file.
    if (isRegularFileEntry(userOptions)) appendTo(content, "", userOptions);

    for (const PanelTask& task : selectTasksToKeep(tasks)) {
        const qvUtf8String folder = "Queue/" + task.queueFolder;
        appendTo(content, folder, task.mainFilePath);
        // Each kept task gives its main file and then its data file when it has one.
        if (!task.dataFilePath.empty()) appendTo(content, folder, task.dataFilePath);
    }
    return content;
}
