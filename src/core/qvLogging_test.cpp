/*
 * Checks the logger in two ways. The pure formatting and naming functions are fed fixed inputs.
 * The rest runs through the LoggerTest fixture, whose TempAppDataEnv gives each test fresh HOME
 * and XDG_DATA_HOME folders and a reset logger. startLogger calls initLogging, and bodyLines reads
 * back only the lines after the session header, so each test compares just what its own log calls
 * wrote. Together the tests cover the level threshold, lazy message building, rotation, a missing
 * log folder, lock re-entrancy, concurrent writers and the archive providers.
 */
#include "core/qvLogging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <system_error>
#include <thread>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"

namespace fs = std::filesystem;

// Cases cover both separators, cutting a long unit name, padding short thread ids, six-digit ids
// left whole, negative times, and cpu numbers of one and two digits.
TEST(formatLogLine, padsAndCutsTheColumns) {
    const struct {
        std::int64_t micros;
        int level;
        std::uint64_t thread;
        unsigned cpu;
        const char* source;
        const char* expected;
    } cases[] = {
        {1523, qvLogLevels::INFO, 8124, 3, "C:\\src\\core\\commandLineManager.cpp",
         "1523|INFO|8124 |~3 |commandLineMana| fn|msg\n"},
        {0, qvLogLevels::TRACE, 812, 9, "/src/core/qvMutex.cpp", "0|TRACE|812  |~9 |qvMutex        | fn|msg\n"},
        {-4, qvLogLevels::ERR, 123456, 10, "relative/a.b.cpp", "-4|ERR|123456|~10|a.b            | fn|msg\n"},
        {7, qvLogLevels::WARN, 12345, 0, "noExtension", "7|WARN|12345|~0 |noExtension    | fn|msg\n"},
        {7, qvLogLevels::DEBUG, 1, 31, "C:/mixed\\dir/fifteenCharName.h",
         "7|DEBUG|1    |~31|fifteenCharName| fn|msg\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLogLine(c.micros, c.level, c.thread, c.cpu, c.source, "fn", "msg"), c.expected);
    }
}

// The embedded line feed is kept as is, so "two" begins a file line without columns.
TEST(formatLogLine, keepsMessageLineFeedsWithoutPrefix) {
    EXPECT_EQ(formatLogLine(1, qvLogLevels::INFO, 42, 1, "x.cpp", "f", "one\ntwo"),
              "1|INFO|42   |~1 |x              | f|one\ntwo\n");
}

// QV_LOG inside a lambda gives __func__ "operator()": the column reads "operator ()".
TEST(formatLogLine, namesLambdasOperatorWithABlank) {
    // Only the exact spelling "operator()" is rewritten; an already spaced name or a longer name
    // containing it is left as is.
    const struct {
        const char* function;
        const char* column;
    } cases[] = {{"operator()", "operator ()"},
                 {"operator ()", "operator ()"},
                 {"operator()2", "operator()2"},
                 {"fillProjectInfos", "fillProjectInfos"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatLogLine(1, qvLogLevels::ERR, 42, 1, "x.cpp", c.function, "m"),
                  std::string("1|ERR|42   |~1 |x              | ") + c.column + "|m\n");
    // A real lambda checks the name that __func__ gives inside its call operator.
    const auto lambda = [] { return std::string(__func__); };
    EXPECT_EQ(formatLogLine(1, qvLogLevels::ERR, 42, 1, "x.cpp", lambda(), "m"),
              "1|ERR|42   |~1 |x              | operator ()|m\n");
}

// The "é" case checks that the stem cut counts characters, and 12 checks a two-digit suffix.
TEST(getLastSessionLogPath, numbersOlderLogsAfterTheFirst) {
    const struct {
        const char* path;
        int n;
        const char* expected;
    } cases[] = {
        {"/d/Logs/Wrenfold_Desktop.log", 1, "/d/Logs/Wrenfold_Desktop_lastSession.log"},
        {"/d/Logs/Wrenfold_Desktop.log", 2, "/d/Logs/Wrenfold_Desktop_lastSession2.log"},
        {"/d/Logs/Wrenfold_Desktop.log", 12, "/d/Logs/Wrenfold_Desktop_lastSession12.log"},
        {"/home/Zoë/Logs/Wrenfold_é.log", 1, "/home/Zoë/Logs/Wrenfold_é_lastSession.log"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getLastSessionLogPath(c.path, c.n), c.expected);
}

namespace {

// Matches the 68-dash line the logger writes around the header.
const std::string kDashes(68, '-');
// Appears as "3.2.5" in the header's host and version lines.
const AppVersion kVersion(3, 2, 5);

// The default name matches LoggerTest::logPath, and no include provider is passed.
void startLogger(int level, const char* fileName = "Wrenfold_Desktop.log") {
    initLogging(level, fileName, HostId(HostId::Desktop), kVersion, nullptr);
}

// Log lines of a file: the lines after the header's closing dash line.
std::vector<std::string> bodyLines(const std::string& path) {
    std::vector<std::string> lines = readLines(path);
    std::vector<std::string> body;
    // The header has exactly two dash lines, and log lines start with digits, so everything after
    // the second dash line is body.
    int dashLines = 0;
    for (const std::string& line : lines) {
        if (dashLines >= 2)
            body.push_back(line);
        else if (line == kDashes)
            ++dashLines;
    }
    return body;
}

// A new TempAppDataEnv is built before each test body and destroyed after it, so the logger,
// identity, variables and folder never leak between tests.
class LoggerTest : public ::testing::Test {
protected:
    TempAppDataEnv env;
    std::string logPath() const { return env.logFolder() + "/Wrenfold_Desktop.log"; }
    std::string lastSession(const std::string& suffix = "") const {
        return env.logFolder() + "/Wrenfold_Desktop_lastSession" + suffix + ".log";
    }
};

}  // namespace

// The expected product name and build come from the default identity that TempAppDataEnv installs.
TEST_F(LoggerTest, headerDescribesProgramAndMachine) {
    startLogger(qvLogLevels::INFO);
    const std::string text = readWholeFile(logPath());
    // Lines end with "\n" alone, never "\r\n".
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> lines = readLines(logPath());
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], kDashes);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Log creation DateTime : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << lines[1];
    EXPECT_EQ(lines[2], "Host and version : Desktop 3.2.5");
    EXPECT_EQ(lines[3], "Wrenfold version 3.2.5 - BUILD 432");
    EXPECT_EQ(lines[4], "Architecture : Linux");
    EXPECT_EQ(lines[5], "Hardware informations : ");
    EXPECT_EQ(lines[6], "     - System : ");
    EXPECT_THAT(lines, ::testing::Contains("     - OS Version : "));
    EXPECT_THAT(lines, ::testing::Contains("     - Memory : "));
    // The default identity asks for drives, so their listing appears instead of "not queried".
    EXPECT_THAT(text, ::testing::HasSubstr("    - Drive "));
    EXPECT_EQ(lines.back(), kDashes);
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("!! Stopped")));
}

