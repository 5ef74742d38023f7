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

// Flushes the entry at path (a folder with O_DIRECTORY as kind, else a regular file; a link is not
// followed) to its device; a path that is gone counts as flushed, and so does one the user may not
// open at all (a drop box; a file that its writer flushed, see flushWhereUnreadable).
// Async-signal-safe.
inline int flushEntry(const char* path, int kind) {
    const int entry = openToFlush(path, kind);
    if (entry < 0) return errno == ENOENT || errno == ELOOP || refusedToUser(errno) ? 0 : errno;
    const int rc = flushed(::fsync(entry));
    ::close(entry);
    return rc;
}

// A descriptor for a flush of the whole file system (syncfs) that holds the entry at path, whose
// folder the user may not open (a drop box): the entry itself, else the nearest folder above it on
// the same file system that the user may open. `folder` holds the path's folder, in a buffer of
// the caller's that is cut down in place. -1 when there is none. Async-signal-safe.
inline int openOnFileSystemOf(const char* path, char* folder) {
    struct stat entry;
    if (::lstat(path, &entry) != 0) return -1;
    if (S_ISREG(entry.st_mode)) {
        const int file = openToFlush(path, 0);
        if (file >= 0) return file;
    }
    for (char* slash; folder[1] != '\0' && (slash = std::strrchr(folder, '/')) != nullptr;) {
        slash[slash == folder ? 1 : 0] = '\0';
        const int above = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (above >= 0 && ::fstat(above, &st) == 0 && st.st_dev == entry.st_dev) return above;
        if (above >= 0) ::close(above);
    }
    return -1;
}

// Flushes the entry at path whose folder (`folder`, cut down in place) the user may not open (a
// drop box): where a file system is flushed whole, through a descriptor on it (see
// openOnFileSystemOf), else the entry alone, which is all the drive allows. 0 also when nothing
// can be opened. Async-signal-safe.
inline int flushWithoutFolder(const char* path, char* folder) {
    struct statfs system;
    if (::statfs(folder, &system) != 0) return errno == ENOENT ? 0 : errno;
    if (isFlushedFileByFile(system)) return flushEntry(path, 0);
    const int any = openOnFileSystemOf(path, folder);
    if (any < 0) return 0;
    const int rc = flushed(::syncfs(any));
    ::close(any);
    return rc;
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
        return refusedToUser(errno) ? flushWithoutFolder(path, folder) : errno;
    }
    int rc = 0;
    if (flushedFileByFile(open)) rc = flushEntry(path, 0);
    if (rc == 0) rc = flushed(::fsync(open));
    ::close(open);
    return rc;
}

}  // namespace platform
