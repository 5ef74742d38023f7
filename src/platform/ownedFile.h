#pragma once
// Reading a file that only the current user can have put in place, for input that
// decides what the program runs.

#include <cstdint>
#include <string>

namespace platform {

// Reads the whole file when it is a regular file (not a link) owned by the current
// user, of at most maxSize bytes. 0 on success; ENOENT when nothing is there; EPERM
// when something else is there; EFBIG when it is larger; another errno value when it
// cannot be read.
int readOwnedRegularFile(const std::string& path, std::string& content, std::int64_t maxSize);

}  // namespace platform
