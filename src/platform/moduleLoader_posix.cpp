#include "platform/moduleLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

int openModuleEntry(const std::string& absolutePath, const char* entryName, void*& entry, std::string& error) {
  entry = nullptr;
  if (absolutePath.empty() || absolutePath[0] != '/') {
    error = "not an absolute path";
    return EINVAL;
  }
  struct stat info {};
  if (::stat(absolutePath.c_str(), &info) != 0) {
    const int code = errno;
    error = std::strerror(code);
    return code;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return EINVAL;
  }
  // Never closed: a module's code may stay referenced (exit handlers, threads) until the end.
  void* library = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = ::dlerror();
    error = text ? text : "the library cannot be loaded";
    return EINVAL;
  }
  ::dlerror();
  entry = ::dlsym(library, entryName);
  if (!entry) {
    error = std::string("no entry ") + entryName;
    ::dlclose(library);
    return EINVAL;
  }
  return 0;
}

}  // namespace platform
