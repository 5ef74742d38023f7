#pragma once
// Access rights of the calling user on a file.

#include <string>

namespace platform {

// The user may read the file (links followed).
bool isReadable(const std::string& path);

}  // namespace platform
