/*
 * Tests lockCacheEntry against a second FileLock held in the same process: a busy entry given up
 * after a shortened bound, a wait that ends once the holder releases, and a lock file whose folder
 * is missing. The fixture reads the wait bound when it is built and restores it in its destructor,
 * so shortenWait in one test leaves the normal bound to the others.
 */
#include "core/cacheEntryLock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging.h"
#include "core/qvLogging_testkit.h"

namespace {

using platform::FileLock;
using platform::LockMode;

class CacheEntryLockTest : public ::testing::Test {
protected:
    TempAppDataEnv env;
    std::string entry = env.root() + "/replaceMediaAndFixPrproj_xmlCorrected";

    ~CacheEntryLockTest() override { setOtherRunWaitBound(m_bound); }
    void shortenWait() { setOtherRunWaitBound(std::chrono::milliseconds(60)); }
    std::string log() const { return readWholeFile(env.logFolder() + "/Wrenfold_Desktop.log"); }

private:
    std::chrono::milliseconds m_bound = otherRunWaitBound();
};

// Only shared against shared is compatible; the other three pairings must end in the give-up
// error, which reads 0 seconds with a bound of 60 ms.
TEST_F(CacheEntryLockTest, ABusyEntryIsGivenUpAfterTheBoundAndAFreeOneTakenAtOnce) {
    shortenWait();
    const struct {
        LockMode held;
        LockMode wanted;
        bool taken;
    } cases[] = {
        {LockMode::Exclusive, LockMode::Exclusive, false},
        {LockMode::Exclusive, LockMode::Shared, false},
        {LockMode::Shared, LockMode::Exclusive, false},
        {LockMode::Shared, LockMode::Shared, true},
    };
    // other is destroyed at the end of each pass, which frees the lock file for the next case and
    // for the free lock below.
    for (const auto& c : cases) {
        FileLock other;
        ASSERT_EQ(other.tryLock(cacheEntryLockPath(entry), c.held), 0);
        FileLock lock;
        const QvResult result = lockCacheEntry(entry, c.wanted, lock);
        EXPECT_EQ(result.error, !c.taken);
        EXPECT_EQ(lock.held(), c.taken);
        if (!c.taken) {
            EXPECT_EQ(result.messageText(), "Gave up waiting after 0 seconds for another run to release " + entry);
        }
    }
    FileLock free;
    EXPECT_FALSE(lockCacheEntry(entry, LockMode::Exclusive, free).error);
    EXPECT_TRUE(free.held());
}

TEST_F(CacheEntryLockTest, TheSecondRunWaitsForTheFirstAndSaysSoInTheLogOnly) {
    // Logging must be on, or the waiting line the releaser polls for never reaches the log file.
    initLogging(qvLogLevels::INFO, "Wrenfold_Desktop.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    auto first = std::make_unique<FileLock>();
    ASSERT_EQ(first->tryLock(cacheEntryLockPath(entry), LockMode::Exclusive), 0);
    // Released once the second says it waits (or after a minute, which fails the test below): a
    // release after a fixed time could come before the second even tried, on a busy machine.
    const std::string waiting = "Waiting for another run to release " + entry;
    std::thread releaser([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (log().find(waiting) == std::string::npos && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        first.reset();
    });
    FileLock second;
    // Stdout must stay empty: the waiting notice goes to the log only.
    testing::internal::CaptureStdout();
    const QvResult result = lockCacheEntry(entry, LockMode::Exclusive, second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    releaser.join();
    EXPECT_FALSE(result.error) << result.messageText();
    EXPECT_TRUE(second.held());
    EXPECT_THAT(log(), testing::HasSubstr(waiting));
}

// The lock file's folder does not exist, so the open fails and the error names the lock path, with
// ".lock" added, rather than the entry.
TEST_F(CacheEntryLockTest, ALockFileThatCannotBeMadeIsAnError) {
    FileLock lock;
    const std::string missing = env.root() + "/missing/entry";
    const QvResult result = lockCacheEntry(missing, LockMode::Shared, lock);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.messageText(), "Impossible to lock " + missing + ".lock : No such file or directory");
    EXPECT_FALSE(lock.held());
}

}  // namespace
