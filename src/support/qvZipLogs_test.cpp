/*
 * Tests for exportZipLogs and the exclusion-path helpers, each run against a fresh temporary
 * application-data folder. The fixture writes the options file, starts logging with an optional
 * content provider and lists what the final-archive folder holds. readArchive reads a finished
 * archive back in stored order, so tests can check both the entry order and the bytes. Faults come
 * in through FaultyFileSystem, a held run lock, a hook that truncates files as they are opened,
 * and the global exclusion callback and skipped-file list, which tests must reset when they
 * finish.
 */
#include "support/qvZipLogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/cacheEntryLock.h"
#include "core/qvLogging_testkit.h"
#include "core/supportArchiveState.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/fileLock.h"
#include "platform/filesystem.h"
#include "platform/inputFile.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

namespace {

// One archive member as read back: its name with '/' separators and its uncompressed bytes, empty
// for folder entries.
struct Entry {
    std::string name;
    std::string content;
};

// Keeps entries in the order they are stored, so tests can check the order in which the writer
// added them.
std::vector<Entry> readArchive(const std::string& path) {
    std::vector<Entry> entries;
    wxFFileInputStream file(wxString::FromUTF8(path));
    wxZipInputStream zip(file);
    // The unique_ptr owns each entry GetNextEntry returns; reset swaps in the next one, and the
    // loop ends when it returns null at the end of the archive.
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        std::string content;
        char buffer[4096];
        // Reads in 4096-byte chunks until a read yields nothing, so entries larger than the buffer
        // come back whole.
        while (zip.Read(buffer, sizeof buffer).LastRead() > 0)
            content.append(buffer, zip.LastRead());
        // wxPATH_UNIX gives '/'-separated names on every platform, matching the expected strings.
        entries.push_back({entry->GetName(wxPATH_UNIX).utf8_string(), content});
    }
    return entries;
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& e : entries)
        names.push_back(e.name);
    return names;
}

// Every test starts with the options file in place, which is always the archive's first entry.
class ZipLogsTest : public ::testing::Test {
protected:
    ZipLogsTest() {
        fs::create_directories(app());
        writeFile(app() / "Wrenfold_options.ini", "[General]\n");
    }
    fs::path app() const { return env.appDataFolder(); }
    fs::path finalFolder() const { return app() / "Final_Zip_To_Send"; }
    // The callback is the content provider: a map from archive folder to paths, handed over
    // through initLogging. Starting the logger also creates the log that later appears under Logs.
    void startLogger(LogZipIncludeCallback include = nullptr) const {
        initLogging(qvLogLevels::INFO, "Wrenfold_zipLogs.log", HostId(HostId::Desktop), AppVersion(3, 2, 5),
                    std::move(include));
    }
    // Tests search this text for ERR lines and for messages prefixed with "| exportZipLogs|".
    std::string logText() const { return readWholeFile((app() / "Logs" / "Wrenfold_zipLogs.log").string()); }
    // Lists in directory order, so callers compare a single name or sort the list first. Gives an
    // empty list when the folder does not exist.
    std::vector<std::string> finalFiles() const {
        std::vector<std::string> names;
        if (fs::exists(finalFolder()))
            for (const auto& e : fs::directory_iterator(finalFolder()))
                names.push_back(e.path().filename());
        return names;
    }

    TempAppDataEnv env;
};

}  // namespace

