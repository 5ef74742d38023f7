#pragma once
// Test kit: process-wide state (environment, working folder, identity, options) that a test
// changes is put back when the test ends, so that the tests pass in any order.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/AppIdentity.h"
#include "core/WrenfoldDebugOptions.h"

// Sets (a null value: removes) one environment variable and puts back its earlier state,
// "unset" included, on destruction. The test may change the variable meanwhile.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        set(value);
    }
    ~ScopedEnvironmentVariable() { set(m_old ? m_old->c_str() : nullptr); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    void set(const char* value) const {
        if (value)
            ::setenv(m_name.c_str(), value, 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Changes the working folder and goes back to the earlier one on destruction.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path& folder) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(m_old, ignored);
    }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

private:
    std::filesystem::path m_old;
};

// Keeps a copy of the process-wide identity and options records and restores them.
class SavedProgramRecords {
public:
    SavedProgramRecords() : m_identity(getAppIdentity()), m_options(getWrenfoldDebugOptions()) {}
    ~SavedProgramRecords() {
        getAppIdentity() = m_identity;
        getWrenfoldDebugOptions() = m_options;
    }
    SavedProgramRecords(const SavedProgramRecords&) = delete;
    SavedProgramRecords& operator=(const SavedProgramRecords&) = delete;

private:
    AppIdentity m_identity;
    WrenfoldDebugOptions m_options;
};
