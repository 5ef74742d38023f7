#include "core/cacheEntryLock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "core/qvLogging.h"

namespace {

constexpr std::chrono::milliseconds kDefaultWaitBound = std::chrono::minutes(10);
// Short against a run of a project, long against the cost of one try.
constexpr std::chrono::milliseconds kRetryPause(20);

std::atomic<std::chrono::milliseconds::rep> g_waitBound{kDefaultWaitBound.count()};

}  // namespace

qvUtf8String cacheEntryLockPath(const qvUtf8String& entry) { return entry + ".lock"; }

std::chrono::milliseconds cacheEntryWaitBound() { return std::chrono::milliseconds(g_waitBound.load()); }

std::chrono::milliseconds setCacheEntryWaitBound(std::chrono::milliseconds bound) {
    return std::chrono::milliseconds(g_waitBound.exchange(bound.count()));
}

QvResult lockCacheEntry(const qvUtf8String& entry, platform::LockMode mode, platform::FileLock& lock) {
    const qvUtf8String lockPath = cacheEntryLockPath(entry);
    const std::chrono::milliseconds bound = cacheEntryWaitBound();
    const auto giveUpAt = std::chrono::steady_clock::now() + bound;
    bool waiting = false;
    for (;;) {
        const int error = lock.tryLock(lockPath, mode);
        if (error == 0) {
            if (waiting) QV_LOG(qvLogLevels::INFO, "Other run released " + entry);
            return QvResult();
        }
        if (error != EWOULDBLOCK) return QvResult("Impossible to lock " + lockPath + " : " + std::strerror(error));
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
            return QvResult("Gave up waiting after " + std::to_string(seconds) +
                            " seconds for another run to release " + entry);
        }
        if (!waiting) QV_LOG(qvLogLevels::INFO, "Waiting for another run to release " + entry);
        waiting = true;
        std::this_thread::sleep_for(kRetryPause);
    }
}
