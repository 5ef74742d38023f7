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

TEST_F(TemporaryFiles, LeftoversOfDeadRunsAreRemovedOnce) {
    // Above the largest process id Linux hands out: never a running process.
    const std::string dead = std::string(kTemporaryPrefix) + "4194305-";
    const std::string mine = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
    const std::string outside = (dir / "outside").string();
    std::ofstream(outside) << "kept";
    std::ofstream(dir / (dead + "1a-out.json")) << "stale";
    std::ofstream(dir / (mine + "1a-out.json")) << "live";
    std::ofstream(dir / (std::string(kTemporaryPrefix) + "x-out.json")) << "no owner";
    std::ofstream(dir / "out.json") << "target";
    fs::create_symlink(outside, dir / (dead + "2b-link"));
    fs::create_directory(dir / (dead + "3c-folder"));

    TemporaryFile file;
    ASSERT_EQ(realFileSystem().createTemporary((dir / "out.json").string(), file), 0);
    realFileSystem().abandonTemporary(file);
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"outside", "out.json", mine + "1a-out.json",
                                                   std::string(kTemporaryPrefix) + "x-out.json", dead + "2b-link",
                                                   dead + "3c-folder"}));

    // Once per folder and process: a leftover that appears later stays until the next run.
    std::ofstream(dir / (dead + "4d-out.json")) << "stale";
    ASSERT_EQ(realFileSystem().createTemporary((dir / "out.json").string(), file), 0);
    realFileSystem().abandonTemporary(file);
    EXPECT_TRUE(fs::exists(dir / (dead + "4d-out.json")));
}

}  // namespace
}  // namespace platform
