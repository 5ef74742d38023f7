#include "platform/fileLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/scratch_testkit.h"

namespace platform {
namespace {

TEST(FileLock, SharedLocksGoTogetherAndExclusiveOnesWait) {
    ScratchFolder scratch("wflock_");
    const std::string path = scratch.path("entry.lock");
    const struct {
        LockMode first;
        LockMode second;
        int secondResult;
    } cases[] = {
        {LockMode::Exclusive, LockMode::Exclusive, EWOULDBLOCK},
        {LockMode::Exclusive, LockMode::Shared, EWOULDBLOCK},
        {LockMode::Shared, LockMode::Exclusive, EWOULDBLOCK},
        {LockMode::Shared, LockMode::Shared, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
        FileLock first;
        FileLock second;
        ASSERT_EQ(first.tryLock(path, c.first), 0);
        EXPECT_EQ(second.tryLock(path, c.second), c.secondResult);
        EXPECT_EQ(second.held(), c.secondResult == 0);
        first.release();
        // Once the first is gone the second gets its lock.
        EXPECT_EQ(second.tryLock(path, c.second), 0);
    }
}

TEST(FileLock, MovedLockStaysHeldAndTheDestructorReleasesIt) {
    ScratchFolder scratch("wflock_");
    const std::string path = scratch.path("entry.lock");
    FileLock other;
    {
        FileLock taken;
        ASSERT_EQ(taken.tryLock(path, LockMode::Exclusive), 0);
        FileLock kept(std::move(taken));
        EXPECT_FALSE(taken.held());
        EXPECT_EQ(other.tryLock(path, LockMode::Shared), EWOULDBLOCK);
    }
    EXPECT_EQ(other.tryLock(path, LockMode::Shared), 0);
}

// The lock must not outlive a run that was killed: a stale lock would block every later run.
TEST(FileLock, KilledHolderReleasesItsLock) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ScratchFolder scratch("wflock_");
    const std::string path = scratch.path("entry.lock");
    auto lockAndDie = [&] {
        FileLock lock;
        if (lock.tryLock(path, LockMode::Exclusive) != 0) ::_exit(2);
        ::raise(SIGKILL);
    };
    EXPECT_EXIT(lockAndDie(), testing::KilledBySignal(SIGKILL), "");
    FileLock after;
    EXPECT_EQ(after.tryLock(path, LockMode::Exclusive), 0);
}

// A folder of entries of every kind that a lock may meet at its path.
class FileLockEntries : public testing::Test {
protected:
    void SetUp() override {
        ::mkdir(scratch.path("folder").c_str(), 0700);
        ::mkfifo(scratch.path("fifo").c_str(), 0600);
        ASSERT_EQ(::symlink(target.c_str(), scratch.path("link").c_str()), 0);
    }
    ScratchFolder scratch{"wflock_"};
    std::string target = scratch.write("target", "kept");
};

TEST_F(FileLockEntries, EntriesThatAreNoLockFileAreRefused) {
    const struct {
        const char* name;
        int result;
    } cases[] = {
        {"folder", EISDIR},
        {"fifo", EINVAL},  // and without blocking on it
        {"link", ELOOP},
        {"missing/entry.lock", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileLock lock;
        EXPECT_EQ(lock.tryLock(scratch.path(c.name), LockMode::Exclusive), c.result);
        EXPECT_FALSE(lock.held());
    }
    EXPECT_EQ(readWholeFile(target), "kept");
}

// The test of whether a file's run is alive: its maker holds it from the moment it is made, and
// another run locks only what stands at the path it names, never making anything.
TEST_F(FileLockEntries, ExistingFilesAreLockedWhereTheyStandAndNeverMade) {
    const struct {
        const char* name;
        bool followLink;
        int result;
    } cases[] = {
        {"target", false, 0},      {"missing", false, ENOENT}, {"missing/below", false, ENOENT},
        {"folder", false, EINVAL}, {"fifo", false, EINVAL},    {"link", false, ELOOP},
        {"link", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileLock lock;
        EXPECT_EQ(lock.tryLockExisting(scratch.path(c.name), c.followLink), c.result);
        EXPECT_EQ(lock.held(), c.result == 0);
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.path("missing")));
    EXPECT_EQ(readWholeFile(target), "kept");
}

TEST(FileLock, AFileIsItsMakersFromItsLockUntilItsEnd) {
    ScratchFolder scratch("wflock_");
    const auto make = [&](const std::string& name) {
        return ::open(scratch.path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    };
    FileLock maker;
    FileLock other;

    // Another run's sweep locked the new file before its maker could, and removes it.
    const int taken = make("taken");
    ASSERT_GE(taken, 0);
    ASSERT_EQ(other.tryLockExisting(scratch.path("taken")), 0);
    EXPECT_EQ(maker.tryLockOpenFile(taken, scratch.path("taken")), EWOULDBLOCK);
    ::unlink(scratch.path("taken").c_str());
    other.release();
    EXPECT_EQ(maker.tryLockOpenFile(taken, scratch.path("taken")), ENOENT);
    EXPECT_FALSE(maker.held());
    ::close(taken);

    // Held by its maker: also once the maker closed its own descriptor, and under the name the
    // file is renamed to.
    const int made = make("made");
    ASSERT_GE(made, 0);
    ASSERT_EQ(maker.tryLockOpenFile(made, scratch.path("made")), 0);
    ::close(made);
    EXPECT_EQ(other.tryLockExisting(scratch.path("made")), EWOULDBLOCK);
    ASSERT_EQ(::rename(scratch.path("made").c_str(), scratch.path("final").c_str()), 0);
    EXPECT_EQ(other.tryLockExisting(scratch.path("final")), EWOULDBLOCK);
    maker.release();
    EXPECT_EQ(other.tryLockExisting(scratch.path("final")), 0);
}

}  // namespace
}  // namespace platform
