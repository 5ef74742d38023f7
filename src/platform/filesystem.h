#pragma once
// File-system calls of the operating system, behind one interface so that the
// core file operations stay portable and tests can inject failures.
//
// Paths are UTF-8 bytes, used as given. Functions returning int give 0 on
// success and an errno value on failure.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/temporaryFiles.h"

namespace platform {

enum class FileKind { File, Folder, Link, Other };

// Told after each chunk of a copy how many bytes of the file were copied so far;
// false cancels the copy.
using CopyChunkFinished = std::function<bool(std::uint64_t bytesSoFar)>;

// What the caller of a copy knows of its target already.
enum class CopyTarget {
    Unknown,
    // The caller's look at the target (links followed) has just found no file there. A missing
    // target passes every check, so none is made again; an entry made since is met by the copy
    // and checked as an existing target would be (where the file system cannot name a finished
    // file without a temporary name, it is replaced by the rename, as one made just after the
    // checks would be).
    SeenMissing,
};

struct FileInfo {
    FileKind kind = FileKind::Other;
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Last modification, seconds and nanoseconds since 1970-01-01 UTC.
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
};

// One entry of the file system, told by its identity whatever its name.
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const EntryIdentity&) const = default;
};

// An entry of the file system held through a descriptor that opens none of its data (O_PATH), so
// that its identity tells it from any other entry for as long as it is held: no new file takes its
// number (ext4 gives a freed number to the next new file), and a file system that numbers a file
// anew once the kernel forgets it (exFAT) or a file's hard link anew (sshfs) keeps the number of
// the entry held. Holding it keeps no FUSE file open, so that FUSE leaves no ".fuse_hidden" name
// when the entry is unlinked.
class HeldEntry {
public:
    HeldEntry() = default;
    ~HeldEntry();
    HeldEntry(HeldEntry&& other) noexcept;
    HeldEntry& operator=(HeldEntry&& other) noexcept;

    // Holds the entry at path itself (a link as the link), letting go of the one held before:
    // 0, or an errno value (ENOENT when nothing is there), nothing then held.
    int hold(const std::string& path);
    bool isHeld() const { return m_handle >= 0; }
    // The identity of the entry held; none when nothing is held or it cannot be looked at.
    std::optional<EntryIdentity> identity() const;
    // Whether the entry at path itself is the one held.
    bool isAt(const std::string& path) const;

private:
    int m_handle = -1;
};

// Names of temporary files start with this, so that a leftover is easy to recognise. The whole
// name has one exact form, which a later run's sweep asks for before it removes anything:
// the prefix, the process id in decimal, "-", kTemporaryUniqueDigits lower-case hex digits, "-",
// and the first bytes (at most kTemporaryNamePart, cut between two characters) of the target's name.
inline constexpr const char* kTemporaryPrefix = ".wftmp-";
inline constexpr std::size_t kTemporaryUniqueDigits = 13;
inline constexpr std::size_t kTemporaryNamePart = 160;
// The file a working folder (see makeTemporaryFolder) holds from its making on: the mark that
// tells the run's folder from a user's of a like name.
inline constexpr const char* kWorkingFolderMark = ".wrenfold-working-folder";

// Flushes a growing temporary file to the disk on a thread of its own; see TemporaryFile.
struct WriteOut;

// An opened input file and what it must be; see inputFile.h.
class InputFile;
struct InputRules;

