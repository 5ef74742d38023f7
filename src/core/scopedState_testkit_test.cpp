/*
 * Checks that TempAppDataEnv undoes every process-wide change made inside its scope. The changes
 * covered are HOME and XDG_DATA_HOME, the identity's retainedLogs, the debug log level and the
 * working folder. It also checks that the environment's root folder is gone afterwards.
 */
#include "core/scopedState_testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/qvLogging_testkit.h"

namespace fs = std::filesystem;

namespace {

// Gives nullopt when the variable is unset, so an unset variable never compares equal to any
// string.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

// A test that moves HOME, edits the identity or the options, or changes folder must not leave
// the next test with a home that no longer exists.
TEST(TestProcessState, tempAppDataEnvPutsEveryChangeBack) {
    const ScopedEnvironmentVariable home("HOME", "/outer/home");
    const ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", nullptr);
    const SavedProgramRecords records;
    getAppIdentity().retainedLogs = 7;
    getWrenfoldDebugOptions().logLevel = qvLogLevels::WARN;
    const fs::path folder = fs::current_path();

    std::string root;
    {
        TempAppDataEnv env;
        root = env.root();
        EXPECT_EQ(variable("HOME"), root);
        EXPECT_EQ(variable("XDG_DATA_HOME"), root);
        EXPECT_EQ(getAppIdentity().retainedLogs, 1);
        ::setenv("HOME", (root + "/missing").c_str(), 1);
        // These differ from the outer 7 and WARN, so the checks after the scope show that the
        // outer values come back rather than these staying.
        getAppIdentity().retainedLogs = 0;
        getWrenfoldDebugOptions().logLevel = qvLogLevels::INFO;
        // Declared after env, so it is destroyed first and the working folder leaves root before
        // env's destructor removes it.
        const ScopedWorkingFolder inRoot(root);
        EXPECT_EQ(fs::current_path(), fs::path(root));
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(variable("HOME"), "/outer/home");
    EXPECT_EQ(variable("XDG_DATA_HOME"), std::nullopt);
    EXPECT_EQ(getAppIdentity().retainedLogs, 7);
    EXPECT_EQ(getWrenfoldDebugOptions().logLevel, qvLogLevels::WARN);
    EXPECT_EQ(fs::current_path(), folder);
}
