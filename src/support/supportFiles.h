#pragma once
// File helpers of the support archive: it only reads regular files found in folders it walks
// or lists, never through a symbolic link, and compares them without holding them in memory.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Fnv1a64.h"
#include "core/QvResult.h"
#include "platform/filesystem.h"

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
