#include "platform/dynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fileDescriptor_posix.h"
#include "platform/regularInput_posix.h"
#include "platform/sharedObjectFile_posix.h"

namespace platform {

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

std::string cannotExamine(const std::string& path, int errorNumber) {
    return "cannot examine " + path + ": " + std::strerror(errorNumber);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Empty when the regular file open as descriptor (found at path, its status in file) may be
// loaded: trusted, with its folder, and a complete shared library for this machine.
std::string unloadableReason(const std::string& path, int descriptor, const struct stat& file) {
    std::string reason = untrustedEntryReason(path, file);
    if (!reason.empty()) return reason;

    const auto separator = path.rfind('/');
    const std::string folder = separator == 0 ? "/" : path.substr(0, separator);
    struct stat parent {};
    if (::stat(folder.c_str(), &parent) != 0) return cannotExamine(folder, errno);
    reason = untrustedEntryReason(folder, parent);
    if (!reason.empty()) return reason;
    return damagedSharedObjectReason(descriptor, file.st_size);
}

}  // namespace

LibraryHandle openLibrary(const std::string& absolutePath, std::string& error) {
    if (absolutePath.empty() || absolutePath[0] != '/') {
        error = "not an absolute path: " + absolutePath;
        return nullptr;
    }
    // Everything is checked on one open file, which must still be the file at the path when the
    // loader opens the path itself (the loader takes no descriptor; "/proc/self/fd/<n>" would
    // change the library's name and its $ORIGIN).
    int descriptor = -1;
    struct stat checked {};
    const int rc = openRegularInput(absolutePath, descriptor, checked, false);
    const Fd file(descriptor);
    if (rc != 0) {
        error = rc == EISDIR || rc == EINVAL ? "not a regular file: " + absolutePath : cannotExamine(absolutePath, rc);
        return nullptr;
    }
    error = unloadableReason(absolutePath, file.get(), checked);
    if (!error.empty()) return nullptr;
    struct stat now {};
    if (::stat(absolutePath.c_str(), &now) != 0 || !sameFile(now, checked)) {
        error = "changed while it was examined: " + absolutePath;
        return nullptr;
    }
    LibraryHandle library = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = ::dlerror();
        error = text ? text : "dlopen failed";
    }
    return library;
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
