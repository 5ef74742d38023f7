/*
 * Checks what kind of entry a path names and reads regular files block by block for the support
 * archive. The time helpers turn Unix seconds and nanoseconds into 100-nanosecond file-clock ticks
 * counted from 1601. hashRegularFile and compareFileBytes open files through openInputFile with
 * kNoLinks and read them into 256 KiB buffers. A read error becomes a system failure that names
 * the path, so neither function holds a whole file in memory.
 */
#include "support/supportFiles.h"

#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/FileOperations.h"
#include "platform/inputFile.h"

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600LL;

// Asks the installed file system with false as its second argument, and the test shows a link to a
// regular file is not reported as a regular file. A failed query returns false and leaves kind
// unset, so callers test the result before reading kind.
bool entryKind(const std::string& path, platform::FileKind& kind) {
    platform::FileInfo info;
    if (platform::fileSystem().info(path, false, info) != 0) return false;
    kind = info.kind;
    return true;
}

QvResult readError(int error, const std::string& path) {
    return QvResult::systemFailure(error, "Impossible to read " + path + " : " + platform::errorText(error));
}

}  // namespace

std::int64_t toFileClock(std::int64_t unixSeconds, std::int64_t nanoseconds) {
    // Example: (1, 999999999) gives (1 + 11644473600) * 10000000 + 9999999, because the division
    // by 100 drops remainders under one tick.
    return (unixSeconds + kSecondsFrom1601To1970) * 10000000LL + nanoseconds / 100;
}

std::int64_t fileClockNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // Division and remainder both truncate toward zero. For a time before 1970, seconds and
    // nanoseconds are then both negative and still add up to the same tick count.
    return toFileClock(ns / 1000000000, ns % 1000000000);
}

bool isRegularFileEntry(const std::string& path) {
    platform::FileKind kind;
    return entryKind(path, kind) && kind == platform::FileKind::File;
}

bool isFolderEntry(const std::string& path) {
    platform::FileKind kind;
    return entryKind(path, kind) && kind == platform::FileKind::Folder;
}

QvResult hashRegularFile(const std::string& path, std::uint64_t& hash, std::int64_t& size) {
    platform::InputFile file;
    // Open failures (a missing path, a link, a fifo, a folder) are returned as openInputFile gives
    // them, keeping their own kind.
    if (QvResult opened = openInputFile(path, file, platform::kNoLinks); opened.error) return opened;
    std::vector<char> buffer(kBlockSize);
    Fnv1a64 fnv;
    std::int64_t total = 0;
    for (;;) {
        std::size_t got = 0;
        if (const int rc = file.read(buffer.data(), buffer.size(), got); rc != 0) return readError(rc, path);
        // A count of zero with no error marks the end of the file.
        if (got == 0) break;
        fnv.update(std::string_view(buffer.data(), got));
        total += static_cast<std::int64_t>(got);
    }
    // hash and size are assigned only after the last block, so any failure above leaves the
    // caller's values untouched.
    hash = fnv.value();
    size = total;
    return {};
}

QvResult compareFileBytes(const std::string& a, const std::string& b, bool& same) {
    // Cleared first, so every early return, whether success or failure, reports the files as
    // different.
    same = false;
    platform::InputFile fileA;
    platform::InputFile fileB;
    if (QvResult opened = openInputFile(a, fileA, platform::kNoLinks); opened.error) return opened;
    if (QvResult opened = openInputFile(b, fileB, platform::kNoLinks); opened.error) return opened;
    // Different sizes settle the answer without reading: the result is success with same still
    // false.
    if (fileA.info().size != fileB.info().size) return {};
    std::vector<char> blockA(kBlockSize);
    std::vector<char> blockB(kBlockSize);
    for (;;) {
        std::size_t gotA = 0;
        std::size_t gotB = 0;
        if (const int rc = fileA.readFull(blockA.data(), blockA.size(), gotA); rc != 0) return readError(rc, a);
        if (const int rc = fileB.readFull(blockB.data(), blockB.size(), gotB); rc != 0) return readError(rc, b);
        // Counts and bytes are checked together. A differing count or any differing byte returns
        // success with same false.
        if (gotA != gotB || std::memcmp(blockA.data(), blockB.data(), gotA) != 0) return {};
        // Checked after the comparison: both counts are zero only when both files ended at the
        // same point, and this is the only way to reach same = true.
        if (gotA == 0) break;
    }
    same = true;
    return {};
}
