/*
 * Tests the support-archive exclusions against a fresh temporary application data folder. They
 * cover which session log names count as old, and byte-copy detection among Cache and Logs files:
 * the size threshold, the scan order that picks the original, and which files are candidates. They
 * also cover Cache JSON matched by value inside a kept task's data file, and how
 * getFilesToExcludeFromLogZip puts duplicates first and old sessions after them.
 * skippedFileReasons is cleared only when a folder is scanned, and each left-out file gets one
 * reason line.
 */
#include "support/archiveExclusions.h"

#include <gtest/gtest.h>

#include "core/qvLogging_testkit.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

// The digits after "lastSession" decide. Empty, 0 and 1, even zero-padded, stay. Any value of 2 or
// more counts as old, including one too large for 64 bits. Only a lowercase ".log" matches, and
// "_lastSession" needs the underscore before it.
TEST(isOldSessionLogName, numbersAboveOneOfAnyLength) {
    const struct {
        const char* name;
        bool old;
    } cases[] = {
        {"Wrenfold_Desktop_lastSession.log", false},
        {"Wrenfold_Desktop_lastSession1.log", false},
        {"Wrenfold_Desktop_lastSession01.log", false},
        {"Wrenfold_Desktop_lastSession0.log", false},
        {"Wrenfold_Desktop_lastSession000.log", false},
        {"Wrenfold_Desktop_lastSession2.log", true},
        {"Wrenfold_Desktop_lastSession02.log", true},
        {"Wrenfold_Desktop_lastSession10.log", true},
        {"Wrenfold_Desktop_lastSession99999999999.log", true},
        {"Wrenfold_Desktop_lastSession184467440737095516160.log", true},
        {"Wrenfold_Desktop_lastSession2.txt", false},
        {"Wrenfold_Desktop_lastSession2.LOG", false},
        {"Wrenfold_Desktop_lastSessionB.log", false},
        {"Wrenfold_Desktop_lastSession-2.log", false},
        {"Wrenfold_Desktop_lastSession 2.log", false},
        {"x_lastTaskSession2.log", false},
        {"_lastSession2.log", true},
        {"lastSession2.log", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOldSessionLogName(c.name), c.old) << c.name;
}

namespace {

// Each test gets its own temporary application data folder through env, so files never carry over
// between tests.
class ExclusionTest : public ::testing::Test {
protected:
    fs::path app() const { return env.appDataFolder(); }
    fs::path cache() const { return app() / "Cache"; }
    fs::path logs() const { return app() / "Logs"; }
    // The reasons are copied into std::string so they compare directly with string literals.
    std::vector<std::string> reasons() const {
        return std::vector<std::string>(skippedFileReasons().begin(), skippedFileReasons().end());
    }
    // The result is converted to std::string paths so it compares with fs::path strings built by
    // the test.
    std::vector<std::string> duplicates(const DuplicateScanScope& scope = {}) const {
        const auto found = getDuplicateFilesToExcludeFromLogZip(env.appDataFolder(), scope);
        return std::vector<std::string>(found.begin(), found.end());
    }
    // A task is a _main.json and _data.json pair. The data file's content is what Cache JSON files
    // are matched against.
    void addTask(const std::string& id, const std::string& data) const {
        const fs::path queue = app() / "Queue" / "Panel" / "A";
        writeFile(queue / (id + "_main.json"), "{}");
        writeFile(queue / (id + "_data.json"), data);
    }

    TempAppDataEnv env;
};

// A JSON object of about `size` bytes, its members written in the given order.
std::string jsonObject(bool reversed) {
    // The long name member keeps the object well over a kilobyte.
    std::string members[3] = {"\"name\": \"" + std::string(1200, 'n') + "\"", "\"count\": 12",
                              "\"list\": [1, 2.5, {\"x\": null}]"};
    // Swapping the first and last members gives the same JSON value with different bytes. The test
    // expects this to match too, so the task-data comparison is by value, not by bytes.
    if (reversed) std::swap(members[0], members[2]);
    return "{" + members[0] + ", " + members[1] + ", " + members[2] + "}";
}

}  // namespace

// Together the cases show the rules. Files under 1,024 bytes are not compared. Cache is scanned
// before Logs, ErrorSessions before the last task sessions, and the last task sessions after the
// other logs. The first file in that order is the original. Zip files and files in subfolders take
// no part.
TEST_F(ExclusionTest, byteCopiesOfAtLeast1024BytesAreLeftOutAfterTheirFirstCopy) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path below app, content
        std::vector<std::string> excluded;                       // below app
        std::vector<std::string> reasons;
    } cases[] = {
        {"cache file and log of 2,000 bytes",
         {{"Cache/a.json", bytesOf(2000, 'a')}, {"Logs/b.log", bytesOf(2000, 'a')}},
         {"Logs/b.log"},
         {"Logs/b.log (2000 bytes): same bytes as Cache/a.json"}},
        {"1,000 bytes are not compared",
         {{"Cache/a.json", bytesOf(1000, 'a')}, {"Logs/b.log", bytesOf(1000, 'a')}},
         {},
         {}},
        {"1,024 bytes are",
         {{"Cache/a", bytesOf(1024, 'a')}, {"Logs/b.log", bytesOf(1024, 'a')}},
         {"Logs/b.log"},
         {"Logs/b.log (1024 bytes): same bytes as Cache/a"}},
        {"same size, other bytes", {{"Cache/a", bytesOf(3000, 'a')}, {"Logs/b.log", bytesOf(3000, 'b')}}, {}, {}},
        {"last task session goes after the other logs",
         {{"Logs/b.log", bytesOf(2000, 'c')}, {"Logs/a_lastTaskSession.log", bytesOf(2000, 'c')}},
         {"Logs/a_lastTaskSession.log"},
         {"Logs/a_lastTaskSession.log (2000 bytes): same bytes as Logs/b.log"}},
        {"error sessions come before the last task sessions",
         {{"Logs/a_lastTaskSession.log", bytesOf(2000, 'd')}, {"Logs/ErrorSessions/s.log", bytesOf(2000, 'd')}},
         {"Logs/a_lastTaskSession.log"},
         {"Logs/a_lastTaskSession.log (2000 bytes): same bytes as Logs/ErrorSessions/s.log"}},
        {"three equal files name the first",
         {{"Cache/1", bytesOf(5000, 'e')}, {"Cache/2", bytesOf(5000, 'e')}, {"Cache/3", bytesOf(5000, 'e')}},
         {"Cache/2", "Cache/3"},
         {"Cache/2 (5000 bytes): same bytes as Cache/1", "Cache/3 (5000 bytes): same bytes as Cache/1"}},
        {"a zip file the archive never holds is no original",
         {{"Cache/a.zip", bytesOf(2000, 'f')}, {"Logs/b.log", bytesOf(2000, 'f')}},
         {},
         {}},
        {"deeper folders and links are no candidates",
         {{"Cache/sub/a", bytesOf(2000, 'g')}, {"Logs/b.log", bytesOf(2000, 'g')}},
         {},
         {}},
    };
    for (const auto& c : cases) {
        // The folder is wiped before each case, so no file from an earlier case can act as an
        // original.
        fs::remove_all(app());
        for (const auto& [path, bytes] : c.files)
            writeFile(app() / path, bytes);
        // Excluded entries are absolute paths, while the reasons name paths relative to the
        // application data folder together with the byte count.
        std::vector<std::string> expected;
        for (const std::string& e : c.excluded)
            expected.push_back((app() / e).string());
        EXPECT_EQ(duplicates(), expected) << c.name;
        EXPECT_EQ(reasons(), c.reasons) << c.name;
    }
}

