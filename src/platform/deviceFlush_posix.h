#pragma once
// Flushing what the program wrote or moved to the device, so that it survives a power cut or a
// pulled drive. For the platform's own sources only.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// Errors that only say this file system cannot flush this file: nothing more can be done there.
inline bool cannotFlushHere(int error) {
    return error == EINVAL || error == EROFS || error == ENOSYS || error == ESPIPE;
}

// 0 for a flush that was made or that the file system cannot make, else its error.
inline int flushed(int rc) { return rc == 0 || cannotFlushHere(errno) ? 0 : errno; }

// Errors of an open that only say the user may not open the entry that way: a folder it may write
// but not read (a drop box), a file whose owner bits grant it nothing. A flush refused so is no
// failure: what can be flushed another way is (see flushName, FileSystem::flushToDevice).
inline bool refusedToUser(int error) { return error == EACCES || error == EPERM; }

// File systems that pass no flush of a whole file system (syncfs), and where the flush of a folder
// may not reach the driver either (FUSE drivers without it): each file is flushed there, which the
// driver or server carries out for its whole volume or at least that file.
inline constexpr unsigned long kFlushedFileByFile[] = {
    0x65735546,  // FUSE: exfat-fuse, ntfs-3g, sshfs, bindfs...
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x01021997,  // 9P
    0x00C36400,  // Ceph
};

// Whether a file system of that type is one of those.
inline bool isFlushedFileByFile(const struct statfs& system) {
    for (const unsigned long type : kFlushedFileByFile) {
        if (static_cast<unsigned long>(system.f_type) == type) return true;
    }
    return false;
}

// Whether the file system of the open entry is one of those. Async-signal-safe.
inline bool flushedFileByFile(int entry) {
    struct statfs system;
    return ::fstatfs(entry, &system) != 0 || isFlushedFileByFile(system);
}

// Opens the entry at path for a flush (a folder with O_DIRECTORY as kind, else a regular file; a
// link is not followed): for reading, else, a file the user may write but not read, for writing.
// The descriptor, or -1 with errno. Async-signal-safe.
inline int openToFlush(const char* path, int kind) {
    const int entry = ::open(path, kind | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (entry >= 0 || kind != 0 || !refusedToUser(errno)) return entry;
    return ::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// Opens the entry at path for a flush (see openToFlush) and runs flush (a system call's result)
// on it: 0, also for a path that is gone or that the user may not open at all, else the flush's
// error. Async-signal-safe.
template <class Flush>
int flushOpened(const char* path, int kind, Flush flush) {
    const int entry = openToFlush(path, kind);
    if (entry < 0) return errno == ENOENT || errno == ELOOP || refusedToUser(errno) ? 0 : errno;
    const int rc = flushed(flush(entry));
    ::close(entry);
    return rc;
}

// Flushes the entry at path (a folder with O_DIRECTORY as kind, else a regular file; a link is not
// followed) to its device; a path that is gone counts as flushed, and so does one the user may not
// open at all (a drop box; a file that its writer flushed, see flushWhereUnreadable).
// Async-signal-safe.
inline int flushEntry(const char* path, int kind) {
    return flushOpened(path, kind, [](int entry) { return ::fsync(entry); });
}

// Flushes the file at path whose folder the user may not open (a drop box): on a kernel file
// system the whole file system, through the file itself (its name with it); elsewhere the file
// alone, which is all the drive allows. 0 also when the file cannot be opened either.
// Async-signal-safe.
inline int flushWithoutFolder(const char* path) {
    return flushOpened(path, 0, [](int entry) { return flushedFileByFile(entry) ? ::fsync(entry) : ::syncfs(entry); });
}

// Flushes the name at path, just given to a file by a rename, to its device: the folder that
// holds it, and where that alone may not reach the driver (see kFlushedFileByFile) the file too.
// 0, or an errno value (ENAMETOOLONG for a path longer than a path may be). Async-signal-safe.
inline int flushName(const char* path) {
    char folder[4096];
    const size_t length = std::strlen(path);
    if (length >= sizeof folder) return ENAMETOOLONG;
    std::memcpy(folder, path, length + 1);
    char* slash = std::strrchr(folder, '/');
    if (!slash) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        slash[slash == folder ? 1 : 0] = '\0';
    }
    const int open = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (open < 0) {
        if (errno == ENOENT) return 0;
        return refusedToUser(errno) ? flushWithoutFolder(path) : errno;
    }
    int rc = 0;
    if (flushedFileByFile(open)) rc = flushEntry(path, 0);
    if (rc == 0) rc = flushed(::fsync(open));
    ::close(open);
    return rc;
}

}  // namespace platform
