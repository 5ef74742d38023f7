#include "platform/heldRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

constexpr const char* kRecordSuffix = ".record";

bool isRecordName(const std::string& name) {
    const std::size_t suffix = std::char_traits<char>::length(kRecordSuffix);
    return name.size() > suffix && name[0] != '.' && name.compare(name.size() - suffix, suffix, kRecordSuffix) == 0;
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

}  // namespace

HeldRecord::~HeldRecord() {
    if (m_fd >= 0) ::close(m_fd);
}

int HeldRecord::create(const std::string& folder, const std::string& text) {
    remove();
    static std::atomic<unsigned> counter{0};
    const std::string name = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    const std::string stem = folder + "/" + name;
    // Written and locked under a name that no reader takes for a record, then renamed: a record
    // is complete and held from the moment it can be seen.
    const std::string writing = folder + "/." + name;
    const int fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int rc = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0 ||
        ::rename(writing.c_str(), (stem + kRecordSuffix).c_str()) != 0)
        rc = errno != 0 ? errno : EIO;
    if (rc != 0) {
        ::unlink(writing.c_str());
        ::close(fd);
        return rc;
    }
    syncFolder(folder);
    m_fd = fd;
    m_path = stem + kRecordSuffix;
    return 0;
}

void HeldRecord::remove() {
    if (m_fd < 0) return;
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

void visitAbandonedRecords(const std::string& folder, const std::function<bool(const std::string& text)>& visit) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (isRecordName(entry->d_name)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        std::string text;
        // Held: its process still runs. Another reader may have just removed it too.
        const bool abandoned = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        struct stat now {};
        const bool stillThere =
            abandoned && ::lstat(path.c_str(), &now) == 0 && now.st_ino == info.st_ino && now.st_dev == info.st_dev;
        if (stillThere) {
            // A text that cannot be read whole goes to visit as it is: visit drops what it cannot use.
            (void)readAll(fd, text);
            if (visit(text)) ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

}  // namespace platform
