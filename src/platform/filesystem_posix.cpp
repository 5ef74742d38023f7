#include "platform/filesystem.h"
#include "platform/deviceFlush_posix.h"
#include "platform/fileDescriptor_posix.h"
#include "platform/regularInput_posix.h"
#include "platform/renameWithoutReplacing_posix.h"
#include "platform/temporaryFiles.h"
#include "platform/terminationCleanup.h"
#include "platform/uniqueTag_posix.h"
#include "platform/utf8Cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {
namespace {

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::File;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISLNK(mode)) return FileKind::Link;
    return FileKind::Other;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int copyData(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (int rc = writeAll(to, buffer, static_cast<size_t>(n))) return rc;
    }
}

// Reads from now on block as usual.
std::atomic<TemporaryNamer> g_namer{nullptr};

// The process's file-creation mask, read once: the program never changes it. All bits when it
// cannot be read, so that every mode is then set by hand.
mode_t creationMask() {
    static const mode_t mask = [] {
        std::string status;
        InputFile file;
        if (file.open("/proc/self/status") != 0 || file.readAll(kNoSizeLimit, status) != 0)
            return static_cast<mode_t>(0777);
        const size_t line = status.compare(0, 6, "Umask:") == 0 ? 0 : status.find("\nUmask:");
        if (line == std::string::npos) return static_cast<mode_t>(0777);
        const size_t value = status.find(':', line) + 1;
        return static_cast<mode_t>(std::strtoul(status.c_str() + value, nullptr, 8) & 0777);
    }();
    return mask;
}

// Whether a file created in folder with permission bits mode gets exactly those: none of them
// in the creation mask, and no default ACL on the folder (which would stand in for the mask),
// asked once per folder.
bool createdWithExactMode(const std::string& folder, mode_t mode) {
    if ((mode & creationMask()) != 0) return false;
    static std::mutex mutex;
    // Never destroyed: a copy may still run on another thread while the process exits.
    static auto& plainFolders = *new std::unordered_map<std::string, bool>;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = plainFolders.find(folder);
    if (found == plainFolders.end()) {
        const bool plain = ::getxattr(folder.c_str(), "system.posix_acl_default", nullptr, 0) < 0 &&
                           (errno == ENODATA || errno == EOPNOTSUPP);
        found = plainFolders.emplace(folder, plain).first;
    }
    return found->second;
}

// `.wftmp-<pid>-<13 hex digits>-<target name>` (see kTemporaryPrefix): unique, and a leftover shows
// which process made it (whether that one still runs, its lock tells). The target's name is cut
// to kTemporaryNamePart bytes, so that the whole name stays within the 255 bytes a file name may
// have, and between two characters, which exFAT and NTFS ask of every name.
std::string uniqueTemporaryName(const std::string& beside) {
    char unique[kUniqueTagSize + 1];
    char* end = writeUniqueTag(unique);
    *end++ = '-';

    const size_t slash = beside.find_last_of('/');
    const std::string_view folder = slash == std::string::npos ? std::string_view(".")
                                    : slash == 0               ? std::string_view("/")
                                                               : std::string_view(beside).substr(0, slash);
    const std::string_view name =
        utf8Prefix(std::string_view(beside).substr(slash == std::string::npos ? 0 : slash + 1), kTemporaryNamePart);
    std::string path;
    path.reserve(folder.size() + 1 + std::strlen(kTemporaryPrefix) + static_cast<size_t>(end - unique) + name.size());
    path.append(folder).append("/").append(kTemporaryPrefix).append(unique, end).append(name);
    return path;
}

// Makes a new entry beside `beside` under a temporary name nobody else holds, through
// make(path) (0 or an errno value, EEXIST when the name is taken), and holds the lock of the file
// open at handle() until the name is untracked. Another name is tried while one is taken, and
// when another run's sweep took the new entry for a leftover before it was locked (that run
// removes it; dropMade() lets go of what make made).
// How a new entry is tracked: as a temporary file, or as a working folder. track is false when
// no entry may be made any more (ECANCELED); made follows every make.
struct EntryTracking {
    bool (*track)(const std::string&);
    void (*made)(const std::string&);
    void (*untrack)(const std::string&);
};
constexpr EntryTracking kFileTracking{trackTemporary, [](const std::string&) {}, untrackTemporary};
constexpr EntryTracking kFolderTracking{trackTemporaryFolder, madeTemporaryFolder, untrackTemporaryFolder};

template <typename Make, typename Handle, typename Drop>
int createUniqueEntry(const std::string& beside, std::string& tempPath, const Make& make, const Handle& handle,
                      const Drop& dropMade, const EntryTracking& tracking = kFileTracking) {
    removeStaleTemporaries(folderOf(beside));
    const TemporaryNamer namer = g_namer.load();
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = namer ? namer(beside, attempt) : uniqueTemporaryName(beside);
        // Tracked before it exists: a signal in between finds nothing to remove, which is fine.
        if (!tracking.track(tempPath)) return ECANCELED;
        int rc = make(tempPath);
        tracking.made(tempPath);
        if (rc == 0) {
            if (holdTemporary(tempPath, handle())) return 0;
            dropMade();
            rc = EEXIST;
        }
        tracking.untrack(tempPath);
        if (rc != EEXIST) return rc;
    }
    return EEXIST;
}