TEST_F(LoggerTest, writesLinesAtOrAboveTheThresholdOnly) {
    startLogger(qvLogLevels::INFO);
    QV_LOG(qvLogLevels::DEBUG, "not written");
    QV_LOG(qvLogLevels::INFO, "written at info");
    QV_LOG(qvLogLevels::ERR, "written at err");
    const std::vector<std::string> body = bodyLines(logPath());
    ASSERT_EQ(body.size(), 2u);
    // "qvLogging_test" has 14 characters, so the unit column holds it plus one blank; TestBody is
    // the function gtest generates for this test.
    const std::regex line(R"(\d+\|(INFO|ERR)\|\d+ *\|~\d+ ?\|qvLogging_test \| TestBody\|written at (info|err))");
    for (const std::string& l : body)
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_THAT(body[0], ::testing::EndsWith("|written at info"));
}

// The counter proves that the macro evaluates the message only when the level is enabled: INFO is
// below WARN, so it builds the message once.
TEST_F(LoggerTest, disabledLevelDoesNotBuildTheMessage) {
    startLogger(qvLogLevels::WARN);
    int built = 0;
    auto message = [&] {
        ++built;
        return std::string("text");
    };
    QV_LOG(qvLogLevels::INFO, message());
    QV_LOG(qvLogLevels::WARN, message());
    EXPECT_EQ(built, 1);
}

