/*
 * Tests WrenfoldDebugOptions against real files in a temporary application-data environment:
 * loadFromFile on hand-written INI texts and unreadable paths, load and save through the
 * application-data folder, and the exact text of iniText. Most loads start from notDefaults(), so
 * a field a load fails to reset shows up as a mismatch. Two tests point HOME at a missing folder
 * so that the options path cannot be made.
 */
#include "core/WrenfoldDebugOptions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/qvLogging.h"
#include "core/qvLogging_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

struct Expected {
    int logLevel;
    bool disableAutoUpdate;
    bool bypassDiskSecurity;
    bool reduceMemoryUsage;
};

// Compares field by field and tags each failure with `what`, the INI text or path, so the failing
// case of a loop can be told apart.
void expectOptions(const WrenfoldDebugOptions& o, const Expected& e, const std::string& what) {
    EXPECT_EQ(o.logLevel, e.logLevel) << what;
    EXPECT_EQ(o.disableAutoUpdate, e.disableAutoUpdate) << what;
    EXPECT_EQ(o.bypassDiskSecurity, e.bypassDiskSecurity) << what;
    EXPECT_EQ(o.reduceMemoryUsage, e.reduceMemoryUsage) << what;
}

// A record with no default value left, so a test sees which fields a load resets.
WrenfoldDebugOptions notDefaults() {
    WrenfoldDebugOptions o;
    o.logLevel = qvLogLevels::ERR;
    o.disableAutoUpdate = o.bypassDiskSecurity = o.reduceMemoryUsage = true;
    return o;
}

// A load that gets nothing from the file ends here: the struct's own defaults, with level 5 being
// DESACTIVATED.
const Expected kDefaults{qvLogLevels::DESACTIVATED, false, false, false};

class OptionsFileTest : public ::testing::Test {
protected:
    // The root holds this test's own INI files; appDataFolder() is where load and save find
    // Wrenfold_options.ini.
    TempAppDataEnv env;
    std::string iniPath() const { return env.root() + "/options.ini"; }
    void write(const std::string& text) const { std::ofstream(iniPath()) << text; }
};

}  // namespace

// Section and key names match whatever their case, but a level must equal its qvLogLevelNames
// entry and a boolean must read exactly true or false. The last case starts with a UTF-8 byte
// order mark, which must not hide the section.
TEST_F(OptionsFileTest, namesMatchWithoutCaseAndValuesExactly) {
    const struct {
        const char* ini;
        Expected expected;
    } cases[] = {
        {"[General]\nlogging=INFO\n", {qvLogLevels::INFO, false, false, false}},
        {"[general]\nLOGGING=INFO\n", {qvLogLevels::INFO, false, false, false}},
        {"[General]\nlogging=TRACE\n", {qvLogLevels::TRACE, false, false, false}},
        {"[General]\nlogging=ERR\n", {qvLogLevels::ERR, false, false, false}},
        {"[General]\nlogging=info\n", kDefaults},
        {"[General]\nlogging=DESACTIVATED\n", kDefaults},
        {"[General]\nlogging=None\n", kDefaults},
        {"[General]\nlogging=INFO2\n", kDefaults},
        {"[Other]\nlogging=INFO\n", kDefaults},
        {"", kDefaults},
        {"[General]\ndisableAutoUpdate=true\nbypassDiskSecurity=true\nreduceMemoryUsage=true\n",
         {qvLogLevels::DESACTIVATED, true, true, true}},
        {"[General]\ndisableAutoUpdate=TRUE\nbypassDiskSecurity=yes\nreduceMemoryUsage=1\n", kDefaults},
        {"[General]\nlogging=WARN\nreduceMemoryUsage=false\nbypassDiskSecurity=true\n",
         {qvLogLevels::WARN, false, true, false}},
        {"\xEF\xBB\xBF[General]\nlogging=DEBUG\n", {qvLogLevels::DEBUG, false, false, false}},
    };
    for (const auto& c : cases) {
        write(c.ini);
        // In the WARN case disableAutoUpdate is missing from the file and must come out false, not
        // the true it went in with, because loadFromFile resets the record before reading.
        WrenfoldDebugOptions options = notDefaults();
        options.loadFromFile(iniPath());
        expectOptions(options, c.expected, c.ini);
    }
}

