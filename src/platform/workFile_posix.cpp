/*
 * WorkFile opens only a new entry and appends with pwrite at its own running byte count, passing
 * each written run to the copy callback. WorkFileBuffer is a std::streambuf over a WorkFile. It
 * gathers bytes in a heap buffer that starts at up to 4096 bytes and doubles on each refill, up to
 * its largest size, and it sends pieces too big for the buffer straight to the file. After the
 * first failed write, no more bytes reach the file.
 */
#include "platform/workFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

WorkFile::~WorkFile() { close(); }

// An open descriptor is closed first, so calling create again starts a new file with a count of
// zero.
int WorkFile::create(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    m_fd = fd;
    m_size = 0;
    return 0;
}

int WorkFile::write(const char* data, std::size_t size) {
    if (m_fd < 0) return EBADF;
    while (size > 0) {
        // Each write goes at the offset given by the bytes counted so far, not at the descriptor's
        // position. The copy receives only bytes the kernel accepted, one run per pwrite call.
        const ssize_t n = ::pwrite(m_fd, data, size, static_cast<off_t>(m_size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (m_copy) m_copy(std::string_view(data, static_cast<std::size_t>(n)));
        data += n;
        size -= static_cast<std::size_t>(n);
        m_size += n;
    }
    return 0;
}

void WorkFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

namespace {

// The buffer's first size: what the heap gives without a mapping of its own.
constexpr std::size_t kFirstBufferSize = std::size_t(1) << 12;

}  // namespace

// Example: bufferSize 16 gives a 16-byte buffer that never grows. 64 KiB starts at 4096 and
// doubles to 8192, then onward to 65536. A bufferSize of 0 gives a one-byte buffer.
WorkFileBuffer::WorkFileBuffer(WorkFile& file, std::size_t bufferSize)
    : m_file(file),
      m_bufferSize(std::min(bufferSize, kFirstBufferSize)),
      m_largestSize(std::max(bufferSize, std::size_t(1))) {
    if (m_bufferSize == 0) m_bufferSize = 1;
    // Not cleared: each byte is written before it is read.
    m_buffer = std::make_unique_for_overwrite<char[]>(m_bufferSize);
    setp(m_buffer.get(), m_buffer.get() + m_bufferSize);
}

WorkFileBuffer::~WorkFileBuffer() { (void)drain(); }

// Once m_error is set, later drains skip the write, but the put area is still reset, so those
// bytes never reach the file.
bool WorkFileBuffer::drain(bool grow) {
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    if (m_error == 0 && pending > 0) m_error = m_file.write(m_buffer.get(), pending);
    if (grow && m_bufferSize < m_largestSize) {
        m_bufferSize = std::min(2 * m_bufferSize, m_largestSize);
        m_buffer = std::make_unique_for_overwrite<char[]>(m_bufferSize);
    }
    setp(m_buffer.get(), m_buffer.get() + m_bufferSize);
    return m_error == 0;
}

// An eof argument only drains; any other character is stored in the emptied, possibly larger,
// buffer.
WorkFileBuffer::int_type WorkFileBuffer::overflow(int_type c) {
    if (!drain(true)) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

// Example: a 16-byte buffer holding 5 bytes is given 40. The 5 bytes are written first, and
// because 40 >= 16 the 40 bytes go straight to the file.
std::streamsize WorkFileBuffer::xsputn(const char_type* from, std::streamsize count) {
    if (m_error != 0) return 0;
    const auto bytes = static_cast<std::size_t>(count);
    if (bytes <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), from, bytes);
        pbump(static_cast<int>(count));
        return count;
    }
    // Larger than the room left: what is buffered goes first, then a large piece goes straight
    // to the file and a small one into the emptied buffer.
    if (!drain(true)) return 0;
    // m_bufferSize here is the size after any growth in drain.
    if (bytes >= m_bufferSize) {
        m_error = m_file.write(from, bytes);
        return m_error == 0 ? count : 0;
    }
    std::memcpy(pptr(), from, bytes);
    pbump(static_cast<int>(count));
    return count;
}

int WorkFileBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace platform
