#pragma once
// Cache entries are files of fixed names in the cache folder that a command works through (the
// rewrite's extracted and corrected XML, the analysis's temporary XML). Two runs (two panel
// windows, a script) would remove and rewrite each other's entries; a run holds the entry's lock,
// a lock file beside it, while it works through it, and a second run waits its turn. The support
// archive's runs take turns the same way over the final-archive folder.

#include "core/QvResult.h"
#include "core/otherRunWait.h"
#include "core/qvUtf8String.h"
#include "platform/fileLock.h"

// The lock file of an entry: its path with ".lock" added. The lock files stay in place: removing
// one while another run waits on it would let a third run lock a new file beside them.
qvUtf8String cacheEntryLockPath(const qvUtf8String& entry);

// Takes the entry's lock into `lock`: exclusive to remove or write the entry, shared to only read
// it. While another run holds it, waits (see waitForOtherRun). Errors: "Gave up waiting after
// <n> seconds for another run to release <entry>", or "Impossible to lock <lock file> : <reason>"
// when the lock file cannot be opened.
QvResult lockCacheEntry(const qvUtf8String& entry, platform::LockMode mode, platform::FileLock& lock);
