/*
 * Runs the whole provider once on a fake home folder. The folder holds CEP logs of two hosts, a
 * plug-in loading log, Media Encoder logs on either side of the age limit, user options and seven
 * queued tasks. The test checks the folder names, the order of paths in each folder and the
 * written extras. A second run must drop the skipped-files list once the reasons are gone.
 */
#include "support/archiveContent.h"

#include <gtest/gtest.h>

#include <ctime>

#include "core/AppFolders.h"
#include "core/qvLogging_testkit.h"
#include "support/archiveExclusions.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

namespace {

// Makes paths relative to root so the expectations do not depend on the temporary folder.
std::vector<std::string> relativeTo(const fs::path& root, const std::vector<qvUtf8String>& paths) {
    std::vector<std::string> out;
    for (const qvUtf8String& p : paths)
        out.push_back(fs::path(p.c_str()).lexically_relative(root).string());
    return out;
}

}  // namespace

TEST(getFilesOrFolderToAddInLogZip, namesTheHostLogsExtrasOptionsAndKeptTasks) {
    TempAppDataEnv env;
    const fs::path home = env.root();
    const fs::path app = env.appDataFolder();
    const std::string id = panelExtensionIdentifier;
    const long long now = std::time(nullptr);

    const fs::path temp = home / "AppData/Local/Temp";
    writeFile(temp / "CEP12-PPRO.log", "cep");
    writeFile(temp / ("CEPHtmlEngine12-PPRO-25.0.0-" + id + ".log"), "engine");
    writeFile(temp / "CEPHtmlEngine12-PPRO-25.0.0-WrenfoldPanel-renderer.log", "renderer");
    // An After Effects CEP log, which must not appear since only the Premiere Pro host is walked.
    writeFile(temp / "CEP12-AEFT.log", "other host");
    writeFile(home / "AppData/Roaming/Adobe/Premiere Pro/24.0/Plugin Loading.log", "plugins");
    const fs::path ame = home / "Documents/Adobe/Adobe Media Encoder";
    // 600,000 bytes is above the 524,288-byte limit for a non-error log, so the copy is only its
    // end.
    writeFile(ame / "24.0/AMEEncodingLog.txt", bytesOf(600000, 'a'));
    // 29 days is inside the 720-hour window; the 23.0 log below, at 31 days, falls outside it and
    // gives no folder.
    setModified(ame / "24.0/AMEEncodingLog.txt", now - 29 * 86400);
    writeFile(ame / "23.0/AMEEncodingLog.txt", "too old");
    setModified(ame / "23.0/AMEEncodingLog.txt", now - 31 * 86400);
    writeFile(app / "userOptions.json", "{}");
    // Task times rise with i, so t7 is the newest; t6 gets no data file.
    for (int i = 1; i <= 7; ++i) {
        const fs::path main = app / "Queue/Panel/A" / ("t" + std::to_string(i) + "_main.json");
        writeFile(main, "{}");
        setModified(main, now - 1000 + i);
        if (i != 6) writeFile(app / "Queue/Panel/A" / ("t" + std::to_string(i) + "_data.json"), "{}");
    }
    // Set directly, since the exclusion scan is not run here.
    skippedFileReasons() = {"Logs/b.log (2000 bytes): same bytes as Cache/a.json"};

    const SupportArchiveContent content = getFilesOrFolderToAddInLogZip();
    std::vector<std::string> folders;
    for (const auto& [folder, paths] : content)
        folders.push_back(folder);
    // Folders come in the map's sorted order, with the root "" first; the After Effects log adds
    // no folder.
    EXPECT_EQ(folders, (std::vector<std::string>{"", "Adobe Media Encoder/24.0", "Premiere Pro/24.0",
                                                 "Premiere Pro/CEP", "Queue/A"}));
    EXPECT_EQ(relativeTo(app, content.at("")),
              (std::vector<std::string>{"ZipLogsExtras/Wrenfold_TasksHistory.tsv",
                                        "ZipLogsExtras/Wrenfold_SkippedFiles.txt", "userOptions.json"}));
    EXPECT_EQ(readLines((app / "ZipLogsExtras/Wrenfold_TasksHistory.tsv").string()).size(), 8u);
    EXPECT_EQ(readLines((app / "ZipLogsTasksSummaryCache.txt").string()).size(), 6u);
    EXPECT_EQ(relativeTo(app, content.at("Adobe Media Encoder/24.0")),
              (std::vector<std::string>{"ZipLogsExtras/AME_24.0_AMEEncodingLog.txt"}));
    EXPECT_EQ(relativeTo(temp, content.at("Premiere Pro/CEP")),
              (std::vector<std::string>{"CEP12-PPRO.log", "CEPHtmlEngine12-PPRO-25.0.0-" + id + ".log",
                                        "CEPHtmlEngine12-PPRO-25.0.0-WrenfoldPanel-renderer.log"}));
    // The kept tasks run newest first, t7 down to t3; t6 shows only its main file and t1 and t2
    // are left out.
    EXPECT_EQ(relativeTo(app / "Queue/Panel/A", content.at("Queue/A")),
              (std::vector<std::string>{"t7_main.json", "t7_data.json", "t6_main.json", "t5_main.json", "t5_data.json",
                                        "t4_main.json", "t4_data.json", "t3_main.json", "t3_data.json"}));
    EXPECT_EQ(readWholeFile((app / "ZipLogsExtras/Wrenfold_SkippedFiles.txt").string()),
              "Files not added to this zip (an identical copy is already in it, or an old log "
              "session):\nLogs/b.log (2000 bytes): same bytes as Cache/a.json\n");
    const std::string tail = readWholeFile((app / "ZipLogsExtras/AME_24.0_AMEEncodingLog.txt").string());
    // The cut copy starts with the marker line that copyFileTail writes.
    EXPECT_EQ(tail.rfind("[Wrenfold] Only the end of ", 0), 0u);

    // A second run empties the extras folder: no skipped files, no list.
    skippedFileReasons().clear();
    // The extras folder is emptied at the start of this run, so the earlier list file is gone and
    // none is written again.
    const SupportArchiveContent again = getFilesOrFolderToAddInLogZip();
    EXPECT_EQ(relativeTo(app, again.at("")),
              (std::vector<std::string>{"ZipLogsExtras/Wrenfold_TasksHistory.tsv", "userOptions.json"}));
    EXPECT_FALSE(fs::exists(app / "ZipLogsExtras/Wrenfold_SkippedFiles.txt"));
}
