#include "platform/moduleLoader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/dynamicLibrary.h"

namespace platform {

int openModuleEntry(const std::string& absolutePath, const char* entryName, void*& entry, std::string& error) {
    entry = nullptr;
    struct stat info {};
    if (::stat(absolutePath.c_str(), &info) != 0 && errno == ENOENT) {
        error = std::strerror(ENOENT);
        return ENOENT;
    }
    // Never closed: a module's code may stay referenced (exit handlers, threads) until the end.
    LibraryHandle library = openLibrary(absolutePath, error);
    if (!library) return EINVAL;
    entry = librarySymbol(library, entryName);
    if (!entry) {
        error = std::string("no entry ") + entryName;
        closeLibrary(library);
        return EINVAL;
    }
    return 0;
}

}  // namespace platform
