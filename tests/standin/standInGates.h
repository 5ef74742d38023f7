#pragma once
// The files by which the stand-in libraries order what they do with what a test does: a signal file
// that a stand-in makes at a point of its work, and a gate file that it then waits for.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace standin {

// Makes the (empty) file at path; nothing for an empty path.
inline void makeSignalFile(const std::string& path) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// Waits until a file is at path; nothing for an empty path. A test that failed before it made the
// file does not hang: the wait ends after a minute.
inline void waitForGateFile(const std::string& path) {
    if (path.empty()) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    struct stat info {};
    while (::stat(path.c_str(), &info) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace standin
