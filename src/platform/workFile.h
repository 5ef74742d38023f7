#pragma once
// A work file written by one step of a run and used by the run itself (the rewrite's corrected
// XML, which is compressed as it is written): made anew, never through a link, and written
// through the run's own descriptor, each write also handed to a copy of the run's own, so that
// what the run uses is what it wrote, whatever the file's name leads to meanwhile, should another
// program replace, cut or remove it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace platform {

class WorkFile {
public:
    WorkFile() = default;
    ~WorkFile();
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    // Creates a new file at the path (mode 0666 less the umask), open for writing. Never an
    // existing entry, nor through a symbolic link: EEXIST for anything there. 0 or an errno value.
    int create(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    // Every run of bytes written from now on is also handed to `copy`, in order, once it is in
    // the file.
    void copyWritesTo(std::function<void(std::string_view)> copy) { m_copy = std::move(copy); }
    // Appends the bytes. 0 or an errno value.
    int write(const char* data, std::size_t size);
    // The count of bytes written so far.
    std::int64_t size() const { return m_size; }
    void close();

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
    std::function<void(std::string_view)> m_copy;
};

// The standard stream buffer that writes a WorkFile, for writers written against the
// standard streams. After a failed write the stream's writes fail, as with the standard file
// buffer; error() gives the errno value. What it holds goes to the file at each sync (the
// stream's flush) and when it is destroyed. Its memory starts small and doubles each time it
// fills, up to bufferSize: a small project's output takes no more than about its size.
class WorkFileBuffer : public std::streambuf {
public:
    explicit WorkFileBuffer(WorkFile& file, std::size_t bufferSize = std::size_t(1) << 20);
    ~WorkFileBuffer() override;
    int error() const { return m_error; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* from, std::streamsize count) override;
    int sync() override;

private:
    // Hands the buffered bytes to the file; false after a failure. grow: the emptied buffer
    // doubles, when below its largest size.
    bool drain(bool grow = false);

    WorkFile& m_file;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_bufferSize;  // the buffer's size now
    std::size_t m_largestSize;
    int m_error = 0;
};

}  // namespace platform
