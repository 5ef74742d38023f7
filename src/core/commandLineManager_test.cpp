/*
 * Drives processFromCommandLine through a fixture whose two handlers record the vector they get
 * and return 7 or 0, so each test can check the exit code, the arguments that arrived and the
 * exact standard-error text. HOME and XDG_DATA_HOME both point at a fresh scratch folder, which
 * places the command file and the logs under it. SetUp resets the identity, the debug options and
 * logging before the table is built, and TearDown resets logging again so no logger outlives the
 * folder. The tests cover exact switch matching, the chosen log file, parsing and removal of the
 * command file, and the cases where nothing runs.
 */
#include "core/commandLineManager.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/AppIdentity.h"
#include "core/WrenfoldDebugOptions.h"
#include "core/scopedState_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

namespace fs = std::filesystem;

// A table whose handlers record what they were called with; logging off, as the options of
// a fresh process leave it.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        setAppIdentity();
        getWrenfoldDebugOptions() = WrenfoldDebugOptions();
        resetLoggingForTests();
        m_table = {
            {"-getProjectInfos",
             {[this](const std::vector<qvUtf8String>& args) {
                  m_received = args;
                  return 7;
              },
              "Wrenfold_getProjectInfos.log"}},
            {"-info",
             {[this](const std::vector<qvUtf8String>& args) {
                  m_received = args;
                  return 0;
              },
              "Wrenfold_other.log"}},
        };
    }

    void TearDown() override { resetLoggingForTests(); }

    // The cache folder's path ends in Cache and the name is appended without a separator, so the
    // file sits in the application-data folder as CacheWrenfold_CmdFile.txt.
    std::string commandFile() const { return m_home + "/Quorvane/Wrenfold/CacheWrenfold_CmdFile.txt"; }
    void writeCommandFile(const std::string& bytes) {
        // Only the application-data folder is made; the file is written in binary so CR and LF
        // bytes reach it unchanged.
        fs::create_directories(m_home + "/Quorvane/Wrenfold");
        std::ofstream(commandFile(), std::ios::binary) << bytes;
    }

    // Takes args by value, so what the call does to them is not seen here; stderr is captured
    // whole so tests can compare it exactly.
    int dispatch(std::vector<qvUtf8String> args, std::string* err = nullptr) {
        ::testing::internal::CaptureStderr();
        const int result = processFromCommandLine(args, m_table, {});
        const std::string text = ::testing::internal::GetCapturedStderr();
        if (err) *err = text;
        return result;
    }

    // Restored in reverse order: the variables, then the records, then the folder goes.
    ScratchFolder m_homeFolder{"wf-dispatch-"};
    // A reference to the folder's root, valid because m_homeFolder is declared, and so built,
    // first.
    const std::string& m_home = m_homeFolder.root();
    SavedProgramRecords m_records;
    ScopedEnvironmentVariable m_homeVariable{"HOME", m_home.c_str()};
    ScopedEnvironmentVariable m_dataHomeVariable{"XDG_DATA_HOME", m_home.c_str()};
    SwitchTable m_table;
    std::vector<qvUtf8String> m_received;
};

TEST_F(DispatcherTest, SwitchesMatchExactly) {
    std::string err;
    EXPECT_EQ(dispatch({"-info"}, &err), 0);
    EXPECT_EQ(m_received, std::vector<qvUtf8String>{"-info"});
    EXPECT_EQ(err, "");

    EXPECT_EQ(dispatch({"-getProjectInfos", "opts.json", "test"}), 7);
    EXPECT_EQ(m_received, (std::vector<qvUtf8String>{"-getProjectInfos", "opts.json", "test"}));

    // Case, a trailing space, a missing dash, a prefix and the empty string all miss: nothing is
    // trimmed, folded or completed.
    for (const char* wrong : {"-Info", "-info ", "info", "-inf", ""}) {
        m_received.clear();
        EXPECT_EQ(dispatch({wrong}, &err), -1) << wrong;
        EXPECT_EQ(err, "Command Line not found !");
        EXPECT_TRUE(m_received.empty());
    }
    // An empty vector has its own message, distinct from an unknown switch.
    EXPECT_EQ(dispatch({}, &err), -1);
    EXPECT_EQ(err, "Command Line is empty !");
}

// The log file is the entry's, whatever the switch is called; start-up lines stay where they were.
TEST_F(DispatcherTest, LoggingMovesToTheEntrysLogFile) {
    getWrenfoldDebugOptions().logLevel = qvLogLevels::INFO;
    EXPECT_EQ(dispatch({"-info"}), 0);
    resetLoggingForTests();
    const std::string logs = m_home + "/Quorvane/Wrenfold/Logs/";
    EXPECT_TRUE(fs::exists(logs + "Wrenfold_other.log"));
    // The switch -info maps to Wrenfold_other.log, so this proves the name comes from the entry,
    // not from the switch.
    EXPECT_FALSE(fs::exists(logs + "Wrenfold_info.log"));
}

