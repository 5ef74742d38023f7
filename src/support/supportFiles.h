#pragma once
// File helpers of the support archive: it only reads regular files found in folders it walks
// or lists, never through a symbolic link, and compares them without holding them in memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/QvResult.h"
#include "platform/filesystem.h"

// 64-bit FNV-1a (Fowler-Noll-Vo, variant 1a), fed block by block.
class Fnv1a64 {
public:
    static constexpr std::uint64_t kOffsetBasis = 14695981039346656037ULL;
    static constexpr std::uint64_t kPrime = 1099511628211ULL;

    void update(std::string_view bytes) {
        std::uint64_t hash = m_hash;
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= kPrime;
        }
        m_hash = hash;
    }
    std::uint64_t value() const { return m_hash; }

private:
    std::uint64_t m_hash = kOffsetBasis;
};

// Windows file-clock count of a modification time: 100-nanosecond ticks since 1601-01-01 UTC.
std::int64_t toFileClock(std::int64_t unixSeconds, std::int64_t nanoseconds);
// The current time as a file-clock count.
std::int64_t fileClockNow();

// The entry itself (not a link's target) is a regular file, respectively a folder.
bool isRegularFileEntry(const std::string& path);
bool isFolderEntry(const std::string& path);

// Hash and size of a regular file, read in blocks, never through a link. Fails as
// openInputFile does (NotFound, NotRegular, ...) or IO on a read error; hash and size are
// then left as they were.
QvResult hashRegularFile(const std::string& path, std::uint64_t& hash, std::int64_t& size);
// Sets same to whether both regular files hold the same bytes. Fails as hashRegularFile does
// when either cannot be opened or read; same is then false.
QvResult compareFileBytes(const std::string& a, const std::string& b, bool& same);
