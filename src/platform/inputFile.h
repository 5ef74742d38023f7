#pragma once
// A file opened for reading only when it is a regular file, so that a FIFO, a device or a
// folder found by a walk is refused at once instead of blocking or failing halfway.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/filesystem.h"

namespace platform {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // 0 when the path is open; ELOOP for a symbolic link when followLinks is false, EINVAL
    // for something that is not a regular file, else the errno value of the failure.
    // The type is checked on the opened descriptor, so a swapped entry cannot slip through.
    int open(const std::string& path, bool followLinks);
    bool isOpen() const { return m_fd >= 0; }
    // Type, size and times of the opened file, read when it was opened.
    const FileInfo& info() const { return m_info; }
    // Up to size bytes into buffer; got is 0 at the end of the file. 0 or an errno value.
    int read(char* buffer, std::size_t size, std::size_t& got);
    // Moves the read position to offset bytes from the start. 0 or an errno value.
    int seekTo(std::int64_t offset);
    void close();

    // For tests: called with the path of each file just opened, once its size was taken, so that
    // a test can change the file under the open descriptor. Empty in the program; a test empties
    // it again when done.
    static std::function<void(const std::string& path)>& openedHook();

private:
    int m_fd = -1;
    FileInfo m_info;
};

}  // namespace platform