// A file being written beside the file it will replace; made by
// FileSystem::createTemporary and used only through the file system that made it.
struct TemporaryFile {
    std::string target;    // the file it replaces
    std::string path;      // its own path (the target itself when written in place)
    int handle = -1;       // open while >= 0
    bool inPlace = false;  // the target is a device written directly
    // Large outputs: what was written is handed to the disk and flushed on a second thread while
    // more is written, so that the flush of the commit has little left to wait for. A failure of
    // that work fails the commit. The file a commit replaces (of any size) is freed off the
    // committing thread.
    bool writeBehind = false;
    std::int64_t position = 0;           // where the next append lands
    std::int64_t writtenEnd = 0;         // the end of what was written, seeks back and all
    std::int64_t handedOut = 0;          // the end of what the write-out thread was given
    std::shared_ptr<WriteOut> writeOut;  // started by the first megabyte written
    bool flushed = false;                // on the disk as written: the commit only renames it
    // Set before the commit by a writer that replaces only what it knows of: the commit then
    // replaces only the entry `replaceable` at the target, or nothing when it is empty; any other
    // entry there (a link included) fails it with EEXIST, the target left as it is. `committed` then
    // holds the file the commit put there, opened by the target's name once renamed (none for a
    // target written in place).
    bool replacesOnlyKnown = false;
    std::shared_ptr<const HeldEntry> replaceable;
    std::shared_ptr<const HeldEntry> committed;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // True when something exists at the path (links followed).
    virtual bool exists(const std::string& path) = 0;
    // Type, size and identity of the entry; with followLinks false a link is
    // reported as FileKind::Link.
    virtual int info(const std::string& path, bool followLinks, FileInfo& out) = 0;
    // 0 when the user may write into the existing entry at the path (links followed), as
    // opening it for writing would find; EACCES or EROFS when not, ENOENT when nothing is there.
    virtual int mayWrite(const std::string& path) = 0;
    // The absolute path of the existing entry at the path with every link followed and no ".",
    // ".." or repeated separator (realpath); ENOENT or ENOTDIR when part of it is missing.
    virtual int resolvedPath(const std::string& path, std::string& out) = 0;
    // What the symbolic link at the path holds, as written in it; EINVAL when it is no link.
    virtual int linkText(const std::string& path, std::string& out) = 0;

    // Entry names of a folder in system order, without "." and "..". With
    // followLink false, a symbolic link at the folder's path is not listed through.
    virtual int listFolder(const std::string& folder, bool followLink, std::vector<std::string>& names) = 0;
    // privateAccess: owner-only folder (mode 0700); otherwise 0777 less umask.
    virtual int makeFolder(const std::string& path, bool privateAccess) = 0;
    // makeFolder (0777 less umask) for an output that may not come about: a termination signal
    // removes it while empty, until untrackFolderMade (see makeTrackedFolder). ECANCELED, nothing
    // made, once the signal's clean-up has begun.
    virtual int makeTrackedFolder(const std::string& path) = 0;
    // makeFolder for the folder and every missing one above it, split at '/' (links followed).
    // 0 also when the folder exists already; ENOTDIR when an entry on the way, or at the path,
    // is not a folder; else the error of the first level that could not be made.
    virtual int makeFolders(const std::string& path, bool privateAccess) = 0;
    virtual int removeFolder(const std::string& path) = 0;  // empty folders only
    virtual int removeFile(const std::string& path) = 0;    // unlink: never a folder
    virtual int rename(const std::string& from, const std::string& to) = 0;
    // rename that never replaces anything: EEXIST when an entry (a link too) is at `to`, which stays
    // as it is. A link at `from` is moved as the link.
    virtual int renameIfFree(const std::string& from, const std::string& to) = 0;

    // Creates a new file (never opening an existing one or following a link)
    // holding the bytes. A file it made and could not fill is removed again.
    virtual int createNewFile(const std::string& path, const std::string& bytes) = 0;

    // ---- Writing a file that replaces another ----
    // createTemporary makes a new, uniquely named file beside `target` (in the
    // same folder, name starting with kTemporaryPrefix), created exclusively and
    // never through a link, with the permission bits of the regular file it will
    // replace where the file system lets the user set them (see copyFileWithProgress).
    // appendTemporary adds bytes; commitTemporary flushes the file to disk, closes it
    // and renames it over the target, then flushes the target's folder so that the new
    // name survives a power cut too (a failure of that last flush does not undo the
    // commit); abandonTemporary closes and removes it. A failed commit removes the file
    // too, so the target is either the old file or the complete new one. An existing
    // target that is neither a regular file, a folder nor a link (a device such as
    // /dev/null) cannot be replaced by a rename: it is opened and written in place. A
    // folder target gives EISDIR.
    virtual int createTemporary(const std::string& target, TemporaryFile& file) = 0;
    virtual int appendTemporary(TemporaryFile& file, const char* data, size_t size) = 0;
    // For writers that go back (media muxers): moves the write position (whence: SEEK_SET,
    // SEEK_CUR or SEEK_END) and gives the new one; appendTemporary writes there.
    virtual int seekTemporary(TemporaryFile& file, std::int64_t offset, int whence, std::int64_t& position) = 0;
    virtual int commitTemporary(TemporaryFile& file) = 0;
    // The first half of commitTemporary, for files committed together: flushes the file to the
    // disk and leaves it open and unrenamed; a commit right after it only renames it. On an error
    // the file stays open for abandonTemporary. Safe to call for different files at the same time.
    virtual int flushTemporary(TemporaryFile& file) = 0;
    // Lets the disk start storing what the file holds, without waiting: a flush after it has less
    // left to wait for. Only a hint: nothing fails here, the flush reports what went wrong.
    virtual void startFlushTemporary(TemporaryFile& file) = 0;
    virtual void abandonTemporary(TemporaryFile& file) = 0;
    // Leaves the temporary file readable and writable by its owner only (mode
    // 0600), for what only the user may read, such as the support archive.
    virtual int restrictTemporaryToOwner(TemporaryFile& file) = 0;

