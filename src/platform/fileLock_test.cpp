#include "platform/fileLock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

TEST(FileLock, EntriesThatAreNoLockFileAreRefused) {
    ScratchFolder scratch("wflock_");
    ::mkdir(scratch.path("folder").c_str(), 0700);
    ::mkfifo(scratch.path("fifo").c_str(), 0600);
    const std::string target = scratch.write("target", "kept");
    ASSERT_EQ(::symlink(target.c_str(), scratch.path("link").c_str()), 0);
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

}  // namespace
}  // namespace platform
