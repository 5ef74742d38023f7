/*
 * Tests the AppFolders functions in a fresh scratch home. The fixture points HOME there, unsets
 * XDG_DATA_HOME, and restores both variables afterwards. Each table-driven test runs the four
 * functions that create the application-data folder. The tests check the chosen paths, the
 * owner-only permissions and the failure messages. They also check that nothing is created when
 * the home folder is unusable and that a path-only function creates nothing.
 */
#include "core/AppFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/AppIdentity.h"
#include "core/scopedState_testkit.h"
#include "platform/environment.h"
#include "platform/scratch_testkit.h"

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh home, with HOME and XDG_DATA_HOME restored afterwards.
class AppFolders : public ::testing::Test {
protected:
    // setAppIdentity runs first so the folder and file names are "Wrenfold" and
    // "Wrenfold_options.ini", as the expected paths assume.
    void SetUp() override {
        setAppIdentity();
        saved_[0] = saveVariable("HOME");
        saved_[1] = saveVariable("XDG_DATA_HOME");
        fs::create_directories(root_ / "home");
        home_ = (root_ / "home").string();
        platform::setEnvironmentVariable("HOME", home_);
        platform::unsetEnvironmentVariable("XDG_DATA_HOME");
    }

    void TearDown() override {
        restoreVariable("HOME", saved_[0]);
        restoreVariable("XDG_DATA_HOME", saved_[1]);
    }

    // nullopt marks an unset variable apart from an empty one, so restoreVariable can unset it
    // again instead of setting it to "".
    static std::optional<std::string> saveVariable(const char* name) {
        std::string value;
        if (!platform::getEnvironmentVariable(name, value)) return std::nullopt;
        return value;
    }

    static void restoreVariable(const char* name, const std::optional<std::string>& value) {
        if (value) {
            platform::setEnvironmentVariable(name, *value);
        } else {
            platform::unsetEnvironmentVariable(name);
        }
    }

    std::string defaultAppData() const { return home_ + "/.local/share/Quorvane/Wrenfold"; }

    SavedProgramRecords records_;
    // scratch_ is declared before root_, so it is built first and root_ can take its root during
    // member initialization.
    ScratchFolder scratch_{"wf-appfolders-"};
    fs::path root_ = scratch_.root();
    std::string home_;
    // Index 0 holds HOME and index 1 holds XDG_DATA_HOME, as saved in SetUp.
    std::optional<std::string> saved_[2];
};

using FolderFunction = QvResult (*)(qvUtf8String&);

struct FolderCase {
    const char* name;
    FolderFunction function;
    const char* below;  // path below the application-data folder; "" for the folder itself
};

// Only functions that create the application-data folder on the way; getCacheFolderPath and
// getPanelExtensionsFolder create nothing and are tested apart.
const FolderCase kFolderCases[] = {
    {"getAppDataFolder", getAppDataFolder, ""},
    {"getCacheFolder", getCacheFolder, "/Cache"},
    {"getPresetsFolder", getPresetsFolder, "/Presets"},
    {"getOptionsIniFilePath", getOptionsIniFilePath, "/Wrenfold_options.ini"},
};

TEST_F(AppFolders, FirstRunCreatesEveryLevelPrivately) {
    for (const FolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.name);
        // Removing .local before each function makes every call build all the levels again.
        fs::remove_all(home_ + "/.local");
        qvUtf8String out;
        const QvResult result = c.function(out);
        ASSERT_FALSE(result.error) << result.messageText();
        EXPECT_EQ(out, defaultAppData() + c.below);
        EXPECT_TRUE(fs::exists(out.toStdString()));
        // .local, the maker folder and the application-data folder must each have exactly the
        // owner's read, write and execute bits.
        for (const std::string& folder : {home_ + "/.local", home_ + "/.local/share/Quorvane", defaultAppData()}) {
            EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
        }
    }
    // After the loop the options file exists, and it is empty because getOptionsIniFilePath
    // created it.
    EXPECT_TRUE(fs::is_regular_file(defaultAppData() + "/Wrenfold_options.ini"));
    EXPECT_EQ(fs::file_size(defaultAppData() + "/Wrenfold_options.ini"), 0u);
}

