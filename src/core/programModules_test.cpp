/*
 * Exercises module loading against two scratch folders, first and second. It copies prebuilt test
 * modules into them under a fresh file name per case, then checks which folder's path is reported
 * and how the reason begins. Two more tests call a loaded module's command to see that it logs
 * through the program's logger. They also run a command of an absent module to check the single
 * stderr line, the log entry and the returned exit code.
 */
#include "core/programModules.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/HostId.h"
#include "core/WrenfoldDebugOptions.h"
#include "core/qvLogging_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a new scratch root holding empty first and second folders.
class ProgramModulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"first", "second"})
            fs::create_directory(m_root + "/" + name);
    }

    // Ends with a separator, as loadModuleFrom expects its folders to.
    std::string folder(const char* name) const { return m_root + "/" + name + "/"; }
    std::vector<std::string> folders() const { return {folder("first"), folder("second")}; }
    // copy_file with default options fails if the target exists, which is why each case uses a
    // name of its own.
    void place(const char* built, const char* where, const char* as = "wrenfold-testmodule.so") const {
        fs::copy_file(built, folder(where) + as);
    }

    ScratchFolder m_scratch{"wf_modules_"};
    // This is a reference into m_scratch. It is initialised after m_scratch only because it is
    // declared after it.
    const std::string& m_root = m_scratch.root();
};

TEST_F(ProgramModulesTest, TakesTheFirstFolderThatHoldsTheFileAndStopsThere) {
    struct Case {
        const char* name;
        const char* inFirst;   // what the first folder holds (null: nothing)
        const char* inSecond;  // what the second folder holds
        const char* expectedFolder;
        const char* expectedReasonStart;  // null: loaded
    };
    const std::string garbage = m_root + "/garbage.so";
    std::ofstream(garbage) << "not a library";
    // A null expectedReasonStart means the module must load. An empty one means any non-empty
    // reason, used for the garbage file whose wording comes from the platform layer.
    const Case cases[] = {
        {"in neither", nullptr, nullptr, "first", "No such file or directory"},
        {"in the second only", nullptr, WF_TEST_MODULE_GOOD, "second", nullptr},
        {"in the first", WF_TEST_MODULE_GOOD, WF_TEST_MODULE_OTHER_BUILD, "first", nullptr},
        {"broken in the first", garbage.c_str(), WF_TEST_MODULE_GOOD, "first", ""},
        {"of another build", WF_TEST_MODULE_OTHER_BUILD, WF_TEST_MODULE_GOOD, "first",
         "module of another build (0.0.1 build 1 0000000000000000, expected "},
        {"without the entry", WF_TEST_MODULE_NO_ENTRY, nullptr, "first", "no entry wrenfoldModule"},
        {"writable by everyone", WF_TEST_MODULE_GOOD, WF_TEST_MODULE_GOOD, "first", "writable by everyone: "},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own per case: the system loader answers a path it has loaded
        // before with the library it already holds.
        const std::string name = "wrenfold-test" + std::to_string(++index) + ".so";
        if (c.inFirst) place(c.inFirst, "first", name.c_str());
        // The first folder's copy is made writable by everyone, so the loader refuses it. The good
        // copy in the second folder must still not be taken.
        if (std::string(c.name) == "writable by everyone")
            fs::permissions(folder("first") + name, fs::perms::others_write, fs::perm_options::add);
        if (c.inSecond) place(c.inSecond, "second", name.c_str());
        std::string path;
        std::string reason;
        const WrenfoldModule* module = loadModuleFrom(folders(), name, path, reason);
        // Even a refusal must name the folder that held the file, which shows that the search
        // stopped there.
        EXPECT_EQ(path, folder(c.expectedFolder) + name);
        if (!c.expectedReasonStart) {
            ASSERT_NE(module, nullptr) << reason;
            EXPECT_STREQ(module->name, "test");
            EXPECT_EQ(reason, "");
            continue;
        }
        EXPECT_EQ(module, nullptr);
        EXPECT_FALSE(reason.empty());
        // rfind from position 0 equals 0 only when reason begins with the expected text.
        EXPECT_EQ(reason.rfind(c.expectedReasonStart, 0), 0u) << reason;
    }
}

// The test module's handler reports the log level it sees. A result of WARN * 100 + 2 therefore
// shows that it shares the program's logging state and received both arguments.
TEST_F(ProgramModulesTest, ModuleSharesTheProgramsStateAndLogger) {
    TempAppDataEnv env;
    place(WF_TEST_MODULE_GOOD, "first");
    std::string path;
    std::string reason;
    const WrenfoldModule* module = loadModuleFrom(folders(), "wrenfold-testmodule.so", path, reason);
    ASSERT_NE(module, nullptr) << reason;
    ModuleCommandHandler answer = findModuleCommand(*module, "-answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(findModuleCommand(*module, "-other"), nullptr);

    // Both the debug options and initLogging are set to WARN, so the module's message at that
    // level must reach the file.
    getWrenfoldDebugOptions().logLevel = qvLogLevels::WARN;
    initLogging(qvLogLevels::WARN, "Wrenfold_modules.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    EXPECT_EQ(answer({"-answer", "x"}), qvLogLevels::WARN * 100 + 2);
    const std::string log = readWholeFile(env.logFolder() + "/Wrenfold_modules.log");
    EXPECT_NE(log.find("test module called with 2 arguments"), std::string::npos) << log;
}

TEST_F(ProgramModulesTest, CommandOfAModuleThatCannotBeLoadedSaysSoOnOneLine) {
    TempAppDataEnv env;
    initLogging(qvLogLevels::ERR, "Wrenfold_modules.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    // The expected path is built from the real folder list, because the absent module is reported
    // against its first folder.
    const std::vector<std::string> searched = getModuleFolders();
    ASSERT_FALSE(searched.empty());
    const std::string expected =
        "Impossible to load " + searched.front() + "wrenfold-absent.so : No such file or directory";

    testing::internal::CaptureStderr();
    // The third argument, 7, must come back unchanged as the exit code when loading fails.
    EXPECT_EQ(runModuleCommand("wrenfold-absent.so", "-answer", {"-answer"}, 7), 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected + "\n");
    EXPECT_NE(readWholeFile(env.logFolder() + "/Wrenfold_modules.log").find(expected), std::string::npos);
}

}  // namespace