// Before initLogging, neither the macro nor a direct logMessage creates the log folder.
TEST_F(LoggerTest, nothingIsWrittenBeforeInitLoggingOrWhenOff) {
    QV_LOG(qvLogLevels::ERR, "too early");
    logMessage("direct call too early", qvLogLevels::ERR, __FILE__, __func__);
    EXPECT_FALSE(fs::exists(env.logFolder()));

    // The header is written regardless of level, but ERR (4) is below DESACTIVATED (5), so the
    // body stays empty.
    startLogger(qvLogLevels::DESACTIVATED);
    QV_LOG(qvLogLevels::ERR, "logging is off");
    EXPECT_TRUE(bodyLines(logPath()).empty());
}

// After three starts, slot 1 holds the second run, since each start replaces it with the file the
// start finds.
TEST_F(LoggerTest, restartMovesEarlierContentToLastSession) {
    startLogger(qvLogLevels::INFO);
    QV_LOG(qvLogLevels::INFO, "first run");
    startLogger(qvLogLevels::INFO);
    QV_LOG(qvLogLevels::INFO, "second run");
    startLogger(qvLogLevels::INFO);

    // The default identity keeps one earlier log, replaced at every start.
    EXPECT_THAT(bodyLines(lastSession()), ::testing::ElementsAre(::testing::EndsWith("second run")));
    EXPECT_TRUE(bodyLines(logPath()).empty());
    EXPECT_FALSE(fs::exists(lastSession("2")));
}

// Five runs with 3 retained: run 5 is current, runs 4, 3 and 2 fill slots 1 to 3, and run 1 has
// been dropped off the end.
TEST_F(LoggerTest, rotationKeepsTheRetainedCountNewestFirst) {
    getAppIdentity().retainedLogs = 3;
    for (int run = 1; run <= 5; ++run) {
        startLogger(qvLogLevels::INFO);
        QV_LOG(qvLogLevels::INFO, "run " + std::to_string(run));
    }
    using ::testing::ElementsAre;
    using ::testing::EndsWith;
    EXPECT_THAT(bodyLines(logPath()), ElementsAre(EndsWith("run 5")));
    EXPECT_THAT(bodyLines(lastSession()), ElementsAre(EndsWith("run 4")));
    EXPECT_THAT(bodyLines(lastSession("2")), ElementsAre(EndsWith("run 3")));
    EXPECT_THAT(bodyLines(lastSession("3")), ElementsAre(EndsWith("run 2")));
    EXPECT_FALSE(fs::exists(lastSession("4")));
}

// A retained count of 0 is raised to 1, so the earlier log still survives a restart.
TEST_F(LoggerTest, rotationRaisesARetainedCountBelowOne) {
    getAppIdentity().retainedLogs = 0;
    startLogger(qvLogLevels::INFO);
    QV_LOG(qvLogLevels::INFO, "kept");
    startLogger(qvLogLevels::INFO);
    EXPECT_THAT(bodyLines(lastSession()), ::testing::ElementsAre(::testing::EndsWith("kept")));
}

// Rotation touches only the file being opened, so switching names leaves the first file's lines in
// place.
TEST_F(LoggerTest, eachStartWritesToItsOwnFile) {
    startLogger(qvLogLevels::INFO);
    QV_LOG(qvLogLevels::INFO, "desktop line");
    startLogger(qvLogLevels::INFO, "Wrenfold_info.log");
    QV_LOG(qvLogLevels::INFO, "command line");
    EXPECT_THAT(bodyLines(logPath()), ::testing::ElementsAre(::testing::EndsWith("desktop line")));
    EXPECT_THAT(bodyLines(env.logFolder() + "/Wrenfold_info.log"),
                ::testing::ElementsAre(::testing::EndsWith("command line")));
}