TEST_F(AppFolders, DataHomeChoice) {
    struct Case {
        const char* name;
        std::optional<std::string> dataHome;
        std::string home;
        std::string expected;
    };
    const std::string data = (root_ / "data").string();
    // The trailing-slash rows expect the same paths as the plain ones, so a slash at the end of
    // either variable gives no doubled separator.
    const Case cases[] = {
        {"XDG_DATA_HOME set", data, home_, data + "/Quorvane/Wrenfold"},
        {"XDG_DATA_HOME with a trailing slash", data + "/", home_, data + "/Quorvane/Wrenfold"},
        {"XDG_DATA_HOME unset", std::nullopt, home_, defaultAppData()},
        {"XDG_DATA_HOME empty", "", home_, defaultAppData()},
        {"XDG_DATA_HOME relative", "relative/data", home_, defaultAppData()},
        {"HOME with a trailing slash", std::nullopt, home_ + "/", defaultAppData()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // restoreVariable either sets or unsets the variable, so it also serves to apply the row's
        // value.
        restoreVariable("XDG_DATA_HOME", c.dataHome);
        platform::setEnvironmentVariable("HOME", c.home);
        qvUtf8String out;
        const QvResult result = getAppDataFolder(out);
        ASSERT_FALSE(result.error) << result.messageText();
        EXPECT_EQ(out, c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    // The relative value was ignored, so nothing appeared relative to the working folder.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(AppFolders, HomeFailuresCreateNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        const char* message;
    };
    const Case cases[] = {
        {"HOME unset", std::nullopt, "getUserHomeFolder - Impossible to get HOME env ..."},
        {"HOME empty", "", "Impossible to get User Folder Path ..."},
        {"HOME missing", home_ + "/missing", "Impossible to get User Folder Path ..."},
    };
    const std::string data = (root_ / "data").string();
    // An unset, empty or missing HOME makes every function fail with the home message, even when
    // XDG_DATA_HOME is a valid absolute path.
    for (const Case& c : cases) {
        for (const bool withDataHome : {false, true}) {
            restoreVariable("HOME", c.home);
            restoreVariable("XDG_DATA_HOME", withDataHome ? std::optional<std::string>(data) : std::nullopt);
            for (const FolderCase& f : kFolderCases) {
                SCOPED_TRACE(std::string(c.name) + " / " + f.name + (withDataHome ? " / XDG_DATA_HOME set" : ""));
                qvUtf8String out;
                const QvResult result = f.function(out);
                EXPECT_TRUE(result.error);
                EXPECT_EQ(result.messageText(), c.message);
            }
            qvUtf8String home;
            EXPECT_EQ(getUserHomeFolder(home).messageText(), c.message);
            qvUtf8String extensions;
            EXPECT_EQ(getPanelExtensionsFolder(extensions).messageText(), c.message);
        }
    }
    // None of the failures created anything: not the missing home, not .local, not the data
    // folder, and not a .local relative to the working folder.
    EXPECT_FALSE(fs::exists(home_ + "/missing"));
    EXPECT_FALSE(fs::exists(home_ + "/.local"));
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(".local"));
}

// Tested with XDG_DATA_HOME unset and set: the path-only function gives the same string that
// getCacheFolder gives later.
TEST_F(AppFolders, TheCacheFolderPathIsTheCacheFolderMadeLater) {
    const std::string data = (root_ / "data").string();
    for (const std::optional<std::string>& dataHome :
         {std::optional<std::string>(), std::optional<std::string>(data)}) {
        SCOPED_TRACE(dataHome.value_or("XDG_DATA_HOME unset"));
        restoreVariable("XDG_DATA_HOME", dataHome);
        qvUtf8String path;
        ASSERT_FALSE(getCacheFolderPath(path).error);
        // For .../Quorvane/Wrenfold/Cache the grandparent is the Quorvane folder, which must not
        // exist yet.
        EXPECT_FALSE(fs::exists(fs::path(path.toStdString()).parent_path().parent_path()));
        qvUtf8String made;
        ASSERT_FALSE(getCacheFolder(made).error);
        EXPECT_EQ(path, made);
    }
    // The path-only function still checks HOME and fails with its message.
    platform::unsetEnvironmentVariable("HOME");
    qvUtf8String path;
    EXPECT_EQ(getCacheFolderPath(path).messageText(), "getUserHomeFolder - Impossible to get HOME env ...");
}

// A regular file where the Quorvane folder should be makes every function fail.
TEST_F(AppFolders, FileInPlaceOfAFolderGivesTheCreationMessage) {
    fs::create_directories(home_ + "/.local/share");
    std::ofstream(home_ + "/.local/share/Quorvane") << "not a folder";
    for (const FolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.name);
        qvUtf8String out;
        const QvResult result = c.function(out);
        EXPECT_TRUE(result.error);
        // rfind at position 0 is a prefix test: the message must begin with this text and the
        // application-data path.
        EXPECT_EQ(std::string(result.messageText()).rfind("Impossible to create Directory at : " + defaultAppData(), 0),
                  0u)
            << result.messageText();
    }
}

TEST_F(AppFolders, OptionsFileIsNeverTruncated) {
    fs::create_directories(defaultAppData());
    const std::string options = defaultAppData() + "/Wrenfold_options.ini";
    const std::string content = "[General]\nlogging=INFO\n";
    // A file that already has content must keep its size after the call.
    std::ofstream(options) << content;
    qvUtf8String out;
    ASSERT_FALSE(getOptionsIniFilePath(out).error);
    EXPECT_EQ(out, options);
    EXPECT_EQ(fs::file_size(options), content.size());
}

// Covers an empty folder and a non-empty folder in the options file's place.
TEST_F(AppFolders, FolderInPlaceOfTheOptionsFile) {
    const std::string options = defaultAppData() + "/Wrenfold_options.ini";
    // An empty folder is replaced by the empty file.
    fs::create_directories(options);
    qvUtf8String out;
    ASSERT_FALSE(getOptionsIniFilePath(out).error);
    EXPECT_TRUE(fs::is_regular_file(options));

    // A folder with content stays; its removal failure is not reported.
    fs::remove(options);
    fs::create_directories(options + "/kept");
    // The call succeeds because a path exists there, even though it is a folder.
    const QvResult result = getOptionsIniFilePath(out);
    EXPECT_FALSE(result.error) << result.messageText();
    EXPECT_EQ(out, options);
    EXPECT_TRUE(fs::is_directory(options + "/kept"));
}

// The path carries a trailing separator, follows XDG_DATA_HOME when it is set, and never creates
// the data folder.
TEST_F(AppFolders, PanelExtensionsFolderFollowsTheDataHomeAndIsNotCreated) {
    qvUtf8String out;
    ASSERT_FALSE(getPanelExtensionsFolder(out).error);
    EXPECT_EQ(out, home_ + "/.local/share/Quorvane/CEP/extensions/");
    const std::string data = (root_ / "data").string();
    platform::setEnvironmentVariable("XDG_DATA_HOME", data);
    ASSERT_FALSE(getPanelExtensionsFolder(out).error);
    EXPECT_EQ(out, data + "/Quorvane/CEP/extensions/");
    EXPECT_FALSE(fs::exists(data));
}

}  // namespace