    // ---- Probing a folder ----
    // Makes a file without any name in the folder (links on the way followed) and lets it go at
    // once: nothing of it outlives the call, however the run ends. 0 when it was made; EOPNOTSUPP
    // where the file system or the kernel makes no unnamed files; else why no file can be made
    // there (ENOENT, ENOTDIR, EACCES, EROFS, ENOSPC, ...).
    virtual int makeUnnamedFile(const std::string& folder) = 0;

    // ---- Working folders ----
    // makeTemporaryFolder makes a new, uniquely named folder beside `beside` (in the same folder,
    // a temporary name, mode 0700) for a job that writes files before they are done, puts the
    // mark (kWorkingFolderMark) in it before anything else, and holds its lock as a temporary
    // file's: a termination signal removes it with what it holds, and so does a later run's sweep
    // once no running process holds it. None is made once the signal's clean-up has begun
    // (ECANCELED).
    // removeTemporaryFolder removes it with what it holds as removeFolderTree does (links inside as
    // links, a folder mounted inside it left) and lets it go.
    virtual int makeTemporaryFolder(const std::string& beside, std::string& path) = 0;
    virtual int removeTemporaryFolder(const std::string& path) = 0;
    // Moves the regular file `from` to `to` in the same file system without replacing anything:
    // EEXIST when an entry, a link included, is at `to`; EINVAL when `from` is no regular file.
    // The file at `to` is then guarded (see placeGuardedFile: guard is this placement's own) until
    // keepPlacedFile or takeBackPlacedFile; one that cannot be guarded is not moved (EMFILE,
    // ENOMEM), nor is any once a termination signal's clean-up has begun (ECANCELED). On a failure
    // guard is 0 and no other guard changes. Where the file system can do neither an exclusive
    // rename nor a link, the target is looked at just before a plain rename.
    virtual int placeNewFile(const std::string& from, const std::string& to, PlacedGuard& guard) = 0;

    // Copies the regular file `from` into a new, uniquely named file in the
    // folder that holds `beside`, flushed to the disk, with from's permission bits and
    // modification time as copyFileWithProgress gives them; its path goes to tempPath.
    virtual int copyToTemporary(const std::string& from, const std::string& beside, std::string& tempPath) = 0;
    // Copies the regular file `from` straight into an existing entry that is not
    // a regular file (a device), where a rename over it would be wrong.
    virtual int copyInto(const std::string& from, const std::string& to) = 0;
    // Copies the regular file `from` to `to` in chunks, replacing a file or a symbolic
    // link there (never writing through it). The data goes into a new file beside `to`
    // that takes its name, with from's permission bits and modification time, only once
    // complete; a failure or a cancel (ECANCELED) removes it and leaves `to` as it was. The time
    // is given with the access time of the copy's making, once the new file is closed where it
    // has a name then: some FUSE drivers drop a modification time set alone (exfat-fuse, bindfs),
    // and one that caches writes gets them at the close, which stamps the file anew.
    // Where the file system refuses the user either of them (EPERM, EACCES, EOPNOTSUPP or
    // ENOSYS: a drive mounted for another owner, one that stores no modes), the file keeps
    // what its making gave it and the copy goes on.
    // A missing target gets a file without any name until then (none to clean up after a
    // kill), linked at `to` only while nothing is there; an entry found there at that
    // moment passes the checks below, and one the user may not write fails with EACCES or
    // EROFS, before it is replaced through a temporary name. (The close of a file already
    // linked can fail only on file systems that make no unnamed files: it would be reported
    // with the file left in place.)
    // A copy whose mode denies its owner both reading and writing (the source is read as "other")
    // could not be opened again for a flush: it is flushed here, before it is closed, and a
    // failure of that flush fails the copy.
    // Refused at once: a source that is no regular file (EISDIR for a folder, else
    // EINVAL, never blocking on a FIFO), a target that is the source itself (EINVAL),
    // a folder (EISDIR) or another kind of entry (EINVAL). Missing folders are not made.
    virtual int copyFileWithProgress(const std::string& from, const std::string& to,
                                     const CopyChunkFinished& chunkFinished,
                                     CopyTarget known = CopyTarget::Unknown) = 0;

