/*
 * Finds the file behind a code address with dladdr, and falls back to the /proc/self/exe link when
 * the loader's name is not absolute; failures come back as errno values.
 */
#include "platform/moduleFile.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

int readExecutablePath(std::string& path) {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return errno;
        // readlink neither terminates the text nor flags a cut result, so a length that fills the
        // buffer may be truncated; the buffer doubles until the length is strictly smaller.
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

int getModuleFilePath(const void* address, std::string& path) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ENOENT;
    const std::string name(info.dli_fname);
    // For the main program the loader reports argv[0], which may be relative or a bare name.
    if (!name.empty() && name[0] == '/') {
        path = name;
        return 0;
    }
    return readExecutablePath(path);
}

int getExecutableFilePath(std::string& path) { return readExecutablePath(path); }

}  // namespace platform
