#pragma once
// Access rights of the calling user on a file, and whether the process has a file open.

#include <cstdint>
#include <string>

namespace platform {

// The user may read the file (links followed).
bool isReadable(const std::string& path);

// Whether a descriptor of this process (of any of its threads, a library's too) is open on the
// file of that device and inode. False when the process's descriptors cannot be listed.
bool isOpenInThisProcess(std::uint64_t device, std::uint64_t inode);

}  // namespace platform
