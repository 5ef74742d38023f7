/*
 * Resolves exported functions of a library that is opened only when its first function is asked
 * for. Every refusal, from a relative path to a missing export, becomes one std::runtime_error
 * built by fail.
 */
#include "core/onDemandLibrary.h"

#include <stdexcept>

#include "platform/dynamicLibrary.h"

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw std::runtime_error("Impossible to load " + path + " : " + reason);
}

}  // namespace

void* OnDemandLibrary::symbol(const char* name) {
    // The handle is kept after a successful open, so later calls only look up symbols. A failed
    // open leaves it null, and the next call tries again.
    if (!m_handle) {
        // This test also refuses an empty path, before the file system is touched.
        if (m_path.empty() || m_path[0] != '/') fail(m_path, "not an absolute path");
        std::string error;
        m_handle = platform::openLibrary(m_path, error);
        if (!m_handle) fail(m_path, error);
    }
    void* address = platform::librarySymbol(m_handle, name);
    if (!address) fail(m_path, std::string("no function ") + name);
    return address;
}