// A folder is unreadable even with a valid INI file inside it, and so is a missing file; both
// still reset the record.
TEST_F(OptionsFileTest, unreadableFileKeepsTheDefaults) {
    const std::string folder = env.root() + "/folder.ini";
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/inside") << "[General]\nlogging=INFO\n";
    for (const std::string& path : {folder, env.root() + "/missing.ini"}) {
        WrenfoldDebugOptions options = notDefaults();
        options.loadFromFile(path);
        expectOptions(options, kDefaults, path);
    }
}

// On the first run there is no options file yet: load is expected to create it empty, and an empty
// text loads as the defaults.
TEST_F(OptionsFileTest, loadReadsTheFileOfTheAppDataFolder) {
    WrenfoldDebugOptions options = notDefaults();
    options.load();  // creates the file empty
    expectOptions(options, kDefaults, "first run");
    EXPECT_TRUE(std::filesystem::is_regular_file(env.appDataFolder() + "/Wrenfold_options.ini"));

    std::ofstream(env.appDataFolder() + "/Wrenfold_options.ini") << "[General]\nlogging=INFO\n";
    options.load();
    EXPECT_EQ(options.logLevel, qvLogLevels::INFO);
}

// load then writes one "ERROR - " line ending in a newline and returns before loadFromFile's
// reset, so INFO survives.
TEST_F(OptionsFileTest, loadReportsAnOptionsPathThatCannotBeMade) {
    ::setenv("HOME", (env.root() + "/missing").c_str(), 1);
    WrenfoldDebugOptions options;
    options.logLevel = qvLogLevels::INFO;
    ::testing::internal::CaptureStderr();
    options.load();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("ERROR - ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    // The path failed before anything was read: the record is left as it was.
    EXPECT_EQ(options.logLevel, qvLogLevels::INFO);
}

TEST_F(OptionsFileTest, theTextHoldsTheSectionAndItsFourKeys) {
    WrenfoldDebugOptions options;
    // Level 2 is written by its name, INFO; SetSpaces puts a space on each side of '='.
    options.logLevel = 2;
    options.disableAutoUpdate = true;
    options.bypassDiskSecurity = true;
    EXPECT_EQ(options.iniText(),
              "[General]\nlogging = INFO\ndisableAutoUpdate = true\nbypassDiskSecurity = true\nreduceMemoryUsage = "
              "false\n");
    // Each must come out as DESACTIVATED: 5 by its own name, -1 and 6 as levels out of range.
    for (int level : {5, -1, 6}) {
        options.logLevel = level;
        EXPECT_NE(options.iniText().find("logging = DESACTIVATED\n"), std::string::npos) << level;
    }
}

TEST_F(OptionsFileTest, whatSaveWritesLoadReadsBack) {
    const std::string file = env.appDataFolder() + "/Wrenfold_options.ini";
    for (const WrenfoldDebugOptions& saved : {notDefaults(), WrenfoldDebugOptions()}) {
        ASSERT_FALSE(saved.save().error);
        EXPECT_EQ(readWholeFile(file), saved.iniText());
        // Each round trip loads into a record unlike the one saved (defaults for notDefaults, and
        // notDefaults for defaults), so only the file can make the two equal.
        WrenfoldDebugOptions loaded = saved.logLevel == qvLogLevels::ERR ? WrenfoldDebugOptions() : notDefaults();
        loaded.load();
        expectOptions(loaded,
                      {saved.logLevel, saved.disableAutoUpdate, saved.bypassDiskSecurity, saved.reduceMemoryUsage},
                      "saved");
    }
}

TEST_F(OptionsFileTest, saveReportsAnOptionsPathThatCannotBeMade) {
    ::setenv("HOME", (env.root() + "/missing").c_str(), 1);
    EXPECT_TRUE(WrenfoldDebugOptions().save().error);
}
