#pragma once
// Where the running code was loaded from.

#include <string>

namespace platform {

// Absolute path of the executable or shared library that holds `address`. Returns 0 on success,
// else an error number (errno style) and leaves path unchanged.
int getModuleFilePath(const void* address, std::string& path);

// Absolute path of the running executable. 0 on success, else an error number.
int getExecutableFilePath(std::string& path);

}  // namespace platform
