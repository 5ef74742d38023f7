#include "platform/temporaryFiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/filesystem.h"
#include "platform/scratch_testkit.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

class TemporaryFiles : public testing::Test {
protected:
    void SetUp() override { resetStaleTemporaryFolders(); }
    ScratchFolder scratch{"wftemps_"};
    fs::path dir = scratch.root();
};

// The process ends by the signal, as it would have, and its temporary files are gone.
TEST_F(TemporaryFiles, TerminationSignalsRemoveTheFilesBeingWritten) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string target = (dir / "result.json").string();
        auto writeAndReceive = [&] {
            TemporaryFile first;
            TemporaryFile second;
            realFileSystem().createTemporary(target, first);
            realFileSystem().createTemporary(target, second);
            realFileSystem().appendTemporary(second, "partial", 7);
            if (namesIn(dir).size() == 2) ::raise(signal);
            ::_exit(0);
        };
        EXPECT_EXIT(writeAndReceive(), testing::KilledBySignal(signal), "");
        EXPECT_TRUE(namesIn(dir).empty());
    }
}

// A copy job makes one temporary per file: those done are forgotten, so that the file being
// written is still removed after hundreds of copies.
TEST_F(TemporaryFiles, ASignalAfterManyCopiesRemovesTheFileBeingWritten) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string source = (dir / "source.bin").string();
    std::ofstream(source) << "bytes";
    const fs::path copies = dir / "copies";
    fs::create_directory(copies);
    auto copyManyAndReceive = [&] {
        for (int i = 0; i < 200; ++i) {
            const std::string target = (copies / ("copy" + std::to_string(i))).string();
            if (realFileSystem().copyFileWithProgress(source, target, [](std::uint64_t) { return true; }) != 0)
                ::_exit(2);
        }
        TemporaryFile partial;
        if (realFileSystem().createTemporary((copies / "results.json").string(), partial) != 0) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(copyManyAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(namesIn(copies).size(), 200u);  // the copies, and no temporary
}

// Names a temporary as a process this one cannot see would (another PID namespace, another
// machine sharing the folder): an id no process here has, above the largest Linux hands out.
std::string foreignName(const std::string& target, int) {
    const size_t slash = target.find_last_of('/');
    return target.substr(0, slash + 1) + kTemporaryPrefix + "4194305-held-" + target.substr(slash + 1);
}

// A temporary goes only when no running process holds it: the process id in its name decides
// nothing either way.
TEST_F(TemporaryFiles, OnlyTemporariesNoRunningProcessHoldsAreRemoved) {
    const std::string dead = std::string(kTemporaryPrefix) + "4194305-";
    const std::string mine = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
    const std::string outside = (dir / "outside").string();
    std::ofstream(outside) << "kept";
    std::ofstream(dir / (dead + "1a-out.json")) << "stale";
    std::ofstream(dir / (mine + "1a-out.json")) << "stale, under an id that runs again";
    std::ofstream(dir / (std::string(kTemporaryPrefix) + "x-out.json")) << "not a name of ours";
    std::ofstream(dir / "out.json") << "target";
    fs::create_symlink(outside, dir / (dead + "2b-link"));
    fs::create_directory(dir / (dead + "3c-folder"));

    // Being written under a name whose process id is not running here.
    const TemporaryNamer before = setTemporaryNamer(foreignName);
    TemporaryFile held;
    ASSERT_EQ(realFileSystem().createTemporary((dir / "out.json").string(), held), 0);
    setTemporaryNamer(before);
    realFileSystem().appendTemporary(held, "new", 3);
    const std::string heldName = fs::path(held.path).filename().string();
    EXPECT_EQ(heldName, std::string(kTemporaryPrefix) + "4194305-held-out.json");
    const std::set<std::string> kept{"outside",        "out.json",         std::string(kTemporaryPrefix) + "x-out.json",
                                     dead + "2b-link", dead + "3c-folder", heldName};
    EXPECT_EQ(namesIn(dir), kept);
    resetStaleTemporaryFolders();
    removeStaleTemporaries(dir.string());  // as another run's first write into the folder
    EXPECT_EQ(namesIn(dir), kept);
    ASSERT_EQ(realFileSystem().commitTemporary(held), 0);
    EXPECT_EQ(readWholeFile((dir / "out.json").string()), "new");

    // Once per folder and process: a leftover that appears later stays until the next run.
    std::ofstream(dir / (dead + "4d-out.json")) << "stale";
    TemporaryFile file;
    ASSERT_EQ(realFileSystem().createTemporary((dir / "out.json").string(), file), 0);
    realFileSystem().abandonTemporary(file);
    EXPECT_TRUE(fs::exists(dir / (dead + "4d-out.json")));
}

// The lock goes with its process, however it ends: what a killed writer left is a leftover.
TEST_F(TemporaryFiles, TheTemporaryOfAKilledWriterIsALeftover) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto writeAndDie = [&] {
        TemporaryFile file;
        if (realFileSystem().createTemporary((dir / "out.json").string(), file) != 0) ::_exit(2);
        ::raise(SIGKILL);
    };
    EXPECT_EXIT(writeAndDie(), testing::KilledBySignal(SIGKILL), "");
    ASSERT_EQ(namesIn(dir).size(), 1u);
    removeStaleTemporaries(dir.string());
    EXPECT_TRUE(namesIn(dir).empty());
}

}  // namespace
}  // namespace platform