// Expected order: the options file, then Cache, Logs and Presets, then the content map in key
// order. The "" key sorts before "Premiere Pro/CEP", so the walked folders come first, at the
// archive root.
TEST_F(ZipLogsTest, fixedItemsThenTheContentMapInKeyOrder) {
    const fs::path outside = fs::path(env.root()) / "outside";
    writeFile(app() / "Cache" / "c.txt", "cache");
    writeFile(outside / "cep" / "one.log", "1");
    writeFile(outside / "cep" / "two.log", "2");
    writeFile(outside / "cep" / "three.zip", "3");
    fs::create_directories(outside / "walked" / "emptySub");
    // A .zip found by walking a folder is never archived, while three.zip, named directly, is
    // kept.
    writeFile(outside / "walked" / "w.zip", "never from a walk");
    fs::create_directories(outside / "emptyWalked");
    startLogger([outside] {
        std::map<qvUtf8String, std::vector<qvUtf8String>> content;
        content["Premiere Pro/CEP"] = {(outside / "cep" / "one.log").string(), (outside / "cep" / "two.log").string(),
                                       (outside / "cep" / "three.zip").string(), (outside / "missing.log").string()};
        // The "" key puts the walked folders at the archive root. The empty subfolder inside
        // walked gets no entry, but the empty top-level folder does.
        content[""] = {(outside / "walked").string(), (outside / "emptyWalked").string()};
        return content;
    });

    const qvUtf8String path = exportZipLogs();
    ASSERT_FALSE(path.empty());
    const fs::path archive(path.c_str());
    EXPECT_EQ(archive.parent_path(), finalFolder());
    EXPECT_EQ(finalFiles(), std::vector<std::string>{archive.filename().string()});
    const std::vector<Entry> entries = readArchive(path);
    EXPECT_EQ(namesOf(entries),
              (std::vector<std::string>{"Wrenfold_options.ini", "Cache/", "Cache/c.txt", "Logs/",
                                        "Logs/Wrenfold_zipLogs.log", "Presets/", "walked/", "emptyWalked/",
                                        "Premiere Pro/CEP/", "Premiere Pro/CEP/one.log", "Premiere Pro/CEP/two.log",
                                        "Premiere Pro/CEP/three.zip"}));
    // entries[2] is Cache/c.txt, after the options file and the Cache/ folder entry.
    EXPECT_EQ(entries[0].content, "[General]\n");
    EXPECT_EQ(entries[2].content, "cache");
    EXPECT_EQ(entries.back().content, "3");
}

TEST_F(ZipLogsTest, aLinkSwappedInForANamedFileIsNotFollowed) {
    // The collectors refuse links when they list a task's files; these stand for entries that
    // were swapped for something else after that check.
    const fs::path outside = fs::path(env.root()) / "outside";
    writeFile(outside / "secret.txt", "secret");
    fs::create_directories(outside / "secretFolder");
    writeFile(outside / "secretFolder" / "inner.txt", "secret");
    const fs::path queue = app() / "Queue" / "A";
    writeFile(queue / "t1_main.json", "{}");
    struct Case {
        const char* name;
        bool archived;
        std::function<void(const fs::path&)> make;
    };
    // Only the plain file is archived. Links to a file, to a folder or to a sibling in the same
    // queue are left out, and so is the FIFO.
    const Case cases[] = {
        {"t2_main.json", true, [](const fs::path& p) { writeFile(p, "{}"); }},
        {"t3_main.json", false, [&](const fs::path& p) { fs::create_symlink(outside / "secret.txt", p); }},
        {"t4_data.json", false, [&](const fs::path& p) { fs::create_symlink(outside / "secretFolder", p); }},
        {"t5_main.json", false, [&](const fs::path& p) { fs::create_symlink(queue / "t1_main.json", p); }},
        {"t6_main.json", false, [](const fs::path& p) { makeFifo(p); }},
    };
    std::vector<qvUtf8String> named;
    for (const Case& c : cases) {
        c.make(queue / c.name);
        named.push_back((queue / c.name).string());
    }
    startLogger([named] { return std::map<qvUtf8String, std::vector<qvUtf8String>>{{"Queue/A", named}}; });
    const std::vector<Entry> entries = readArchive(exportZipLogs());
    const std::vector<std::string> names = namesOf(entries);
    for (const Case& c : cases)
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string("Queue/A/") + c.name), c.archived ? 1 : 0)
            << c.name;
    // No entry may hold a link target's bytes, even under another name.
    for (const Entry& e : entries)
        EXPECT_EQ(e.content.find("secret"), std::string::npos) << e.name;
}

