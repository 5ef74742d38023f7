#include "core/qvMutex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging.h"
#include "core/qvLogging_testkit.h"

namespace {

class qvMutexTest : public ::testing::Test {
protected:
    TempAppDataEnv env;
    void startLogger(int level) {
        initLogging(level, "Wrenfold_Desktop.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    }
    // The message column of the log lines written after the header.
    std::vector<std::string> loggedLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_Desktop.log"))
            if (line.find("|qvMutex        | ") != std::string::npos) lines.push_back(line);
        return lines;
    }
};

}  // namespace

TEST_F(qvMutexTest, tracesLockAndUnlockUnderItsNameAtTraceOnly) {
    using ::testing::ElementsAre;
    using ::testing::EndsWith;
    startLogger(qvLogLevels::TRACE);
    qvMutex mutex;
    mutex.m_name = "queue";
    mutex.lock("");
    mutex.unlock();
    EXPECT_THAT(loggedLines(),
                ElementsAre(EndsWith("| lock|Mutex queue  locked"), EndsWith("| unlock|Mutex queue unlocked")));

    // Above TRACE the lock behaves as a plain mutex and writes nothing.
    startLogger(qvLogLevels::DEBUG);
    mutex.lock("");
    mutex.unlock();
    EXPECT_TRUE(loggedLines().empty());
}

TEST_F(qvMutexTest, relockingFromTheHolderThrowsInsteadOfHanging) {
    qvMutex mutex;
    mutex.lock("");
    try {
        mutex.lock("");
        ADD_FAILURE() << "second lock from the same thread must throw";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
    }
    mutex.unlock();
    // Released: the next lock succeeds.
    mutex.lock("");
    mutex.unlock();
}

TEST_F(qvMutexTest, tryLockFailsWhileAnotherThreadHoldsIt) {
    startLogger(qvLogLevels::TRACE);
    qvMutex mutex;
    mutex.lock("");
    bool taken = true;
    std::thread([&] { taken = mutex.try_lock(); }).join();
    EXPECT_FALSE(taken);
    mutex.unlock();
    std::thread([&] {
        taken = mutex.try_lock();
        if (taken) mutex.unlock();
    }).join();
    EXPECT_TRUE(taken);
    // try_lock itself leaves no trace lines: only the lock/unlock pairs above and in the thread.
    EXPECT_EQ(loggedLines().size(), 3u);
}