TEST_F(DispatcherTest, CommandFileReplacesTheArguments) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<qvUtf8String> expected;
    };
    // Fields split on each comma with empties and spaces kept; one CR before the final LF is
    // dropped while other LFs vanish and join lines, e.g. the content ending a, CR, CR, LF leaves
    // a followed by one CR.
    const Case cases[] = {
        {"one line", "-getProjectInfos,C:\\opts.json", {"-getProjectInfos", "C:\\opts.json"}},
        {"trailing comma", "-getProjectInfos,a,", {"-getProjectInfos", "a", ""}},
        {"two commas", "-getProjectInfos,,b", {"-getProjectInfos", "", "b"}},
        {"spaces kept", "-getProjectInfos, a b ", {"-getProjectInfos", " a b "}},
        {"CRLF", "-getProjectInfos,a\r\n", {"-getProjectInfos", "a"}},
        {"only one CR stripped", "-getProjectInfos,a\r\r\n", {"-getProjectInfos", "a\r"}},
        {"two lines joined", "-getProjectInfos,a\nb", {"-getProjectInfos", "ab"}},
        {"lone CR inside a line", "-getProjectInfos,a\rb", {"-getProjectInfos", "a\rb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCommandFile(c.content);
        // The second argument shows that every original argument is replaced, not only the switch.
        std::vector<qvUtf8String> args = {"-readCmdFile", "dropped"};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(processFromCommandLine(args, m_table, {}), 7);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m_received, c.expected);
        EXPECT_EQ(args, c.expected);
        // A file that runs is deleted after reading.
        EXPECT_FALSE(fs::exists(commandFile()));
    }
}

TEST_F(DispatcherTest, CommandFileWithNothingToRun) {
    std::string err;
    EXPECT_EQ(dispatch({"-readCmdFile"}, &err), -1);  // missing
    EXPECT_EQ(err, "");

    // Empty content or a bare line end reads as no arguments: -1, no message, and the file is
    // still deleted.
    for (const char* content : {"", "\n", "\r\n"}) {
        writeCommandFile(content);
        EXPECT_EQ(dispatch({"-readCmdFile"}, &err), -1);
        EXPECT_EQ(err, "");
        EXPECT_FALSE(fs::exists(commandFile()));
    }

    // A file naming -readCmdFile is looked up like any switch and not read again: absent from the
    // table, it fails as unknown.
    writeCommandFile("-readCmdFile");
    EXPECT_EQ(dispatch({"-readCmdFile"}, &err), -1);
    EXPECT_EQ(err, "Command Line not found !");
}

// A byte that is not UTF-8 would cut the arguments short and run the command on another path:
// the file is refused whole, nothing runs, and it stays for a look.
TEST_F(DispatcherTest, CommandFileThatIsNotUtf8IsRefused) {
    const struct {
        const char* name;
        std::string content;
        bool runs;
    } cases[] = {
        {"UTF-8 path", "-getProjectInfos,/m/caf\xC3\xA9.json", true},
        {"byte FF in a path", "-getProjectInfos,out\xFF.json", false},
        {"Latin-1 path", "-getProjectInfos,caf\xE9.json", false},
        {"overlong slash",
         "-getProjectInfos,..\xC0\xAF"
         "etc",
         false},
        {"cut at the end", "-getProjectInfos,a\xE6\x97", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeCommandFile(c.content);
        m_received.clear();
        std::string err;
        // The whole file is judged before anything runs: one bad byte anywhere gives -1, with no
        // message.
        EXPECT_EQ(dispatch({"-readCmdFile"}, &err), c.runs ? 7 : -1);
        EXPECT_EQ(err, "");
        EXPECT_EQ(m_received.empty(), !c.runs);
        EXPECT_EQ(fs::exists(commandFile()), !c.runs);
    }
}

TEST_F(DispatcherTest, CommandFileMustBeARegularFile) {
    // A directory at the file's path runs nothing and is left as it was.
    fs::create_directories(commandFile());
    EXPECT_EQ(dispatch({"-readCmdFile"}), -1);
    EXPECT_TRUE(fs::is_directory(commandFile()));
    fs::remove(commandFile());

    const std::string target = m_home + "/target.txt";
    std::ofstream(target) << "-info";
    // A symbolic link to a readable file is not followed, and the link itself is neither run nor
    // removed.
    fs::create_symlink(target, commandFile());
    EXPECT_EQ(dispatch({"-readCmdFile"}), -1);
    EXPECT_TRUE(m_received.empty());
    EXPECT_TRUE(fs::is_symlink(commandFile()));
    fs::remove(commandFile());

    // Someone else's file decides nothing here (only root can set one up).
    if (::geteuid() != 0) return;
    writeCommandFile("-info");
    // The file is given to another user and group; dispatch must refuse it and leave it in place.
    ASSERT_EQ(::chown(commandFile().c_str(), 65534, 65534), 0);
    EXPECT_EQ(dispatch({"-readCmdFile"}), -1);
    EXPECT_TRUE(m_received.empty());
    EXPECT_TRUE(fs::exists(commandFile()));
}

TEST_F(DispatcherTest, CommandFileNeedsTheCacheFolder) {
    // A file where the application-data folder belongs: the cache folder cannot be made.
    fs::create_directories(m_home + "/Quorvane");
    std::ofstream(m_home + "/Quorvane/Wrenfold") << "in the way";
    // With no cache folder, -readCmdFile yields -1 and no handler is called.
    EXPECT_EQ(dispatch({"-readCmdFile"}), -1);
    EXPECT_TRUE(m_received.empty());
}

}  // namespace