// The link points at a file with the same bytes as Cache/a, yet nothing is reported. Opening the
// FIFO without a writer would block, so neither one may be a candidate.
TEST_F(ExclusionTest, linksAndFifosAreNeverRead) {
    writeFile(app() / "outside", bytesOf(2000, 'h'));
    writeFile(cache() / "a", bytesOf(2000, 'h'));
    fs::create_directories(logs());
    fs::create_symlink(app() / "outside", logs() / "link.log");
    makeFifo(logs() / "fifo.log");
    EXPECT_TRUE(duplicates().empty());
}

// same.json and reordered.JSON match member "m" of the task data, so an uppercase extension
// counts. text.json is valid JSON that the task data does not hold. notjson.txt has the wrong
// extension.
TEST_F(ExclusionTest, cacheJsonHeldByAKeptTaskDataFileIsLeftOut) {
    addTask("t", "{\"other\": 1, \"m\": " + jsonObject(false) + "}");
    writeFile(cache() / "same.json", jsonObject(false));
    writeFile(cache() / "reordered.JSON", jsonObject(true));
    writeFile(cache() / "text.json", "\"" + std::string(2000, 's') + "\"");
    writeFile(cache() / "notjson.txt", jsonObject(false) + " ");
    // The size is taken from disk, so the expected reason does not depend on the exact length of
    // the separators.
    const std::string size = std::to_string(fs::file_size(cache() / "same.json"));

    // The paths come out in byte order of names: 'r' sorts before 's'.
    EXPECT_EQ(duplicates(),
              (std::vector<std::string>{(cache() / "reordered.JSON").string(), (cache() / "same.json").string()}));
    EXPECT_EQ(reasons(), (std::vector<std::string>{
                             "Cache/reordered.JSON (" + size + " bytes): same content as \"m\" in Queue/A/t_data.json",
                             "Cache/same.json (" + size + " bytes): same content as \"m\" in Queue/A/t_data.json"}));

    // With the task-data comparison off, nothing is left out. The reasons are empty too, because
    // each call clears them before scanning.
    DuplicateScanScope withoutTaskData;
    withoutTaskData.compareWithTaskData = false;
    EXPECT_TRUE(duplicates(withoutTaskData).empty());
    EXPECT_TRUE(reasons().empty());
}