// Puts the mark into the working folder just made, open at folder: 0, or an errno value (ENOENT:
// the folder was removed meanwhile).
int markWorkingFolder(int folder) {
    const int fd = ::openat(folder, kWorkingFolderMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Creates a new file beside `beside` under a name nobody else holds; an entry
// already there, a link included, is never opened: another name is tried.
int createUniqueFile(const std::string& beside, mode_t mode, int& fd, std::string& tempPath) {
    return createUniqueEntry(
        beside, tempPath,
        [&](const std::string& path) {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            return fd >= 0 ? 0 : errno;
        },
        [&] { return fd; },
        [&] {
            ::close(fd);
            fd = -1;
        });
}

// Renames a complete temporary over its target, replacing only what the file allows (see
// TemporaryFile::replacesOnlyKnown): an entry of another identity found there is never replaced.
// The look and the rename are two steps: the entry allowed may still be replaced by another in
// between, by a third party (never by this program, whose other moves replace nothing).
int renameOverTarget(const TemporaryFile& file) {
    const char* from = file.path.c_str();
    const char* to = file.target.c_str();
    if (!file.replacesOnlyKnown) return ::rename(from, to) == 0 ? 0 : errno;
    if (!file.replaceable) return renameWithoutReplacing(from, to);
    struct stat there;
    if (::lstat(to, &there) != 0) return errno == ENOENT ? renameWithoutReplacing(from, to) : errno;
    if (EntryIdentity{there.st_dev, there.st_ino} != file.replaceable->identity()) return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

// The file a commit just renamed to the target, held by the target's name: where the rename was a
// link, the link may carry a number of its own (sshfs). None when it cannot be held.
std::shared_ptr<const HeldEntry> holdCommitted(const std::string& target) {
    auto held = std::make_shared<HeldEntry>();
    if (held->hold(target) != 0) return nullptr;
    return held;
}

// Bytes of a write-behind temporary handed to the device at a time, and written between two flushes.
constexpr std::int64_t kWriteBehindStep = 1024 * 1024;
constexpr std::int64_t kWriteBehindChunk = 8 * 1024 * 1024;

std::atomic<WriteOutSync> g_writeOutSync{nullptr};

int dataSync(int handle) { return ::fdatasync(handle) == 0 ? 0 : errno; }

// Starts the device writing [from, to) of a file without waiting for it.
int startWriteBack(int handle, std::int64_t from, std::int64_t to) {
    return ::sync_file_range(handle, from, to - from, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
}

// The commit's flush: 0, or the error that must fail it.
int flushForCommit(int handle) {
    if (::fsync(handle) == 0) return 0;
    return errno == EINVAL || errno == EROFS ? 0 : errno;
}

// See FileSystem::flushToDevice.
int flushPathsToDevice(const std::vector<std::string>& paths) {
    std::map<dev_t, Fd> wholeSystems;  // a descriptor on each file system flushed at once
    std::set<std::string> files, folders;
    for (const std::string& path : paths) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        if (wholeSystems.count(st.st_dev) != 0) continue;
        // Asked by name: a folder the user may write but not read has a file system all the same.
        struct statfs system;
        if (::statfs(folderOf(path).c_str(), &system) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        if (!isFlushedFileByFile(system)) {
            std::string folder = folderOf(path);
            Fd any(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (any.get() < 0 && !refusedToUser(errno)) {
                if (errno == ENOENT) continue;
                return errno;
            }
            if (any.get() < 0) any = Fd(openOnFileSystemOf(path.c_str(), folder.data()));
            // None the user may open: the files there were flushed by their writers where they
            // could not be opened afterwards (see flushWhereUnreadable).
            if (any.get() >= 0) wholeSystems.emplace(st.st_dev, std::move(any));
            continue;
        }
        if (S_ISREG(st.st_mode)) files.insert(path);
        folders.insert(folderOf(path));
    }
    for (const auto& [device, folder] : wholeSystems) {
        if (const int rc = flushed(::syncfs(folder.get()))) return rc;
    }
    for (const std::string& file : files) {
        if (const int rc = flushEntry(file.c_str(), 0)) return rc;
    }
    for (const std::string& folder : folders) {
        if (const int rc = flushEntry(folder.c_str(), O_DIRECTORY)) return rc;
    }
    return 0;
}

// The regular file at the name itself (no link, no device) of at least minSize bytes, held by a
// descriptor that opens none of its data (O_PATH): it keeps the file alive once its name goes,
// and its last close frees it, while FUSE, which keeps a file that is open under a hidden name
// once unlinked, sees no open file. Not open when there is none.
Fd holdRegularFile(const std::string& path, off_t minSize = 0) {
    Fd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < minSize) return Fd(-1);
    return fd;
}

// The commit's rename frees the file it replaces, cached pages, blocks and all, while the
// caller waits. Its cached pages are dropped early, and it is held until the rename is done, so
// that the rename only unlinks it and the last close frees it on the releasing thread. Nothing of
// the file's content changes. Not held when there is none.
Fd openReplacedFile(const std::string& path) {
    Fd held = holdRegularFile(path);
    if (held.get() < 0) return held;
    // Opened for the advice alone, and closed again before the rename.
    Fd data(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened, kept;
    if (data.get() >= 0 && ::fstat(data.get(), &opened) == 0 && ::fstat(held.get(), &kept) == 0 &&
        opened.st_dev == kept.st_dev && opened.st_ino == kept.st_ino)
        ::posix_fadvise(data.get(), 0, 0, POSIX_FADV_DONTNEED);
    return held;
}

// A large regular file about to be removed, held so that the unlink only takes its name and the
// last close, which frees its cached pages and its blocks (25 ms for the 54 MB XML that a rewrite
// removes before it writes its own), happens on the releasing thread. Not held for a small file,
// which is freed at once.
constexpr off_t kLargeFileToRemove = off_t(1) << 20;

Fd openLargeFileToRemove(const std::string& path) { return holdRegularFile(path, kLargeFileToRemove); }

// Closes the files that commits replaced (and large files removed) off the calling thread: the
// last close of a file frees its blocks, which on a file system that discards them waits for the
// device (0.2-0.3 ms for a result of a few bytes here). The caller goes on meanwhile; the process's exit waits for
// the closes (here or in the kernel). A thread of its own takes each file as it is released and
// closes it on a short helper thread, so that the three results replaced at the end of a command
// are freed side by side, each from its own rename on, rather than the later ones waiting for the
// first; in turn, on a busy machine, each wait for the device costs a scheduler tick.
class ReplacedFiles {
public:
    ~ReplacedFiles() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    void release(int fd) {
        if (fd < 0) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                lock.unlock();
                ::close(fd);
                return;
            }
        }
        m_open.push_back(fd);
        lock.unlock();
        m_changed.notify_all();
    }

    void waitUntilClosed() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open.empty() && m_closing == 0; });
    }

private:
    // A helper closing one file; `done` once it has (read and written under the mutex).
    struct Closer {
        std::thread thread;
        bool done = false;
    };

    void run() {
        std::list<Closer> closers;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_open.empty() || m_stopping; });
            std::vector<int> closing;
            closing.swap(m_open);
            m_closing += closing.size();
            const bool stopping = m_stopping && closing.empty();
            // Helpers that are done are joined as the thread passes by, so that a long job
            // that replaces a file now and then keeps no ended threads.
            std::list<Closer> ended;
            for (auto at = closers.begin(); at != closers.end();) {
                const auto next = std::next(at);
                if (at->done) ended.splice(ended.end(), closers, at);
                at = next;
            }
            lock.unlock();
            for (Closer& closer : ended)
                if (closer.thread.joinable()) closer.thread.join();
            for (int fd : closing)
                startClosing(fd, closers);
            if (stopping) {
                for (Closer& closer : closers)
                    if (closer.thread.joinable()) closer.thread.join();
                return;
            }
            lock.lock();
        }
    }

    // Closes fd on a helper thread of its own, here where none can be started.
    void startClosing(int fd, std::list<Closer>& closers) {
        Closer& closer = closers.emplace_back();
        try {
            closer.thread = std::thread([this, fd, &closer] { closed(fd, closer); });
        } catch (const std::system_error&) {
            closed(fd, closer);
        }
    }

    void closed(int fd, Closer& closer) {
        ::close(fd);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            closer.done = true;
            --m_closing;
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_open;
    size_t m_closing = 0;  // files taken from m_open and not closed yet
    bool m_stopping = false;
    std::thread m_thread;
};