TEST_F(ZipLogsTest, excludedPathsMatchWhateverTheirSpelling) {
    writeFile(app() / "Cache" / "dots.txt", "x");
    writeFile(app() / "Cache" / "relative.txt", "x");
    writeFile(app() / "Cache" / "Case.txt", "x");
    writeFile(app() / "Cache" / "kept.txt", "x");
    const fs::path cache = app() / "Cache";
    // Three spellings: a dotted absolute path, a path relative to the working folder, and a name
    // that differs only in case. The first two match; case.txt does not match Case.txt.
    zipExcludeCallback() = [cache] {
        return std::vector<qvUtf8String>{(cache / "sub" / ".." / "." / "dots.txt").string(), "relative.txt",
                                         (cache / "case.txt").string()};
    };
    // relative.txt is resolved against the working folder, so this must be in place before
    // exportZipLogs runs.
    ScopedWorkingFolder inCache(cache);
    std::vector<std::string> names = namesOf(readArchive(exportZipLogs()));
    std::sort(names.begin(), names.end());  // files come in the order the folder lists them
    EXPECT_EQ(names, (std::vector<std::string>{"Cache/", "Cache/Case.txt", "Cache/kept.txt", "Logs/", "Presets/",
                                               "Wrenfold_options.ini"}));
}

TEST(normalizePathForExclusion, resolvesDotsAndRelativePathsKeepingCase) {
    TempAppDataEnv env;
    ScopedWorkingFolder in(env.root());
    // The expected prefix for a relative input is the canonical form of the working folder.
    const std::string root = fs::canonical(env.root()).string();
    EXPECT_EQ(normalizePathForExclusion("a/./b/../C.log"), root + "/a/C.log");
    EXPECT_EQ(normalizePathForExclusion("/x/y/../z.log"), "/x/z.log");
    const ExcludedPathSet set = {"/x/z.log"};
    EXPECT_TRUE(isPathExcluded(&set, "/x/./z.log"));
    EXPECT_FALSE(isPathExcluded(&set, "/x/Z.log"));
    // A null set excludes nothing.
    EXPECT_FALSE(isPathExcluded(nullptr, "/x/z.log"));
}

// The provider's exception does not abort the run: the fixed items are still archived, and the
// message is logged at ERR under the function's name.
TEST_F(ZipLogsTest, aThrowingProviderLeavesTheFixedItemsAndAnErrLine) {
    startLogger(
        []() -> std::map<qvUtf8String, std::vector<qvUtf8String>> { throw std::runtime_error("provider broke"); });
    const qvUtf8String path = exportZipLogs();
    ASSERT_FALSE(path.empty());
    // Cache/ and Presets/ get folder entries even when they hold no files.
    EXPECT_EQ(namesOf(readArchive(path)), (std::vector<std::string>{"Wrenfold_options.ini", "Cache/", "Logs/",
                                                                    "Logs/Wrenfold_zipLogs.log", "Presets/"}));
    EXPECT_NE(logText().find("|ERR|"), std::string::npos);
    EXPECT_NE(logText().find("| exportZipLogs|Exception raised when getting the files to add to "
                             "LogZip : provider broke"),
              std::string::npos);
}

