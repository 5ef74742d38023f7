#pragma once
// Test support: builds file trees inside the temporary application-data folder of
// TempAppDataEnv, with chosen contents and modification times.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace supportTest {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file of the given size whose bytes depend on seed.
inline std::string bytesOf(std::size_t size, char seed) {
    std::string bytes(size, seed);
    for (std::size_t i = 0; i < size; i += 97)
        bytes[i] = static_cast<char>('a' + (i / 97) % 26);
    return bytes;
}

// Sets the modification time to the Unix time given in seconds.
inline void setModified(const fs::path& path, long long unixSeconds) {
    using namespace std::chrono;
    const auto sys = system_clock::time_point(seconds(unixSeconds));
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(sys));
}

inline void makeFifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ::mkfifo(path.c_str(), 0600);
}

}  // namespace supportTest