ReplacedFiles& replacedFiles() {
    static ReplacedFiles files;
    return files;
}

}  // namespace

// Writing into the page cache is fast, but the flush of the commit then waits for the device
// (and, in a virtual machine, the host) to store every byte. Handing each megabyte to the device
// as soon as it is written, and flushing each chunk, beside the writer, leaves the commit the
// last megabyte only. The thread first drops the cached pages of the file that the commit will
// replace.
struct WriteOut {
    WriteOut(int fd, std::string replaced) : handle(fd), target(std::move(replaced)), thread([this] { run(); }) {}
    ~WriteOut() { stop(); }
    WriteOut(const WriteOut&) = delete;
    WriteOut& operator=(const WriteOut&) = delete;

    // Hands the file up to `end` to the thread.
    void request(std::int64_t end) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            requested = end;
        }
        changed.notify_one();
    }

    // Lets the thread end once the work handed to it is done; does not wait for it.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_one();
    }

    // Waits for the work handed out and ends the thread; the first error of that work.
    int stop() {
        finish();
        if (thread.joinable()) thread.join();
        return error;
    }

    // The file the commit replaces, open, or not open. After stop() only.
    Fd takeReplaced() { return std::move(replaced); }

private:
    void run() {
        replaced = openReplacedFile(target);
        const WriteOutSync sync = g_writeOutSync.load();
        std::int64_t started = 0;
        std::int64_t flushed = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return requested > started || stopping; });
            if (requested <= started) return;
            const std::int64_t end = requested;
            lock.unlock();
            int rc = startWriteBack(handle, started, end);
            started = end;
            // A file system that cannot do this leaves it to the flushes, and those to the commit.
            if (cannotFlushHere(rc)) rc = 0;
            if (rc == 0 && end - flushed >= kWriteBehindChunk) {
                rc = sync ? sync(handle) : dataSync(handle);
                flushed = end;
            }
            lock.lock();
            if (rc != 0 && !cannotFlushHere(rc) && error == 0) error = rc;
        }
    }

    const int handle;
    const std::string target;
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t requested = 0;
    bool stopping = false;
    int error = 0;    // written by the thread, read after the join
    Fd replaced{-1};  // likewise
    std::thread thread;
};