// Each listed write fault is tried on its own pass. Logging is reset and restarted so each pass
// reads a fresh log.
TEST_F(ZipLogsTest, aWriteFailureLeavesTheEarlierArchiveAndAnErrLine) {
    writeFile(finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip", "earlier archive");
    for (const platform::WriteFault& fault : platform::kWriteFaults) {
        resetLoggingForTests();
        startLogger();
        // 3 << 20 is 3,145,728 bytes, so the write goes well past one buffer before the injected
        // fault hits.
        writeFile(app() / "Logs" / "big.log", bytesOf(3 << 20, 'b'));
        // The faulty file system lives only for this pass; the fault is injected into it right
        // after.
        platform::FaultyFileSystem faulty;
        fault.inject(faulty);
        std::string failure;
        EXPECT_EQ(exportZipLogs(&failure), "") << fault.what;
        // The earlier archive must survive with its name and its bytes unchanged.
        EXPECT_EQ(finalFiles(), std::vector<std::string>{"Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip"})
            << fault.what;
        EXPECT_EQ(readWholeFile((finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip").string()),
                  "earlier archive");
        // rfind with position 0 tests for a prefix: the failure text must begin with the
        // archive-write message.
        EXPECT_EQ(failure.rfind("Impossible to zip logs : cannot write the archive : ", 0), 0u) << failure;
        EXPECT_NE(logText().find("ERR|"), std::string::npos) << fault.what;
        // The same text given in `failure` appears in the log after the function's name.
        EXPECT_NE(logText().find("| exportZipLogs|" + failure), std::string::npos) << fault.what;
    }
}

// Both the earlier archive and the leftover folder are removed: after the first run, only the new
// archive is left.
TEST_F(ZipLogsTest, earlierArchivesGoOnceTheNewOneIsInPlace) {
    startLogger();
    writeFile(finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip", "earlier archive");
    writeFile(finalFolder() / "leftover" / "inner.txt", "x");
    const qvUtf8String first = exportZipLogs();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(finalFiles(), std::vector<std::string>{fs::path(first.c_str()).filename().string()});

    // A removal that fails is logged; the new archive is delivered all the same.
    fs::rename(first.c_str(), finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip");
    platform::FaultyFileSystem faulty;
    faulty.failRemoveFile.insert((finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip").string());
    const qvUtf8String second = exportZipLogs();
    ASSERT_FALSE(second.empty());
    // Two files remain: the unremovable one and the second archive, which is still delivered
    // whole.
    EXPECT_EQ(finalFiles().size(), 2u);
    EXPECT_FALSE(readArchive(second).empty());
    EXPECT_NE(logText().find("| exportZipLogs|Impossible to clean Log Zip Folder : "), std::string::npos);
}

// Another run's archive in the making lies in the folder under a temporary name: it is left to
// that run, whose commit still succeeds. A killed run's temporary is removed like an old archive.
TEST_F(ZipLogsTest, aLiveRunsArchiveInTheMakingIsLeftToIt) {
    startLogger();
    writeFile(finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip", "earlier archive");
    // A live temporary is held through realFileSystem under the target name of another archive,
    // and 9 bytes ("other run") are written to it.
    platform::TemporaryFile live;
    ASSERT_EQ(platform::realFileSystem().createTemporary(
                  (finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-04-00.zip").string(), live),
              0);
    ASSERT_EQ(platform::realFileSystem().appendTemporary(live, "other run", 9), 0);
    // A temporary-named file that no live run holds; it is removed like an earlier archive.
    const std::string dead = std::string(platform::kTemporaryPrefix) + "4194305-1a-Wrenfold_logs_TO_SEND_x.zip";
    writeFile(finalFolder() / dead, "killed run");

    const qvUtf8String archive = exportZipLogs();
    ASSERT_FALSE(archive.empty());
    std::vector<std::string> left = finalFiles();
    std::sort(left.begin(), left.end());
    // Only the live temporary and the new archive remain; the earlier archive and the dead
    // temporary are gone, and no ERR line is logged.
    EXPECT_EQ(left, (std::vector<std::string>{fs::path(live.path).filename(), fs::path(archive.c_str()).filename()}));
    EXPECT_EQ(logText().find("ERR|"), std::string::npos) << logText();
    // The other run's commit still succeeds and delivers its own bytes under its own name.
    ASSERT_EQ(platform::realFileSystem().commitTemporary(live), 0);
    EXPECT_EQ(readWholeFile((finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-04-00.zip").string()), "other run");
}

// While another run makes its archive, a run waits for its turn; after the wait bound it gives up
// and leaves the folder as it was.
TEST_F(ZipLogsTest, aRunWaitsForAnotherArchiveRunThenGivesUp) {
    startLogger();
    writeFile(finalFolder() / "Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip", "earlier archive");
    platform::FileLock otherRun;
    // Holding the folder's cache-entry lock exclusively stands for another archive run in
    // progress.
    ASSERT_EQ(otherRun.tryLock(cacheEntryLockPath(finalFolder().string()), platform::LockMode::Exclusive), 0);
    // The wait bound is shortened to 50 ms; the previous bound is returned and restored after the
    // run.
    const std::chrono::milliseconds bound = setOtherRunWaitBound(std::chrono::milliseconds(50));
    std::string failure;
    const qvUtf8String archive = exportZipLogs(&failure);
    setOtherRunWaitBound(bound);
    EXPECT_EQ(archive, "");
    // 50 ms reported in whole seconds becomes "0 seconds".
    EXPECT_EQ(failure, "Impossible to zip logs : Gave up waiting after 0 seconds for another run to release " +
                           finalFolder().string());
    EXPECT_NE(logText().find("Waiting for another run to release " + finalFolder().string()), std::string::npos);
    EXPECT_NE(logText().find("|ERR|"), std::string::npos);
    // The run that gave up leaves the earlier archive in place.
    EXPECT_EQ(finalFiles(), std::vector<std::string>{"Wrenfold_logs_TO_SEND_2024-05-01_14-03-59.zip"});

    // Once the lock is released, the next run makes its archive.
    otherRun.release();
    EXPECT_NE(exportZipLogs(), "");
}

// Truncates chosen files, once each, as they are opened for the archive, as a log cut short by
// its writer between the open and the read would be.
struct ShrinkOnOpen {
    ShrinkOnOpen() {
        platform::InputFile::openedHook() = [this](const std::string& path) {
            const auto it = sizes.find(path);
            if (it == sizes.end()) return;
            fs::resize_file(path, it->second);
            sizes.erase(it);
        };
    }
    ~ShrinkOnOpen() { platform::InputFile::openedHook() = nullptr; }
    ShrinkOnOpen(const ShrinkOnOpen&) = delete;
    ShrinkOnOpen& operator=(const ShrinkOnOpen&) = delete;

    // Filled by the test after construction; the hook reads it on each open.
    std::map<std::string, std::uintmax_t> sizes;  // path -> size it is cut to
};

TEST_F(ZipLogsTest, aFileThatShrinksWhileReadIsLeftOutWithASkippedLine) {
    const fs::path outside = fs::path(env.root()) / "outside";
    // 300000 bytes is more than one copy block, so the cut is found partway through the copy.
    writeFile(app() / "Logs" / "cut.log", bytesOf(300000, 'c'));    // walked, past one copy block
    writeFile(app() / "Logs" / "emptied.log", bytesOf(5000, 'e'));  // walked, shrinks to nothing
    writeFile(app() / "Logs" / "kept.log", bytesOf(300000, 'k'));
    writeFile(outside / "named.log", bytesOf(4000, 'n'));  // named by the content provider
    writeFile(outside / "whole.log", "whole");
    ShrinkOnOpen shrink;
    shrink.sizes = {{(app() / "Logs" / "cut.log").string(), 1000},
                    {(app() / "Logs" / "emptied.log").string(), 0},
                    {(outside / "named.log").string(), 10}};
    // The exclusion scan starts the list afresh; the content provider writes it into the archive.
    zipExcludeCallback() = [] {
        skippedFileReasons() = {"Logs/dup.log (2000 bytes): same bytes as Logs/b.log"};
        return std::vector<qvUtf8String>{};
    };
    std::vector<std::vector<qvUtf8String>> listsSeen;
    // The provider records the skipped list as it stands each time it is called, once per archive
    // attempt.
    startLogger([&] {
        listsSeen.push_back(skippedFileReasons());
        return std::map<qvUtf8String, std::vector<qvUtf8String>>{
            {"Extra", {(outside / "named.log").string(), (outside / "whole.log").string()}}};
    });

    std::string failure;
    const qvUtf8String path = exportZipLogs(&failure);
    // The skipped list is global; clearing it keeps it from leaking into later tests.
    skippedFileReasons().clear();
    ASSERT_FALSE(path.empty()) << failure;
    EXPECT_EQ(finalFiles(), std::vector<std::string>{fs::path(path.c_str()).filename().string()});
    // The first attempt finds the shrunk files and is abandoned. The rebuild leaves those files
    // out even though they are not cut again.
    ASSERT_EQ(listsSeen.size(), 2u);  // one archive abandoned, one made again
    EXPECT_EQ(listsSeen[0], std::vector<qvUtf8String>{"Logs/dup.log (2000 bytes): same bytes as Logs/b.log"});
    std::vector<qvUtf8String> lines = listsSeen[1];
    // The first line is the one from the exclusion scan; the shrink lines come in no fixed order,
    // so only they are sorted.
    std::sort(lines.begin() + 1, lines.end());
    // Each line gives the archive name, the size at open and the reason. named.log is listed under
    // its content-map key, "Extra".
    EXPECT_EQ(lines, (std::vector<qvUtf8String>{"Logs/dup.log (2000 bytes): same bytes as Logs/b.log",
                                                "Extra/named.log (4000 bytes): shorter than when it was opened",
                                                "Logs/cut.log (300000 bytes): shorter than when it was opened",
                                                "Logs/emptied.log (5000 bytes): shorter than when it was opened"}));
    std::map<std::string, std::string> archived;
    for (const Entry& e : readArchive(path))
        archived[e.name] = e.content;
    for (const char* left : {"Logs/cut.log", "Logs/emptied.log", "Extra/named.log"})
        EXPECT_EQ(archived.count(left), 0u) << left;
    EXPECT_EQ(archived["Logs/kept.log"], bytesOf(300000, 'k'));
    EXPECT_EQ(archived["Extra/whole.log"], "whole");
    EXPECT_EQ(archived["Wrenfold_options.ini"], "[General]\n");
}

TEST_F(ZipLogsTest, rebuildsAreBoundedAndTheLastArchiveIsDelivered) {
    // Each attempt finds another file cut short; the last attempt keeps its short entry.
    const auto logPath = [this](int i) { return (app() / "Logs" / ("s" + std::to_string(i) + ".log")).string(); };
    for (int i = 0; i < 6; ++i)
        writeFile(logPath(i), bytesOf(100, 's'));
    ShrinkOnOpen shrink;
    int attempts = 0;
    startLogger([&] {
        // Attempt n marks s<n> for cutting, so every attempt meets a new short file: s0, s1, s2,
        // then s3.
        shrink.sizes[logPath(attempts++)] = 1;
        return std::map<qvUtf8String, std::vector<qvUtf8String>>{};
    });
    const qvUtf8String path = exportZipLogs();
    skippedFileReasons().clear();
    ASSERT_FALSE(path.empty());
    // Attempts 1 to 3 each find a cut file and rebuild. Attempt 4 is the last allowed and is
    // delivered as is.
    EXPECT_EQ(attempts, 4);
    std::map<std::string, std::string> archived;
    for (const Entry& e : readArchive(path))
        archived[e.name] = e.content;
    // Files cut on abandoned attempts are left out; s3, cut on the last attempt, is kept with its
    // 1 byte.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(archived.count("Logs/s" + std::to_string(i) + ".log"), 0u) << i;
    EXPECT_EQ(archived["Logs/s3.log"], bytesOf(100, 's').substr(0, 1));
    EXPECT_EQ(archived["Logs/s4.log"], bytesOf(100, 's'));
    // The delivered short entry is reported in the log as an incomplete file.
    EXPECT_NE(logText().find("| exportZipLogs|Incomplete file in LogZip : Logs/s3.log (100 bytes): shorter than "
                             "when it was opened"),
              std::string::npos);
}

TEST_F(ZipLogsTest, entriesOfEverySizeReadBackWhole) {
    // Sizes around the writer's buffer: a header completed after its entry left the buffer.
    const std::size_t sizes[] = {0, 1, (1 << 20) - 1, 1 << 20, (3 << 20) + 5, 7};
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        // Each entry is filled with its own letter, 'A' + i, so content landing under the wrong
        // entry shows up as a mismatch.
        contents.push_back(bytesOf(sizes[i], static_cast<char>('A' + i)));
        writeFile(app() / "Presets" / ("p" + std::to_string(i) + ".bin"), contents.back());
    }
    startLogger();
    std::map<std::string, std::string> archived;
    for (const Entry& e : readArchive(exportZipLogs()))
        archived[e.name] = e.content;
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(archived["Presets/p" + std::to_string(i) + ".bin"], contents[i]) << sizes[i];
}

// The archive's name is the second it is made in: a run made in the same second as an earlier
// one finds its name taken by that archive, and replaces it. Anything else by that name is kept.
TEST_F(ZipLogsTest, anArchiveOfTheSameSecondIsReplacedAndNothingElse) {
    const fs::path linkTarget = fs::path(env.root()) / "linked.zip";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // what takes the name
        bool replaced;
    };
    // An earlier archive or a link by the same name is replaced. A folder or FIFO by that name is
    // kept, and the run fails.
    const Case cases[] = {
        {"earlier archive", [](const fs::path& p) { writeFile(p, "earlier archive"); }, true},
        {"link", [&](const fs::path& p) { fs::create_symlink(linkTarget, p); }, true},
        {"folder", [](const fs::path& p) { writeFile(p / "inner.txt", "kept"); }, false},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(finalFolder());
        fs::create_directories(finalFolder());
        resetLoggingForTests();
        startLogger();
        // The names of this second and the next; neither can be removed, so a run that made room
        // by removing the earlier archive first would fail.
        std::vector<std::string> taken;
        // Both this second and the next are taken, since the run may fall into either one.
        const std::time_t now = std::time(nullptr);
        for (std::time_t t : {now, now + 1}) {
            std::tm local{};
            localtime_r(&t, &local);
            char name[64];
            // Local time in the same format the writer uses for archive names.
            std::strftime(name, sizeof name, "Wrenfold_logs_TO_SEND_%Y-%m-%d_%H-%M-%S.zip", &local);
            taken.push_back(name);
            c.make(finalFolder() / name);
        }
        platform::FaultyFileSystem faulty;
        // Neither name can be removed, so the run has to put its archive in place without removing
        // the old entry first.
        for (const std::string& name : taken)
            faulty.failRemoveFile.insert((finalFolder() / name).string());

        std::string failure;
        const qvUtf8String archive = exportZipLogs(&failure);
        if (!c.replaced) {
            EXPECT_EQ(archive, "");
            EXPECT_EQ(failure, "Impossible to zip logs : log zip already exists");
            EXPECT_NE(logText().find("| exportZipLogs|Impossible to zip logs : log zip already exists"),
                      std::string::npos);
            std::vector<std::string> left = finalFiles();
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, taken);
            continue;
        }
        ASSERT_NE(archive, "") << failure;
        const std::string name = fs::path(archive.c_str()).filename();
        EXPECT_NE(std::find(taken.begin(), taken.end(), name), taken.end()) << name;
        // symlink_status checks the name itself: the link was replaced by a regular file, not
        // written through.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archive.c_str())));
        EXPECT_FALSE(readArchive(archive).empty());
        // The link target was never created, so nothing was written through the link.
        EXPECT_FALSE(fs::exists(linkTarget));
        EXPECT_EQ(logText().find("already exists"), std::string::npos) << logText();
        // The other name's entry is an earlier archive, removed as one; unremovable, it stays.
        EXPECT_EQ(finalFiles().size(), 2u);
    }
}

TEST(exportZipLogs, withoutApplicationDataFolderWritesNothing) {
    TempAppDataEnv env;
    writeFile(fs::path(env.root()) / "file", "");
    // XDG_DATA_HOME points at a regular file, so no application-data folder can sit under it; the
    // run returns "" and writes nothing.
    ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", (fs::path(env.root()) / "file").c_str());
    EXPECT_EQ(exportZipLogs(), "");
}
