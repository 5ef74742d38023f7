#include "platform/dynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

LibraryHandle openLibrary(const std::string& absolutePath, std::string& error) {
    if (absolutePath.empty() || absolutePath[0] != '/') {
        error = "not an absolute path: " + absolutePath;
        return nullptr;
    }
    LibraryHandle library = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = ::dlerror();
        error = text ? text : "dlopen failed";
    }
    return library;
}

void* librarySymbol(LibraryHandle library, const char* name) {
    if (!library) return nullptr;
    return ::dlsym(library, name);
}

void closeLibrary(LibraryHandle library) {
    if (library) ::dlclose(library);
}

namespace {

std::string untrustedEntryReason(const std::string& path, const struct stat& info) {
    if (info.st_mode & S_IWOTH) return "writable by everyone: " + path;
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "owned by user " + std::to_string(info.st_uid) + ", neither us nor root: " + path;
    return {};
}

}  // namespace

std::string untrustedLibraryReason(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return "cannot examine " + path + ": " + std::strerror(errno);
    if (!S_ISREG(file.st_mode)) return "not a regular file: " + path;
    std::string reason = untrustedEntryReason(path, file);
    if (!reason.empty()) return reason;

    const auto separator = path.rfind('/');
    const std::string folder = separator == 0 ? "/" : path.substr(0, separator);
    struct stat parent {};
    if (::stat(folder.c_str(), &parent) != 0) return "cannot examine " + folder + ": " + std::strerror(errno);
    return untrustedEntryReason(folder, parent);
}

namespace {

int findLoaded(struct dl_phdr_info* info, size_t, void* data) {
    const auto* wanted = static_cast<const std::string*>(data);
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    const char* name = std::strrchr(info->dlpi_name, '/');
    name = name ? name + 1 : info->dlpi_name;
    return *wanted == name ? 1 : 0;
}

}  // namespace

bool isLibraryLoaded(const std::string& fileName) {
    return ::dl_iterate_phdr(findLoaded, const_cast<std::string*>(&fileName)) != 0;
}

}  // namespace platform
