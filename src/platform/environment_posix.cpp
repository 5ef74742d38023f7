/*
 * Wraps getenv, setenv and unsetenv; the setters report success only when the C library call
 * returns 0.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

bool getEnvironmentVariable(const std::string& name, std::string& value) {
    const char* text = std::getenv(name.c_str());
    if (text == nullptr) return false;
    value = text;
    return true;
}

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
    // The 1 lets an existing value be replaced.
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unsetEnvironmentVariable(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

}  // namespace platform
