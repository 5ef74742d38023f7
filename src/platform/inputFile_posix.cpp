/*
 * Opens only regular files and reads them through one descriptor. The open never blocks on a FIFO,
 * and every check runs on the opened descriptor. InputFile keeps that descriptor with the type,
 * size and times taken at open; read retries interrupted calls, and readFull and readAll loop over
 * it. InputFileBuffer streams over an InputFile. It counts how far the file has been read so that
 * seeks and tells can subtract what still waits in its buffer. openStdioInput opens through the
 * installed file system and passes the descriptor to a stdio stream.
 */
#include "platform/inputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

#include "platform/regularInput_posix.h"

namespace platform {

void clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int openRegularInput(const std::string& path, int& fd, struct stat& st, bool blocking, const InputRules& rules) {
    // O_NONBLOCK lets a FIFO with no writer return at once instead of hanging the open; with
    // followLinks false, O_NOFOLLOW makes a link at the path fail with ELOOP.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (rules.followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno;
    int rc = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (rc == 0 && !S_ISREG(st.st_mode)) rc = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (rc == 0 && rules.ownedByUser && st.st_uid != ::geteuid()) rc = EPERM;
    // Only a file that passed every check gets its blocking reads back.
    if (rc == 0 && blocking) clearNonBlocking(fd);
    if (rc != 0) {
        ::close(fd);
        fd = -1;
    }
    return rc;
}

InputFile::~InputFile() { close(); }

int InputFile::open(const std::string& path, const InputRules& rules) {
    // Any file open before is dropped first, so a failed open leaves this InputFile closed.
    close();
    struct stat st;
    int fd = -1;
    if (int rc = openRegularInput(path, fd, st, true, rules)) return rc;
    m_fd = fd;
    m_info.kind = FileKind::File;
    m_info.size = static_cast<std::int64_t>(st.st_size);
    m_info.device = static_cast<std::uint64_t>(st.st_dev);
    m_info.inode = static_cast<std::uint64_t>(st.st_ino);
    m_info.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    m_info.modifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The hook runs after m_info was filled, so a test that changes the file here leaves the
    // recorded size as it was at open.
    if (const auto& hook = openedHook()) hook(path);
    return 0;
}

std::function<void(const std::string& path)>& InputFile::openedHook() {
    static std::function<void(const std::string& path)> hook;
    return hook;
}

int InputFile::read(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (m_fd < 0) return EBADF;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int InputFile::readFull(char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        std::size_t part = 0;
        if (int rc = read(buffer + got, size - got, part)) return rc;
        // A read of 0 bytes is the end: got stays below size and the result is still 0.
        if (part == 0) break;
        got += part;
    }
    return 0;
}

int InputFile::readAll(std::int64_t maxSize, std::string& out) {
    if (m_fd < 0) return EBADF;
    // The size taken at open rejects a file known too large before anything is read; a /proc file
    // reports 0 and passes, leaving the limit to the loop.
    if (m_info.size > maxSize) return EFBIG;
    // What lies after the read position, so that a tail read after seekTo reserves the tail only.
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    // A failed lseek gives -1, counted as the start. With size 100 after seekTo(40), 60 bytes are
    // reserved.
    const std::int64_t rest = m_info.size - (position > 0 ? static_cast<std::int64_t>(position) : 0);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(rest > 0 ? rest : 0));
    char buffer[64 * 1024];
    for (;;) {
        std::size_t got = 0;
        if (int rc = read(buffer, sizeof buffer, got)) return rc;
        if (got == 0) break;
        // The file may grow while it is read: the limit holds for what is read.
        if (static_cast<std::int64_t>(bytes.size() + got) > maxSize) return EFBIG;
        bytes.append(buffer, got);
    }
    // The bytes go into out only on success, so every failure leaves out untouched.
    out.swap(bytes);
    return 0;
}

int InputFile::seekTo(std::int64_t offset) {
    if (m_fd < 0) return EBADF;
    return ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int InputFile::releaseToStdio(std::FILE*& out) {
    out = nullptr;
    if (m_fd < 0) return EBADF;
    out = ::fdopen(m_fd, "rb");
    // When fdopen fails, the descriptor stays with this InputFile, which still closes it.
    if (!out) return errno;
    // The stream owns the descriptor now.
    m_fd = -1;
    m_info = FileInfo();
    return 0;
}

void InputFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_info = FileInfo();
}

namespace {

// A read error is not the end of the file: a reader that took it for one would go on with a
// shorter file. Thrown as the standard file buffer throws it, with the same text.
[[noreturn]] void throwReadFailure(const char* step, int error) {
    throw std::ios_base::failure(std::string("basic_filebuf::") + step + " error reading the file",
                                 std::error_code(error, std::generic_category()));
}

}  // namespace

InputFileBuffer::InputFileBuffer(InputFile& file, std::size_t bufferSize) : m_file(file), m_buffer(bufferSize) {
    // The get area starts empty, so the first read calls underflow.
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
}

InputFileBuffer::int_type InputFileBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::size_t got = 0;
    if (int rc = m_file.read(m_buffer.data(), m_buffer.size(), got)) throwReadFailure("underflow", rc);
    if (got == 0) return traits_type::eof();
    // m_filePosition counts every byte taken from the file, including bytes still unread in the
    // buffer.
    m_filePosition += static_cast<std::int64_t>(got);
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize InputFileBuffer::xsgetn(char_type* into, std::streamsize count) {
    std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
    if (done > 0) {
        std::memcpy(into, gptr(), static_cast<std::size_t>(done));
        gbump(static_cast<int>(done));
    }
    const auto rest = static_cast<std::size_t>(count - done);
    if (rest == 0) return done;
    // Short rests go through the base class, which refills the buffer through underflow. Example:
    // with a 64 KiB buffer, 10 bytes buffered and count 100000, 10 bytes are copied and the other
    // 99990 are read straight into the caller's memory.
    if (rest < m_buffer.size()) return done + std::streambuf::xsgetn(into + done, count - done);
    std::size_t got = 0;
    const int rc = m_file.readFull(into + done, rest, got);
    // The position counts a partial read before the throw.
    m_filePosition += static_cast<std::int64_t>(got);
    if (rc != 0) throwReadFailure("xsgetn", rc);
    return done + static_cast<std::streamsize>(got);
}

InputFileBuffer::pos_type InputFileBuffer::seekoff(off_type offset, std::ios_base::seekdir from,
                                                   std::ios_base::openmode which) {
    // With m_filePosition 65536 and 100 buffered bytes unread, the stream stands at 65436.
    const std::int64_t current = m_filePosition - (egptr() - gptr());
    const std::int64_t base = from == std::ios_base::beg   ? 0
                              : from == std::ios_base::cur ? current
                                                           : m_file.info().size;
    // A tell that does not move keeps the buffered bytes instead of seeking and refilling.
    if (from == std::ios_base::cur && offset == 0) return pos_type(off_type(current));
    return seekpos(pos_type(off_type(base + offset)), which);
}

InputFileBuffer::pos_type InputFileBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
    const auto target = static_cast<std::int64_t>(off_type(position));
    if (!(which & std::ios_base::in) || target < 0 || m_file.seekTo(target) != 0) return pos_type(off_type(-1));
    m_filePosition = target;
    // The buffer is dropped so that the next read starts at the new position.
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
    return position;
}

int openStdioInput(const std::string& path, std::FILE*& out) {
    out = nullptr;
    InputFile file;
    if (int rc = fileSystem().openInput(path, InputRules(), file)) return rc;
    // On failure the local InputFile closes the file as it goes out of scope.
    return file.releaseToStdio(out);
}

}  // namespace platform
