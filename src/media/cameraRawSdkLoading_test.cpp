/*
 * Tests for loading and releasing the RED and Blackmagic RAW libraries. Each test makes a
 * MediaSdkEnv, fills or leaves empty its panel folders by identifier and by name, then calls
 * initR3D or initBM. It checks the status returned, the global r3dSdk or brawManager, and the
 * lines in env.log(). Each test releases what it loaded, so the next one starts with nothing
 * loaded.
 */
#include "media/cameraRawSdkLoading.h"

#include <gtest/gtest.h>

#include "braw/Manager.h"
#include "media/media_testkit.h"
#include "media/r3dSdkLoader.h"

namespace {

TEST(InitR3D, libraryOnlyInTheFolderByNameIsFoundSecond) {
    MediaSdkEnv env;
    MediaSdkEnv::putRedLibrary(env.byName());
    EXPECT_EQ(initR3D(), 0);
    ASSERT_NE(r3dSdk(), nullptr);
    releaseR3D();
    EXPECT_EQ(r3dSdk(), nullptr);
    const std::string log = env.log();
    // Two attempts: the folder by identifier is tried first and fails, and only the second folder
    // loads.
    EXPECT_EQ(countOf(log, "Loading R3D Library at : "), 2u);
    EXPECT_NE(log.find("Loading R3D Library at : " + env.byName()), std::string::npos);
    // The unit column keeps the name the log has always used.
    EXPECT_NE(log.find("|Desktop_Utils"), std::string::npos);
    // SDK_LOG passes __func__, so the function column reads initR3D.
    EXPECT_NE(log.find("| initR3D|Loading R3D Library at : "), std::string::npos);
}

TEST(InitR3D, libraryInTheFolderByIdentifierStopsTheSearch) {
    MediaSdkEnv env;
    MediaSdkEnv::putRedLibrary(env.byIdentifier());
    EXPECT_EQ(initR3D(), 0);
    releaseR3D();
    // A load from the folder by identifier breaks the loop, so the folder by name is never tried.
    EXPECT_EQ(countOf(env.log(), "Loading R3D Library at : "), 1u);
}

// The status of the second attempt comes back; the first folder never holds a library here.
TEST(InitR3D, failuresGiveTheLastStatus) {
    struct Row {
        const char* name;
        std::string source;  // copied into the folder by name; empty: nothing
        int status;
    };
    const std::string standin = std::string(WF_STANDIN_DIR) + "/";
    const Row rows[] = {
        {"no library", "", kR3dNoLibraryFile},
        {"Blackmagic library under the RED name", standin + kBlackmagicRawLibraryFileName, kR3dWrongLibrary},
        {"not a library", "/etc/hostname", kR3dLibraryRefused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MediaSdkEnv env;
        // An empty source puts nothing in the folder, which gives kR3dNoLibraryFile.
        if (!row.source.empty()) MediaSdkEnv::putRedLibrary(env.byName(), row.source);
        EXPECT_EQ(initR3D(), row.status);
        EXPECT_EQ(r3dSdk(), nullptr);
        releaseR3D();
    }
}

TEST(InitR3D, worldWritableFolderIsRefused) {
    MediaSdkEnv env;
    MediaSdkEnv::putRedLibrary(env.byName());
    // perms::all makes the folder writable by everyone; the loader refuses it with
    // kR3dLibraryRefused and logs the file's full path.
    std::filesystem::permissions(env.byName(), std::filesystem::perms::all);
    EXPECT_EQ(initR3D(), kR3dLibraryRefused);
    EXPECT_NE(env.log().find("Impossible to load " + env.byName() + "libREDR3D-x64.so : writable by everyone: "),
              std::string::npos);
}

TEST(ReleaseR3D, isHarmlessWhenNothingIsLoadedAndCanRepeat) {
    MediaSdkEnv env;
    releaseR3D();
    MediaSdkEnv::putRedLibrary(env.byName());
    ASSERT_EQ(initR3D(), 0);
    // A second initR3D while the library is loaded still returns 0.
    EXPECT_EQ(initR3D(), 0);  // already loaded
    releaseR3D();
    releaseR3D();
    // Three lines, because each of the three releases logs, even the first one with nothing
    // loaded.
    EXPECT_EQ(countOf(env.log(), "R3D Lib Released"), 3u);
}

// A trim the library refuses never calls back, so the unload must not wait for it.
TEST(ReleaseR3D, doesNotWaitForATrimThatNeverStarted) {
    MediaSdkEnv env;
    MediaSdkEnv::putRedLibrary(env.byName());
    ASSERT_EQ(initR3D(), 0);
    const R3dSdkTable* sdk = r3dSdk();
    R3dClip* clip = sdk->openClip(env.redClip("a.r3d", "start_status = 5\n").c_str());
    ASSERT_EQ(sdk->loadStatus(clip), 0);
    auto callback = [](int, void*, std::uint64_t) { ADD_FAILURE() << "a refused trim called back"; };
    // With start_status = 5 the library refuses the trim and returns 5 without calling back, so
    // the releaseR3D below must return without waiting.
    EXPECT_EQ(r3dStartTrim(clip, env.root().c_str(), 0, 0, 1, nullptr, callback), 5);
    sdk->destroyClip(clip);
    releaseR3D();
    EXPECT_EQ(r3dSdk(), nullptr);
}

TEST(InitBM, noLibraryLeavesAManagerWithTheReason) {
    MediaSdkEnv env;
    // initBM returns 1 here, but brawManager is still set and holds the reason.
    EXPECT_EQ(initBM(), 1);
    ASSERT_NE(brawManager, nullptr);
    EXPECT_EQ(std::string(brawManager->m_errorInfo.messageText()),
              "Blackmagic RAW library hasn't been found - Please Reinstall our Software from our website");
    releaseBM();
    EXPECT_EQ(brawManager, nullptr);
}

TEST(InitBM, libraryOfAnotherSizeIsRefused) {
    MediaSdkEnv env;
    MediaSdkEnv::putBrawLibrary(env.byName());
    // Appending one NUL byte changes the library's size, which initBM reports as the wrong
    // version.
    std::ofstream(env.byName() + kBlackmagicRawLibraryFileName, std::ios::app | std::ios::binary) << '\0';
    EXPECT_EQ(initBM(), 1);
    EXPECT_EQ(std::string(brawManager->m_errorInfo.messageText()),
              "Blackmagic RAW library has not the good version  - Please Reinstall our Software from our website");
    releaseBM();
}

TEST(InitBM, standInInThePanelFolderLoads) {
    MediaSdkEnv env;
    MediaSdkEnv::putBrawLibrary(env.byIdentifier());
    EXPECT_EQ(initBM(), 0);
    releaseBM();
    EXPECT_EQ(brawManager, nullptr);
}

TEST(ReleaseBM, withoutManagerWritesOnlyItsTwoLines) {
    MediaSdkEnv env;
    releaseBM();
    const std::string log = env.log();
    EXPECT_EQ(countOf(log, "Releasing BM Lib"), 1u);
    EXPECT_EQ(countOf(log, "BM Lib Released"), 1u);
    // Without a manager, releaseBM skips the manager's release, so its line never appears.
    EXPECT_EQ(log.find("Releasing Global Manager"), std::string::npos);
}

}  // namespace
