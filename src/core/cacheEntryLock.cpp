/*
 * Derives an entry's lock path and takes the lock through waitForOtherRun, giving it a tryLock
 * attempt and the message to return, built from the errno, when the lock file cannot be opened.
 */
#include "core/cacheEntryLock.h"

#include <cstring>
#include <string>

#include "core/cacheEntries.h"

qvUtf8String cacheEntryLockPath(const qvUtf8String& entry) { return entry + std::string(kCacheLockSuffix); }

QvResult lockCacheEntry(const qvUtf8String& entry, platform::LockMode mode, platform::FileLock& lock) {
    const qvUtf8String lockPath = cacheEntryLockPath(entry);
    return waitForOtherRun(
        entry, [&] { return lock.tryLock(lockPath, mode); },
        [&](int error) { return QvResult("Impossible to lock " + lockPath + " : " + std::strerror(error)); });
}
