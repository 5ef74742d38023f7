#pragma once
// Reading a file: only a regular file is opened, so that a FIFO, a device or a folder is refused
// at once instead of blocking or failing halfway. InputFile is the streaming form; the whole-file
// form (FileSystem::readFile) and the stdio form are made on it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace platform {

// For readAll: no limit, for files whose size says nothing (those under /proc report 0).
inline constexpr std::int64_t kNoSizeLimit = INT64_MAX;

// What an input must be besides a regular file.
struct InputRules {
    bool followLinks = true;   // false: a symbolic link at the path is refused (ELOOP)
    bool ownedByUser = false;  // true: a file that another user owns is refused (EPERM)
};
// For files found by walking a folder: a link there is skipped, never followed.
inline constexpr InputRules kNoLinks{false, false};

// An open regular file, read in order or from a position: the streaming form of every input.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // 0 when the path is open; EISDIR for a folder, EINVAL for another entry that is not a
    // regular file, ELOOP and EPERM for what the rules refuse, else the errno value of the
    // failure. The type is checked on the opened descriptor, so a swapped entry cannot slip
    // through.
    int open(const std::string& path, const InputRules& rules = InputRules());
    int open(const std::string& path, bool followLinks) { return open(path, InputRules{followLinks, false}); }
    bool isOpen() const { return m_fd >= 0; }
    // Type, size and times of the opened file, read when it was opened.
    const FileInfo& info() const { return m_info; }
    // Up to size bytes into buffer; got is 0 at the end of the file. 0 or an errno value.
    int read(char* buffer, std::size_t size, std::size_t& got);
    // Fills the buffer unless the file ends first: got is below size only at the end of the file.
    // 0 or an errno value (got then counts what was read before the failure).
    int readFull(char* buffer, std::size_t size, std::size_t& got);
    // The rest of the file into out, when it holds at most maxSize bytes: EFBIG otherwise, also
    // for a file that grows past it while it is read. out is left as it was on a failure.
    int readAll(std::int64_t maxSize, std::string& out);
    // Moves the read position to offset bytes from the start. 0 or an errno value.
    int seekTo(std::int64_t offset);
    // Hands the open file over as a stdio stream that the caller closes, for libraries that read
    // through one; this InputFile is closed afterwards. 0 or an errno value.
    int releaseToStdio(std::FILE*& out);
    void close();

    // For tests: called with the path of each file just opened, once its size was taken, so that
    // a test can change the file under the open descriptor. Empty in the program; a test empties
    // it again when done.
    static std::function<void(const std::string& path)>& openedHook();

private:
    int m_fd = -1;
    FileInfo m_info;
};

// The standard stream buffer over an opened InputFile, for readers written against the standard
// streams; it reads through the file (which must stay open while it is used) and seeks it. Reads
// of a buffer's size or more go straight into the caller's memory. A read error throws
// std::ios_base::failure, as the standard file buffer does: it never passes for the end.
class InputFileBuffer : public std::streambuf {
public:
    explicit InputFileBuffer(InputFile& file, std::size_t bufferSize = 64 * 1024);

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* into, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    InputFile& m_file;
    std::vector<char> m_buffer;
    std::int64_t m_filePosition = 0;  // where the file's next read starts
};

// Opens the file through the installed file system's openInput (default rules) and hands it over
// as a stdio stream that the caller closes. 0 or an errno value as InputFile::open gives them.
int openStdioInput(const std::string& path, std::FILE*& out);

}  // namespace platform