namespace {

// Hands every newly written megabyte to the write-out thread. The thread starts with the first
// one, so that small files never have one; where no thread can be started the commit flushes
// everything, as for any other file.
void writeBehind(TemporaryFile& file) {
    const std::int64_t end = file.writtenEnd / kWriteBehindStep * kWriteBehindStep;
    if (end <= file.handedOut) return;
    file.handedOut = end;
    if (!file.writeOut) {
        try {
            file.writeOut = std::make_shared<WriteOut>(file.handle, file.target);
        } catch (const std::system_error&) {
            file.writeBehind = false;
            return;
        }
    }
    file.writeOut->request(end);
}

// Ends the write-out thread of a file before its descriptor closes; its first error. The file
// to be replaced, if the thread holds it open, goes to `replaced` (or is closed without it).
int stopWriteOut(TemporaryFile& file, Fd* replaced = nullptr) {
    if (!file.writeOut) return 0;
    const int rc = file.writeOut->stop();
    if (replaced) *replaced = file.writeOut->takeReplaced();
    file.writeOut.reset();
    return rc;
}

// A device at the target is written where it is: a rename would replace it.
// Opened non-blocking so that a FIFO without a reader fails instead of waiting.
int openInPlace(TemporaryFile& file) {
    file.handle = ::open(file.target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.handle < 0) return errno;
    file.path = file.target;
    file.inPlace = true;
    const int flags = ::fcntl(file.handle, F_GETFL);
    if (flags >= 0) ::fcntl(file.handle, F_SETFL, flags & ~O_NONBLOCK);
    return 0;
}

// Bytes moved between two progress reports of a file copy.
constexpr size_t kCopyChunk = 8 * 1024 * 1024;

// Errors of copy_file_range that only say the kernel cannot do this pair of files.
bool kernelCopyUnsupported(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF ||
           error == ETXTBSY || error == EPERM;
}

// Whether a clone from the file system of `device` into `folder` was refused as unsupported;
// refused, when true, notes that it just was. Every other file between the two would be
// refused the same way, so it is not asked again.
bool cloneRefused(dev_t device, const std::string& folder, bool refused = false) {
    static std::mutex mutex;
    // Never destroyed: a copy may still run on another thread while the process exits.
    static auto& pairs = *new std::set<std::pair<dev_t, std::string>>;
    std::lock_guard<std::mutex> lock(mutex);
    if (refused) pairs.emplace(device, folder);
    return pairs.count({device, folder}) != 0;
}

// Moves the data of `from` into `to` (both at offset 0): a clone where the file system
// shares blocks (unless tryClone is false), else copy_file_range, else read/write; reports
// after every chunk. cloneUnsupported tells whether the clone was refused for want of
// support. `from` may be non-blocking: it is made blocking before it is read by hand.
int copyDataInChunks(int from, int to, const CopyChunkFinished& chunkFinished, bool tryClone, bool& cloneUnsupported) {
    cloneUnsupported = false;
    if (tryClone) {
        struct stat st;
        if (::ioctl(to, FICLONE, from) != 0) {
            cloneUnsupported = errno == EOPNOTSUPP || errno == EXDEV;
        } else if (::fstat(to, &st) == 0) {
            if (st.st_size > 0 && !chunkFinished(static_cast<std::uint64_t>(st.st_size))) return ECANCELED;
            return 0;
        }
    }
    std::uint64_t done = 0;
    bool kernelCopy = true;
    while (kernelCopy) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyChunk, 0);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!kernelCopyUnsupported(errno)) return errno;
            kernelCopy = false;  // go on from the same offsets by hand
            break;
        }
        done += static_cast<std::uint64_t>(n);
        if (!chunkFinished(done)) return ECANCELED;
    }
    clearNonBlocking(from);
    const size_t bufferSize = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    std::uint64_t sinceReport = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.get(), bufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        if (int rc = writeAll(to, buffer.get(), static_cast<size_t>(n))) return rc;
        done += static_cast<std::uint64_t>(n);
        sinceReport += static_cast<std::uint64_t>(n);
        if (sinceReport >= kCopyChunk) {
            sinceReport = 0;
            if (!chunkFinished(done)) return ECANCELED;
        }
    }
    if (sinceReport > 0 && !chunkFinished(done)) return ECANCELED;
    return 0;
}

// Errors that only say this file system, or this user on it, cannot set a file's mode or times:
// a drive mounted for another owner (exFAT mounted by root, EPERM; a network share whose server
// refuses, EACCES through sshfs), one that stores no modes, a FUSE driver without the operation.
// Carrying them over is then left undone. EROFS is not among them: the file was just written there.
bool cannotCarryAttributes(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EACCES || error == ENOSYS;
}

// Gives the new file open at fd the permission bits of the file it copies or replaces, where the
// file system lets the user: 0, or the error that must fail the write.
int carryMode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 || cannotCarryAttributes(errno) ? 0 : errno; }

// The times a copy gets: the source's modification time, and the access time of its making (the
// source's is not carried over). Both are given: exfat-fuse and bindfs drop a modification time set
// with the access time left as it is (UTIME_OMIT).
struct CopyTimes {
    struct timespec times[2];
    explicit CopyTimes(const struct timespec& modified) : times{{0, UTIME_NOW}, modified} {}
};

// Gives the new file open at fd the modification time of the file it copies, where the file system
// lets the user: 0, or the error that must fail the write. For a file without a name, on the
// kernel's own file systems, which write nothing back over its times later.
int carryModificationTime(int fd, const struct timespec& modified) {
    const CopyTimes copy(modified);
    return ::futimens(fd, copy.times) == 0 || cannotCarryAttributes(errno) ? 0 : errno;
}

// Likewise by the name of the closed new file: its data has reached the driver, which writes none
// back over the time afterwards (a FUSE driver that caches writes gets them at the close, and
// stamps the file anew then). A link at the name is not followed.
int carryModificationTime(const std::string& path, const struct timespec& modified) {
    const CopyTimes copy(modified);
    return ::utimensat(AT_FDCWD, path.c_str(), copy.times, AT_SYMLINK_NOFOLLOW) == 0 || cannotCarryAttributes(errno)
               ? 0
               : errno;
}

// Closes a temporary file that was just written (rc: how the writing went); a copy's is then given
// its source's modification time, `modified`, by name (see carryModificationTime). Removes it on
// failure.
int closeTemporary(Fd& fd, int rc, const std::string& tempPath, const struct timespec* modified = nullptr) {
    const int closeRc = fd.close();
    if (rc == 0) rc = closeRc;
    if (rc == 0 && modified) rc = carryModificationTime(tempPath, *modified);
    if (rc != 0) {
        ::unlink(tempPath.c_str());
        untrackTemporary(tempPath);
    }
    return rc;
}

// Whether `to` may be replaced by a copy of the open source: a missing entry, a file
// or a link may; the source itself (links followed), a folder or a device may not.
// missing tells whether nothing was there.
int checkCopyTarget(const std::string& to, const struct stat& source, bool& missing) {
    struct stat entry;
    missing = false;
    if (::lstat(to.c_str(), &entry) != 0) {
        missing = errno == ENOENT;
        return missing ? 0 : errno;
    }
    if (S_ISDIR(entry.st_mode)) return EISDIR;
    if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) return EINVAL;
    struct stat target;
    if (::stat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino)
        return EINVAL;
    return 0;
}

