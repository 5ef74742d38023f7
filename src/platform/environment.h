#pragma once
// Environment variables of this process.

#include <string>

namespace platform {

// Value of an environment variable; false when it is not set (an empty value is set).
bool getEnvironmentVariable(const std::string& name, std::string& value);

// Sets or removes a variable of this process (tests and child processes use it). Not
// thread-safe: the C library's environment is shared by all threads.
bool setEnvironmentVariable(const std::string& name, const std::string& value);
bool unsetEnvironmentVariable(const std::string& name);

}  // namespace platform
