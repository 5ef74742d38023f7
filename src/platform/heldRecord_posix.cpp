#include "platform/heldRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/renameWithoutReplacing_posix.h"
#include "platform/uniqueTag_posix.h"

namespace platform {
namespace {

constexpr const char* kRecordSuffix = ".record";
constexpr int kAttempts = 100;

bool isRecordName(const std::string& name) {
    const std::size_t suffix = std::char_traits<char>::length(kRecordSuffix);
    return name.size() > suffix && name[0] != '.' && name.compare(name.size() - suffix, suffix, kRecordSuffix) == 0;
}

// The part after "." of a record being written (see HeldRecord::create): a unique tag, or
// "<pid>-<counter>" as earlier versions named it.
bool isWritingName(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return false;
    name.remove_prefix(1);
    if (uniqueTagLength(name) == name.size()) return true;
    const std::size_t dash = name.find('-');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dash != std::string_view::npos && digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The folder, opened for listing and never through a link, when it is one of this user's own: its
// descriptor, or -1 with errno set (see checkRecordFolder).
int openRecordFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    const int error = ::fstat(fd, &status) != 0 ? errno : status.st_uid != ::geteuid() ? EPERM : 0;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
}

// The regular file's whole text, read through the open descriptor.
bool readAll(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > (1 << 20)) return false;  // no record is that large
    }
}

// The text of the record at path that another process holds, read without taking it: records
// are complete before they appear under their names, and never written again.
void readHeldRecord(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) (void)readAll(fd, text);
    ::close(fd);
}

// Makes a new file "<folder>/.<unique tag>" (see writeUniqueTag) and holds it: its descriptor, or
// -1 with errno set. A file that another run's visit locked before this one could (taking it for
// a dead run's) is left to that run, which removes it, and another name is made.
int makeHeldFile(const std::string& folder, FileLock& lock, std::string& name) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char tag[kUniqueTagSize];
        name.assign(tag, writeUniqueTag(tag));
        const std::string path = folder + "/." + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return -1;
        const int locked = lock.tryLockOpenFile(fd, path);
        if (locked == 0) return fd;
        ::close(fd);
        if (locked != EWOULDBLOCK && locked != ENOENT) {
            ::unlink(path.c_str());
            errno = locked;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

HeldRecord::~HeldRecord() = default;

int HeldRecord::create(const std::string& folder, const std::string& text) {
    remove();
    if (const int refused = checkRecordFolder(folder); refused != 0) return refused;
    // Written and held under a name that no reader takes for a record, then put in place without
    // replacing anything: a record is complete and held from the moment it can be seen, and never
    // takes the place of another run's (one of another PID namespace may have this process's id).
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name;
        const int fd = makeHeldFile(folder, m_lock, name);
        if (fd < 0) return errno;
        const std::string writing = folder + "/." + name;
        const std::string record = folder + "/" + name + kRecordSuffix;
        int rc = 0;
        if (!writeAll(fd, text) || ::fsync(fd) != 0)
            rc = errno != 0 ? errno : EIO;
        else
            rc = renameWithoutReplacing(writing.c_str(), record.c_str());
        ::close(fd);  // the lock stays with m_lock
        if (rc == 0) {
            syncFolder(folder);
            m_path = record;
            return 0;
        }
        ::unlink(writing.c_str());
        m_lock.release();
        if (rc != EEXIST) return rc;
    }
    return EEXIST;
}

void HeldRecord::remove() {
    if (!m_lock.held()) return;
    ::unlink(m_path.c_str());
    m_lock.release();
    m_path.clear();
}

int checkRecordFolder(const std::string& folder) {
    const int fd = openRecordFolder(folder);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

void visitRecords(const std::string& folder, RecordsVisited which,
                  const std::function<bool(const std::string& text)>& visit) {
    std::vector<std::string> names;
    const int fd = openRecordFolder(folder);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir))
        if (isRecordName(entry->d_name) || (which == RecordsVisited::Abandoned && isWritingName(entry->d_name)))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        // Held: its process still runs, or another reader has it. Another reader may have just
        // removed it too.
        FileLock abandoned;
        const int locked = abandoned.tryLockExisting(path);
        std::string text;
        if (locked == EWOULDBLOCK && which == RecordsVisited::Every) {
            readHeldRecord(path, text);
            (void)visit(text);  // removed by whoever holds it, or by a later visit
            continue;
        }
        if (locked != 0) continue;
        if (isWritingName(name)) {
            ::unlink(path.c_str());
            continue;
        }
        // A text that cannot be read whole goes to visit as it is: visit drops what it cannot use.
        (void)readAll(abandoned.handle(), text);
        if (visit(text)) ::unlink(path.c_str());
    }
}

}  // namespace platform