// HOME points at a folder that does not exist and XDG_DATA_HOME is empty, so the test expects no
// log file in the working folder or the root, and the missing folder not created.
TEST_F(LoggerTest, unknownLogFolderWritesNothingAndIsRetriedAtNextStart) {
    const ScopedWorkingFolder inRoot(env.root());
    ::setenv("HOME", (env.root() + "/missing").c_str(), 1);
    ::setenv("XDG_DATA_HOME", "", 1);
    startLogger(qvLogLevels::INFO);
    QV_LOG(qvLogLevels::ERR, "nowhere to go");
    // Neither the working folder nor the root of the file system stands in for the log folder.
    EXPECT_FALSE(fs::exists(env.root() + "/Wrenfold_Desktop.log"));
    EXPECT_FALSE(fs::exists("/Wrenfold_Desktop.log"));
    EXPECT_FALSE(fs::exists(env.root() + "/missing"));

    ::setenv("HOME", env.root().c_str(), 1);
    ::setenv("XDG_DATA_HOME", env.root().c_str(), 1);
    // With the variables restored, the next start finds the folder and writes normally.
    startLogger(qvLogLevels::INFO);
    QV_LOG(qvLogLevels::INFO, "found it");
    EXPECT_THAT(bodyLines(logPath()), ::testing::ElementsAre(::testing::EndsWith("found it")));
}

// getLogFolder works without initLogging and creates the folder on demand.
TEST_F(LoggerTest, logFolderAndFinalFolderAreCreatedInTheAppDataFolder) {
    qvUtf8String folder;
    ASSERT_FALSE(getLogFolder(folder).error);
    EXPECT_EQ(folder, env.logFolder());
    EXPECT_TRUE(fs::is_directory(env.logFolder()));

    ASSERT_FALSE(getFinalLogFolder(folder).error);
    EXPECT_EQ(folder, env.appDataFolder() + "/Final_Zip_To_Send");
    EXPECT_TRUE(fs::is_directory(std::string(folder)));
}

TEST_F(LoggerTest, fileLockHolderCannotDeadlockItself) {
    startLogger(qvLogLevels::INFO);
    lockLogFile();
    // This line comes from the lock holder, so it is dropped and never appears in the body.
    QV_LOG(qvLogLevels::ERR, "dropped while the lock is held");
    try {
        lockLogFile();
        ADD_FAILURE() << "a second lockLogFile from the holder must throw";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
    }
    // The other thread blocks in logMessage until unlockLogFile, then writes its line.
    std::thread other([] { QV_LOG(qvLogLevels::INFO, "waited for the lock"); });
    unlockLogFile();
    other.join();
    QV_LOG(qvLogLevels::INFO, "after unlock");
    EXPECT_THAT(bodyLines(logPath()), ::testing::UnorderedElementsAre(::testing::EndsWith("waited for the lock"),
                                                                      ::testing::EndsWith("after unlock")));
}

// 4 threads times 100 lines gives 400 body lines. Each one matching the whole regex shows that no
// lines were split or mixed; the function column reads "operator ()" because the lines come from a
// lambda.
TEST_F(LoggerTest, concurrentLinesStayWhole) {
    startLogger(qvLogLevels::INFO);
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                QV_LOG(qvLogLevels::INFO, "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::string> body = bodyLines(logPath());
    ASSERT_EQ(body.size(), static_cast<std::size_t>(kThreads * kLines));
    const std::regex line(R"(\d+\|INFO\|\d+ *\|~\d+ ?\|qvLogging_test \| operator \(\)\|thread \d line \d+)");
    for (const std::string& l : body)
        ASSERT_TRUE(std::regex_match(l, line)) << l;
}

TEST_F(LoggerTest, initLoggingStoresTheIncludeProviderAndLeavesTheExcludeOne) {
    // The exclude provider is set before initLogging, which replaces only the include slot.
    zipExcludeCallback() = [] { return std::vector<qvUtf8String>{"/x"}; };
    initLogging(qvLogLevels::INFO, "Wrenfold_Desktop.log", HostId(HostId::Desktop), kVersion, [] {
        return std::map<qvUtf8String, std::vector<qvUtf8String>>{{"Extra", {"/a"}}};
    });
    ASSERT_TRUE(zipIncludeCallback());
    EXPECT_EQ(zipIncludeCallback()().at("Extra"), std::vector<qvUtf8String>{"/a"});
    ASSERT_TRUE(zipExcludeCallback());
    EXPECT_EQ(zipExcludeCallback()(), std::vector<qvUtf8String>{"/x"});
}