// A file whose mode grants its owner neither reading nor writing (a copy of a file the user reads
// as "other") cannot be opened again for the flush before the results report it, and sshfs and
// bindfs keep such a mode: it is flushed here, through the descriptor that wrote it. 0, or the
// flush's error.
int flushWhereUnreadable(int fd, mode_t mode) { return (mode & (S_IRUSR | S_IWUSR)) == 0 ? flushed(::fsync(fd)) : 0; }

// Moves the source's data into the new file of a copy and gives it the source's permission bits
// (set-id bits are not carried over), where the file system lets the user. Its modification time
// is the caller's to carry over.
int fillCopy(int source, int target, const struct stat& st, const std::string& folder,
             const CopyChunkFinished& chunkFinished) {
    bool cloneUnsupported = false;
    int rc = copyDataInChunks(source, target, chunkFinished, !cloneRefused(st.st_dev, folder), cloneUnsupported);
    if (cloneUnsupported) cloneRefused(st.st_dev, folder, true);
    const mode_t mode = st.st_mode & 0777;
    if (rc == 0 && !createdWithExactMode(folder, mode)) rc = carryMode(target, mode);
    if (rc == 0) rc = flushWhereUnreadable(target, mode);
    return rc;
}

// What the process learnt of copies through unnamed files: the folders whose file system makes
// none, whether open descriptors have names (/proc mounted) and whether the kernel links a file
// by its descriptor alone; and the tests' hooks.
struct UnnamedCopies {
    std::mutex mutex;
    std::set<std::string> refusingFolders;
    int descriptorsNamed = -1;             // -1: not asked yet
    std::atomic<int> descriptorLinks{-1};  // -1: not tried yet
    UnnamedCopyHooks hooks;
};

UnnamedCopies& unnamedCopies() {
    // Never destroyed: a copy may still run on another thread while the process exits.
    static auto& state = *new UnnamedCopies;
    return state;
}

// Links the open unnamed file at `path` (EEXIST when something is there): by its descriptor
// alone where the kernel allows it (Linux 6.10 and later, or a privileged user), else by its
// name under the descriptor folder.
int linkOpenFile(int fd, const std::string& path, const UnnamedCopyHooks& hooks) {
    std::atomic<int>& descriptorLinks = unnamedCopies().descriptorLinks;
    if (hooks.linkByDescriptor && descriptorLinks.load(std::memory_order_relaxed) != 0) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
            descriptorLinks.store(1, std::memory_order_relaxed);
            return 0;
        }
        // ENOENT is also a kernel's refusal: the name under the descriptor folder tells.
        if (errno != ENOENT || descriptorLinks.load(std::memory_order_relaxed) == 1) return errno;
    }
    char number[16];
    const std::string name =
        hooks.descriptorFolder + "/" + std::string(number, std::to_chars(number, number + sizeof number, fd).ptr);
    if (::linkat(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    if (hooks.linkByDescriptor) descriptorLinks.store(0, std::memory_order_relaxed);
    return 0;
}

// The answer of copyThroughUnnamedFile when it made nothing: the copy goes through a named
// temporary file instead.
constexpr int kNeedsNamedFile = -1;

// The entry at `to` was made after the caller saw the target missing: it gets the checks of an
// existing target, then the complete file takes its place through a temporary name and a rename,
// without copying it again.
int replaceWithUnnamedFile(Fd& target, const struct stat& source, const std::string& to,
                           const UnnamedCopyHooks& hooks) {
    bool missing = false;
    if (int rc = checkCopyTarget(to, source, missing)) return rc;
    // As the caller's look would have refused it: a file the user may not write into.
    if (!missing && ::faccessat(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) return errno;
    std::string tempPath;
    if (int rc = createUniqueEntry(
            to, tempPath, [&](const std::string& path) { return linkOpenFile(target.get(), path, hooks); },
            [&] { return target.get(); }, [] {}))
        return rc;
    int rc = target.close();
    if (rc == 0 && ::rename(tempPath.c_str(), to.c_str()) != 0) rc = errno;
    if (rc != 0) ::unlink(tempPath.c_str());
    untrackTemporary(tempPath);
    return rc;
}

// Copies the open source to `to`, which the caller found missing, through a file that gets no
// name until it is complete and is then linked there: a name that appeared meanwhile is never
// replaced unseen (see replaceWithUnnamedFile), and a killed run leaves nothing behind.
// kNeedsNamedFile, having made nothing, where the file system or the process cannot do it.
int copyThroughUnnamedFile(int source, const struct stat& st, const std::string& to, const std::string& folder,
                           const CopyChunkFinished& chunkFinished) {
    UnnamedCopies& state = unnamedCopies();
    UnnamedCopyHooks hooks;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        hooks = state.hooks;
        // Without /proc a file may not be nameable at all once written: none is made.
        if (state.descriptorsNamed < 0) state.descriptorsNamed = ::access(hooks.descriptorFolder.c_str(), X_OK) == 0;
        if (!state.descriptorsNamed || state.refusingFolders.count(folder)) return kNeedsNamedFile;
    }
    const int refused = hooks.refuseOpen ? hooks.refuseOpen(folder) : 0;
    Fd target(refused ? -1 : ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, st.st_mode & 0777));
    if (target.get() < 0) {
        const int rc = refused ? refused : errno;
        // A file system without unnamed files refuses them alike for every file of the folder.
        // Other errors are met and reported by the named file as they always were.
        if (rc == EOPNOTSUPP || rc == EISDIR || rc == EINVAL) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.refusingFolders.insert(folder);
        }
        return kNeedsNamedFile;
    }
    // As a named temporary would: the folder's leftovers of killed runs go.
    removeStaleTemporaries(folder);
    if (int rc = fillCopy(source, target.get(), st, folder, chunkFinished)) return rc;
    if (int rc = carryModificationTime(target.get(), st.st_mtim)) return rc;
    if (hooks.beforeNaming) hooks.beforeNaming(to);
    if (const int rc = linkOpenFile(target.get(), to, hooks))
        return rc == EEXIST ? replaceWithUnnamedFile(target, st, to, hooks) : rc;
    // The file is complete and named; a close fails only where unnamed files do not exist (a
    // delayed write error of a network file system), and is reported.
    return target.close();
}

