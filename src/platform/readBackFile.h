#pragma once
// A work file written by one step and read back by a later one through the same descriptor (the
// rewrite's corrected XML, which is then compressed): what is read is what was written, whatever
// the file's name leads to meanwhile, should another program replace or remove it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

namespace platform {

class ReadBackFile {
public:
    ReadBackFile() = default;
    ~ReadBackFile();
    ReadBackFile(const ReadBackFile&) = delete;
    ReadBackFile& operator=(const ReadBackFile&) = delete;

    // Creates a new file at the path (mode 0666 less the umask), open for writing and reading.
    // Never an existing entry, nor through a symbolic link: EEXIST for anything there. 0 or an
    // errno value.
    int create(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    // Appends the bytes. 0 or an errno value.
    int write(const char* data, std::size_t size);
    // The count of bytes written so far.
    std::int64_t size() const { return m_size; }
    // Up to size bytes of what was written, from offset: got is below size only at the end of
    // what was written. 0 or an errno value; EIO when the file holds fewer bytes than were
    // written into it (another program cut it short).
    int readAt(std::int64_t offset, char* buffer, std::size_t size, std::size_t& got) const;
    void close();

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
};

// The standard stream buffer that writes a ReadBackFile, for writers written against the
// standard streams. After a failed write the stream's writes fail, as with the standard file
// buffer; error() gives the errno value. What it holds goes to the file at each sync (the
// stream's flush) and when it is destroyed. Its memory starts small and doubles each time it
// fills, up to bufferSize: a small project's output takes no more than about its size.
class ReadBackFileBuffer : public std::streambuf {
public:
    explicit ReadBackFileBuffer(ReadBackFile& file, std::size_t bufferSize = std::size_t(1) << 20);
    ~ReadBackFileBuffer() override;
    int error() const { return m_error; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* from, std::streamsize count) override;
    int sync() override;

private:
    // Hands the buffered bytes to the file; false after a failure. grow: the emptied buffer
    // doubles, when below its largest size.
    bool drain(bool grow = false);

    ReadBackFile& m_file;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_bufferSize;  // the buffer's size now
    std::size_t m_largestSize;
    int m_error = 0;
};

}  // namespace platform