// All three 2,000-byte logs are equal. a_lastSession2.log is old, so it cannot serve as an
// original: b.log is the original and c.log its copy. Only files directly in Logs are checked for
// old session names.
TEST_F(ExclusionTest, oldSessionsGoLastAndAreNobodysOriginal) {
    writeFile(logs() / "a_lastSession2.log", bytesOf(2000, 'i'));
    writeFile(logs() / "b.log", bytesOf(2000, 'i'));
    writeFile(logs() / "c.log", bytesOf(2000, 'i'));
    writeFile(logs() / "Wrenfold_Desktop_lastSession.log", "kept");
    writeFile(logs() / "Wrenfold_Desktop_lastSession99999999999.log", "old");
    writeFile(logs() / "ErrorSessions" / "x_lastSession5.log", "not in the log folder itself");

    const std::vector<qvUtf8String> excluded = getFilesToExcludeFromLogZip();
    ASSERT_EQ(excluded.size(), 3u);
    EXPECT_EQ(excluded[0], (logs() / "c.log").string());
    // The two old sessions are sorted before comparing, because the test does not fix their order.
    std::vector<std::string> old = {excluded[1], excluded[2]};
    std::sort(old.begin(), old.end());
    EXPECT_EQ(old, (std::vector<std::string>{(logs() / "Wrenfold_Desktop_lastSession99999999999.log").string(),
                                             (logs() / "a_lastSession2.log").string()}));
    ASSERT_EQ(skippedFileReasons().size(), 3u);
    EXPECT_EQ(skippedFileReasons()[0], "Logs/c.log (2000 bytes): same bytes as Logs/b.log");
    // Only the text from the first colon on is checked, because the reason at index 1 may name
    // either old session.
    EXPECT_EQ(skippedFileReasons()[1].substr(skippedFileReasons()[1].find(':')),
              ": older session than the sessions kept by this version");
}

TEST_F(ExclusionTest, emptyFoldersGiveNothing) {
    // The stale entry shows that scanning clears the earlier reasons.
    skippedFileReasons() = {"from an earlier run"};
    EXPECT_TRUE(getFilesToExcludeFromLogZip().empty());
    EXPECT_TRUE(skippedFileReasons().empty());
}

// With XDG_DATA_HOME pointing at a regular file, no application data folder is used. Nothing is
// left out, and the earlier reasons stay untouched.
TEST(getFilesToExcludeFromLogZip, withoutApplicationDataFolderKeepsEverything) {
    TempAppDataEnv env;
    writeFile(fs::path(env.root()) / "file", "");
    ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", (fs::path(env.root()) / "file").c_str());
    skippedFileReasons() = {"earlier"};
    EXPECT_TRUE(getFilesToExcludeFromLogZip().empty());
    EXPECT_EQ(skippedFileReasons(), std::vector<qvUtf8String>{"earlier"});
}