bool startProcess(const std::vector<std::string>& args, pid_t& pid) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program ignores the signals of failed writes; what it starts gets the usual behaviour.
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return false;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const bool started = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ) == 0;
    ::posix_spawnattr_destroy(&attributes);
    return started;
}

int waitProcess(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileUri(std::string path) {
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 0xF];
        }
    }
    return uri;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs; lines look like
// XDG_DOCUMENTS_DIR="$HOME/Documents".
bool documentsFromUserDirs(const std::string& home, std::string& out) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string file = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    // Read like any input: a FIFO or a device put there must not hang the program.
    std::string text;
    InputFile input;
    if (input.open(file) != 0 || input.readAll(kNoSizeLimit, text) != 0) return false;
    std::istringstream in(text);
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        const size_t end = line.rfind('"');
        if (end == std::string::npos || end < key.size()) return false;
        std::string value = line.substr(key.size(), end - key.size());
        if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
        if (value.empty() || value[0] != '/') return false;
        out = value;
        return true;
    }
    return false;
}

class PosixFileSystem final : public FileSystem {
public:
    bool exists(const std::string& path) override { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

    int mayWrite(const std::string& path) override {
        if (path.empty()) return ENOENT;
        // The effective user, as an open for writing would check it.
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    }

    int resolvedPath(const std::string& path, std::string& out) override {
        if (path.empty()) return ENOENT;
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) return errno;
        out = resolved;
        std::free(resolved);
        return 0;
    }

    int linkText(const std::string& path, std::string& out) override {
        std::string text(256, '\0');
        for (;;) {
            const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
            if (length < 0) return errno;
            if (static_cast<size_t>(length) < text.size()) {
                text.resize(static_cast<size_t>(length));
                out = std::move(text);
                return 0;
            }
            text.resize(text.size() * 2);
        }
    }

    int info(const std::string& path, bool followLinks, FileInfo& out) override {
        struct stat st;
        const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        if (rc != 0) return errno;
        out.kind = kindOf(st.st_mode);
        out.size = static_cast<std::int64_t>(st.st_size);
        out.device = static_cast<std::uint64_t>(st.st_dev);
        out.inode = static_cast<std::uint64_t>(st.st_ino);
        out.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        out.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        return 0;
    }

