#pragma once
// Advisory locks on lock files, so that two processes working through one file take turns. The
// kernel releases a lock when its process ends, however it ends: a killed run never leaves one
// behind.

#include <string>

namespace platform {

enum class LockMode {
    Shared,     // readers together
    Exclusive,  // one holder at a time
};

// One held lock; released by release() or the destructor. Two FileLock objects never share a
// lock, even in one process, so one process can contend with itself.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the lock file (created empty, mode 0600, when missing; never through a link) and takes
    // the lock without waiting. 0 when held; EWOULDBLOCK when another holder keeps it; another
    // errno value when the file cannot be opened or locked (EINVAL: not a regular file).
    int tryLock(const std::string& path, LockMode mode);
    bool held() const { return m_handle >= 0; }
    void release();

private:
    int m_handle = -1;
};

}  // namespace platform