    // ---- Reading ----
    // Every input is read through these two, on InputFile's checks: only a regular file, opened
    // non-blocking and checked on the descriptor, so a FIFO or a device fails at once (EINVAL), a
    // folder with EISDIR, and a link or another user's file with ELOOP or EPERM when the rules
    // refuse them. readFile gives the whole content, EFBIG for a file larger than maxSize bytes;
    // openInput opens the file for reading as a stream.
    virtual int readFile(const std::string& path, std::int64_t maxSize, const InputRules& rules, std::string& out) = 0;
    virtual int openInput(const std::string& path, const InputRules& rules, InputFile& file) = 0;

    // ---- Making what a run reports as done durable ----
    // Flushes the files at the paths (each at its final name, links not followed) and the folders
    // that hold those names to their devices, so that they survive a power cut or a pulled drive:
    // one flush of each file system where that makes all it holds durable (a kernel file system on
    // a block device: syncfs), else a flush of each file and each folder (FUSE and network file
    // systems pass no file-system-wide flush on to their drivers or servers). 0, or the first
    // error (EIO, ...); a path that is gone, and a file system that cannot flush (EINVAL, EROFS,
    // ENOSYS), count as flushed. Where the user may write but not read (a folder of another owner
    // with mode 1733, a file whose mode denies its owner), what cannot be opened is flushed another
    // way where it can be (the file system through the file, or a folder above it), else counts
    // as flushed: a copy with such a mode was flushed by its writer (copyFileWithProgress).
    virtual int flushToDevice(const std::vector<std::string>& paths) = 0;

    // The user's Documents folder: XDG_DOCUMENTS_DIR, else $HOME/Documents.
    virtual int documentsFolder(std::string& out) = 0;
    // Shows the item in the desktop's file manager; false when nothing could be started.
    virtual bool revealItem(const std::string& item, const std::string& folder) = 0;
};

// The file system in use: the real one unless a test installed another.
FileSystem& fileSystem();
// Installs a file system (nullptr: the real one again); returns the previous one.
FileSystem* setFileSystem(FileSystem* fs);
// The real file system of this platform.
FileSystem& realFileSystem();

// Chooses the temporary name tried at `attempt` (0, 1, ...) for a target; tests
// install one to plant entries at known names. nullptr: the unique names again.
using TemporaryNamer = std::string (*)(const std::string& target, int attempt);
TemporaryNamer setTemporaryNamer(TemporaryNamer namer);

// For tests: how a copy to a missing target makes its file without a name and names it once
// complete (see copyFileWithProgress).
struct UnnamedCopyHooks {
    // Asked before each unnamed open in a folder: an errno value fails it, as a file system
    // without unnamed files would (EOPNOTSUPP); 0 lets it be made.
    std::function<int(const std::string& folder)> refuseOpen;
    // Where the process's open descriptors have names; a missing folder stands for /proc not
    // being mounted.
    std::string descriptorFolder = "/proc/self/fd";
    // false: linking a file by its descriptor alone is refused, as by kernels before Linux 6.10
    // for a user without privilege; the name under descriptorFolder is linked instead.
    bool linkByDescriptor = true;
    // Runs just before the complete file is linked at the target, e.g. to make an entry there
    // as another program could.
    std::function<void(const std::string& target)> beforeNaming;
};
// Installs hooks (a default object: none) and forgets what copies learnt of folders and /proc.
void setUnnamedCopyHooks(UnnamedCopyHooks hooks);

// The flush the write-behind thread runs on a file descriptor, 0 or an errno value; tests
// install one to fail it. nullptr: fdatasync again. Returns the previous one.
using WriteOutSync = int (*)(int handle);
WriteOutSync setWriteOutSync(WriteOutSync sync);

// Waits until the files that commits replaced are freed; they are closed on a thread of their
// own, and the process's exit waits for them as well.
void waitForReplacedFiles();

// Text of an errno value.
std::string errorText(int error);

}  // namespace platform