    int listFolder(const std::string& folder, bool followLink, std::vector<std::string>& names) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
        if (fd < 0) return errno;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            const int rc = errno;
            ::close(fd);
            return rc;
        }
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
            errno = 0;
        }
        const int rc = errno;
        ::closedir(dir);
        return rc;
    }

    int makeFolder(const std::string& path, bool privateAccess) override {
        return ::mkdir(path.c_str(), privateAccess ? 0700 : 0777) == 0 ? 0 : errno;
    }

    int makeFolders(const std::string& path, bool privateAccess) override {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (errno != ENOENT && errno != ENOTDIR) return errno;
        // The parent first: the path without its last part and the separators before it.
        const size_t slash = path.find_last_of('/');
        const size_t parentEnd = slash == std::string::npos ? slash : path.find_last_not_of('/', slash);
        if (parentEnd != std::string::npos) {
            if (int rc = makeFolders(path.substr(0, parentEnd + 1), privateAccess)) return rc;
        }
        if (::mkdir(path.c_str(), privateAccess ? 0700 : 0777) == 0) return 0;
        const int rc = errno;
        // Made by someone else in the meantime, or a "." or ".." part already there.
        return rc == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : rc;
    }

    int makeTrackedFolder(const std::string& path) override { return platform::makeTrackedFolder(path); }

    int removeFolder(const std::string& path) override { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

    int removeFile(const std::string& path) override {
        Fd held = openLargeFileToRemove(path);
        // Still held while it goes: no other run's sweep removes it in between.
        const int rc = ::unlink(path.c_str()) == 0 ? 0 : errno;
        untrackTemporary(path);
        if (rc == 0) replacedFiles().release(held.release());
        return rc;
    }

    int rename(const std::string& from, const std::string& to) override {
        const int rc = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (rc == 0) untrackTemporary(from);
        return rc;
    }

    int renameIfFree(const std::string& from, const std::string& to) override {
        // A link and an unlink, where the file system cannot rename without replacing, are one step
        // for a termination signal, whose clean-up may move the file back.
        TerminationStep step;
        if (!step.mayBegin()) return ECANCELED;
        return renameWithoutReplacing(from.c_str(), to.c_str());
    }

    int createNewFile(const std::string& path, const std::string& bytes) override {
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.get() < 0) return errno;
        int rc = writeAll(fd.get(), bytes.data(), bytes.size());
        const int closeRc = fd.close();
        if (rc == 0) rc = closeRc;
        if (rc != 0) ::unlink(path.c_str());
        return rc;
    }

    int createTemporary(const std::string& target, TemporaryFile& file) override {
        file = TemporaryFile();
        file.target = target;
        struct stat st;
        const bool exists = ::lstat(target.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) return EISDIR;
        if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return openInPlace(file);
        // A link at the target is replaced, never written through; a regular
        // file passes on its permission bits (set-id bits are not carried over).
        const mode_t mode = exists && S_ISREG(st.st_mode) ? (st.st_mode & 0777) : 0666;
        if (int rc = createUniqueFile(target, mode, file.handle, file.path)) return rc;
        const int rc = exists && S_ISREG(st.st_mode) ? carryMode(file.handle, mode) : 0;
        if (rc != 0) abandonTemporary(file);
        return rc;
    }

    int appendTemporary(TemporaryFile& file, const char* data, size_t size) override {
        if (file.handle < 0) return EBADF;
        const int rc = writeAll(file.handle, data, size);
        if (rc != 0) return rc;
        file.position += static_cast<std::int64_t>(size);
        file.writtenEnd = std::max(file.writtenEnd, file.position);
        file.flushed = false;
        if (file.writeBehind && !file.inPlace) writeBehind(file);
        return 0;
    }

    int seekTemporary(TemporaryFile& file, std::int64_t offset, int whence, std::int64_t& position) override {
        if (file.handle < 0) return EBADF;
        const off_t reached = ::lseek(file.handle, static_cast<off_t>(offset), whence);
        if (reached < 0) return errno;
        position = static_cast<std::int64_t>(reached);
        file.position = position;
        return 0;
    }

    int flushTemporary(TemporaryFile& file) override {
        if (file.handle < 0) return EBADF;
        if (file.inPlace || file.flushed) return 0;
        // The write-out thread ends its last step beside the flush of everything here; once
        // joined, it keeps the file to be replaced for the commit.
        if (file.writeOut) file.writeOut->finish();
        int rc = flushForCommit(file.handle);
        const int handedOut = file.writeOut ? file.writeOut->stop() : 0;
        if (rc == 0) rc = handedOut;
        file.flushed = rc == 0;
        return rc;
    }

    void startFlushTemporary(TemporaryFile& file) override {
        if (file.handle < 0 || file.inPlace || file.flushed) return;
        // From the start to the end of the file (a length of 0), whatever was written where.
        (void)::sync_file_range(file.handle, 0, 0, SYNC_FILE_RANGE_WRITE);
    }

    int commitTemporary(TemporaryFile& file) override {
        if (file.handle < 0) return EBADF;
        int rc = flushTemporary(file);
        Fd replaced(-1);
        const int handedOut = stopWriteOut(file, &replaced);
        if (rc == 0) rc = handedOut;
        Fd fd(file.handle);
        file.handle = -1;
        if (file.inPlace) return fd.close();
        rc = closeTemporary(fd, rc, file.path);
        // A small file's target is held here (a large one's by its write-out thread): freeing
        // even a few blocks waits for the device where the file system discards them. A commit
        // that may replace nothing holds nothing.
        const bool mayReplace = !file.replacesOnlyKnown || file.replaceable;
        if (rc == 0 && mayReplace && replaced.get() < 0) replaced = openReplacedFile(file.target);
        if (rc == 0) rc = renameTemporary(file.path, [&] { return renameOverTarget(file); });
        if (rc != 0) {
            ::unlink(file.path.c_str());
        } else if (file.replacesOnlyKnown) {
            file.committed = holdCommitted(file.target);
        }
        untrackTemporary(file.path);
        // The new name survives a power cut too. The file is in place whatever this flush says: a
        // failure here is met again by the next flush of the folder.
        if (rc == 0) (void)flushEntry(folderOf(file.target).c_str(), O_DIRECTORY);
        // Replaced: its last close frees it. Not replaced: closing it changes nothing.
        if (rc == 0) replacedFiles().release(replaced.release());
        return rc;
    }

    int restrictTemporaryToOwner(TemporaryFile& file) override {
        if (file.handle < 0) return EBADF;
        if (file.inPlace) return 0;  // a device keeps its own mode
        return ::fchmod(file.handle, 0600) == 0 ? 0 : errno;
    }

    void abandonTemporary(TemporaryFile& file) override {
        stopWriteOut(file);
        if (file.handle < 0) return;
        ::close(file.handle);
        file.handle = -1;
        if (!file.inPlace) {
            ::unlink(file.path.c_str());
            untrackTemporary(file.path);
        }
    }

    int makeUnnamedFile(const std::string& folder) override {
        const int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        // As for an unnamed copy: a kernel without the flag opens the folder to write (EISDIR).
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? EOPNOTSUPP : errno;
    }

    int makeTemporaryFolder(const std::string& beside, std::string& path) override {
        Fd folder(-1);
        return createUniqueEntry(
            beside, path,
            [&](const std::string& made) {
                if (::mkdir(made.c_str(), 0700) != 0) return errno;
                folder = Fd(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                const int rc = folder.get() < 0 ? errno : markWorkingFolder(folder.get());
                if (rc == 0) return 0;
                folder = Fd(-1);
                // Gone already: another run's sweep took the new folder, empty, for a leftover.
                if (rc == ENOENT) return EEXIST;
                (void)::rmdir(made.c_str());
                return rc;
            },
            [&] { return folder.get(); }, [&] { folder = Fd(-1); }, kFolderTracking);
    }

    int removeTemporaryFolder(const std::string& path) override {
        // Removed while its lock is held, so that no other run's sweep takes it meanwhile.
        const int rc = removeFolderTree(path);
        untrackTemporaryFolder(path);
        return rc;
    }

    int placeNewFile(const std::string& from, const std::string& to, PlacedGuard& guard) override {
        guard = 0;
        // Held without opening its data: FUSE would keep a file open through the move as a hidden
        // name in the working folder, which could not be removed then.
        Fd held(::open(from.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (held.get() < 0) return errno;
        struct stat st;
        if (::fstat(held.get(), &st) != 0) return errno;
        if (!S_ISREG(st.st_mode)) return EINVAL;
        // The guard keeps a descriptor of its own. A file that cannot be guarded (no descriptor or
        // memory left) is not placed.
        const int copy = ::fcntl(held.get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return errno;
        return placeGuardedFile(from, to, copy, guard);
    }

    int copyToTemporary(const std::string& from, const std::string& beside, std::string& tempPath) override {
        int rawSource = -1;
        struct stat st;
        if (int rc = openRegularInput(from, rawSource, st)) return rc;
        Fd source(rawSource);
        int rawTarget = -1;
        if (int rc = createUniqueFile(beside, st.st_mode & 0777, rawTarget, tempPath)) return rc;
        Fd target(rawTarget);
        int rc = copyData(source.get(), target.get());
        // The new file got the source's permission bits less umask; give them exactly
        // (set-id bits are not carried over).
        if (rc == 0) rc = carryMode(target.get(), st.st_mode & 0777);
        if (rc == 0) rc = flushForCommit(target.get());
        // Dated once closed, as copyFileWithProgress dates its copies.
        return closeTemporary(target, rc, tempPath, &st.st_mtim);
    }

    int copyInto(const std::string& from, const std::string& to) override {
        int rawSource = -1;
        struct stat st;
        if (int rc = openRegularInput(from, rawSource, st)) return rc;
        Fd source(rawSource);
        Fd target(::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (target.get() < 0) return errno;
        const int rc = copyData(source.get(), target.get());
        const int closeRc = target.close();
        return rc != 0 ? rc : closeRc;
    }

    int readFile(const std::string& path, std::int64_t maxSize, const InputRules& rules, std::string& out) override {
        InputFile file;
        if (int rc = file.open(path, rules)) return rc;
        return file.readAll(maxSize, out);
    }

    int openInput(const std::string& path, const InputRules& rules, InputFile& file) override {
        return file.open(path, rules);
    }

    int copyFileWithProgress(const std::string& from, const std::string& to, const CopyChunkFinished& chunkFinished,
                             CopyTarget known) override {
        int rawSource = -1;
        struct stat st;
        if (int rc = openRegularInput(from, rawSource, st, false)) return rc;
        Fd source(rawSource);
        bool missing = known == CopyTarget::SeenMissing;
        if (!missing) {
            if (int rc = checkCopyTarget(to, st, missing)) return rc;
        }
        const std::string folder = folderOf(to);
        if (missing) {
            if (const int rc = copyThroughUnnamedFile(source.get(), st, to, folder, chunkFinished);
                rc != kNeedsNamedFile)
                return rc;
        }

        // No fsync per file: a copy is as safe as cp makes it, and the rename
        // still never shows a half-written file under the target's name.
        int rawTarget = -1;
        std::string tempPath;
        // Set-id bits are not carried over.
        if (int rc = createUniqueFile(to, st.st_mode & 0777, rawTarget, tempPath)) return rc;
        Fd target(rawTarget);
        int rc = fillCopy(source.get(), target.get(), st, folder, chunkFinished);
        // Dated once closed: a FUSE driver may get cached data at the close, and stamp the file anew.
        rc = closeTemporary(target, rc, tempPath, &st.st_mtim);
        if (rc == 0 && ::rename(tempPath.c_str(), to.c_str()) != 0) {
            rc = errno;
            ::unlink(tempPath.c_str());
        }
        untrackTemporary(tempPath);
        return rc;
    }

    int flushToDevice(const std::vector<std::string>& paths) override { return flushPathsToDevice(paths); }

    int documentsFolder(std::string& out) override {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return ENOENT;
        if (!documentsFromUserDirs(home, out)) out = std::string(home) + "/Documents";
        return 0;
    }

    bool revealItem(const std::string& item, const std::string& folder) override {
        pid_t pid = 0;
        if (!item.empty() &&
            startProcess({"dbus-send", "--session", "--print-reply", "--reply-timeout=3000",
                          "--dest=org.freedesktop.FileManager1", "--type=method_call", "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1.ShowItems", "array:string:" + fileUri(item), "string:"},
                         pid) &&
            waitProcess(pid) == 0) {
            return true;
        }
        if (!startProcess({"xdg-open", folder}, pid)) return false;
        // The opener may stay until its window closes: reap it in the background.
        std::thread([pid] { waitProcess(pid); }).detach();
        return true;
    }
};

std::atomic<FileSystem*> g_installed{nullptr};

}  // namespace

HeldEntry::~HeldEntry() {
    if (m_handle >= 0) ::close(m_handle);
}

HeldEntry::HeldEntry(HeldEntry&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

HeldEntry& HeldEntry::operator=(HeldEntry&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0) ::close(m_handle);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

int HeldEntry::hold(const std::string& path) {
    *this = HeldEntry();
    const int handle = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return errno;
    m_handle = handle;
    return 0;
}

std::optional<EntryIdentity> HeldEntry::identity() const {
    struct stat st;
    if (m_handle < 0 || ::fstat(m_handle, &st) != 0) return std::nullopt;
    return EntryIdentity{st.st_dev, st.st_ino};
}

bool HeldEntry::isAt(const std::string& path) const {
    struct stat st;
    const std::optional<EntryIdentity> held = identity();
    return held && ::lstat(path.c_str(), &st) == 0 && *held == EntryIdentity{st.st_dev, st.st_ino};
}

FileSystem& realFileSystem() {
    static PosixFileSystem fs;
    return fs;
}

FileSystem& fileSystem() {
    FileSystem* fs = g_installed.load();
    return fs ? *fs : realFileSystem();
}

TemporaryNamer setTemporaryNamer(TemporaryNamer namer) { return g_namer.exchange(namer); }

WriteOutSync setWriteOutSync(WriteOutSync sync) { return g_writeOutSync.exchange(sync); }

void setUnnamedCopyHooks(UnnamedCopyHooks hooks) {
    UnnamedCopies& state = unnamedCopies();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.hooks = std::move(hooks);
    state.refusingFolders.clear();
    state.descriptorsNamed = -1;
    state.descriptorLinks = -1;
}

void waitForReplacedFiles() { replacedFiles().waitUntilClosed(); }

FileSystem* setFileSystem(FileSystem* fs) {
    FileSystem* previous = g_installed.exchange(fs);
    return previous ? previous : &realFileSystem();
}

std::string errorText(int error) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace platform
