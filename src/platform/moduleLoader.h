#pragma once
// Opening a module of the program (a shared library of its own) and finding its entry.

#include <string>

namespace platform {

// Opens the library at absolutePath (platform/dynamicLibrary.h: absolute path, every symbol
// bound at once and kept local, refused unless trusted and complete) and returns in entry the
// address of its exported C function entryName. The library stays loaded for the rest of the
// process. Returns 0; ENOENT when no file is there (error says so); EINVAL when the file may not
// or cannot be loaded, or lacks the entry. error holds the reason.
int openModuleEntry(const std::string& absolutePath, const char* entryName, void*& entry, std::string& error);

}  // namespace platform
