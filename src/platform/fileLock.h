#pragma once
// Advisory locks on lock files, so that two processes working through one file take turns. The
// kernel releases a lock when its process ends, however it ends: a killed run never leaves one
// behind. That makes a lock the test of whether a file's run is alive, in another PID namespace
// (a container) or on another machine sharing the folder too: a run holds what it is working on
// (a temporary file, a record, a clip's companion file) for as long as it works on it, and a
// file that can be locked without waiting belongs to no running process.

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
    // Takes the exclusive lock of the existing regular file at path without waiting, never making
    // one (opened for reading, non-blocking; a link is followed only when followLink says so). 0
    // when held and the path still leads to the locked file; EWOULDBLOCK when another holder keeps
    // it; ENOENT when nothing is there, or the file left the path meanwhile; EINVAL when it is no
    // regular file; another errno value when it cannot be opened or locked.
    int tryLockExisting(const std::string& path, bool followLink = false);
    // tryLockExisting for a folder (a working folder of a run): never through a link; EINVAL for
    // anything but a folder.
    int tryLockExistingFolder(const std::string& path);
    // Takes the exclusive lock of the file (or folder) this process has open at handle, which it
    // has just made at path, without waiting, and holds it for as long as this object does (closing handle
    // keeps it; the lock ends once both are closed). 0 when held and the path still leads to the file; EWOULDBLOCK when
    // another holder keeps it and ENOENT when it left the path (both: another run took it for a leftover and removes
    // it); another errno value when the file system cannot lock it.
    int tryLockOpenFile(int handle, const std::string& path);
    bool held() const { return m_handle >= 0; }
    // The locked file's descriptor, -1 when none: for reading it within the platform layer.
    int handle() const { return m_handle; }
    void release();

private:
    // Holds fd when its lock was taken (result 0), else closes it; result.
    int keep(int fd, int result);

    int m_handle = -1;
};

}  // namespace platform
