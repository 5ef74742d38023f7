#pragma once
// Test support: a fresh HOME and XDG_DATA_HOME in a temporary folder, and a logger and
// identity set back to their process-start state. Only the test programs include this.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppIdentity.h"
#include "core/qvLogging.h"

class TempAppDataEnv {
public:
    TempAppDataEnv() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wf_logging_XXXXXX").string();
        m_root = ::mkdtemp(pattern.data());
        ::setenv("HOME", m_root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", m_root.c_str(), 1);
        resetLoggingForTests();
        getAppIdentity() = AppIdentity{};
        setAppIdentity();
    }
    ~TempAppDataEnv() {
        resetLoggingForTests();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    TempAppDataEnv(const TempAppDataEnv&) = delete;
    TempAppDataEnv& operator=(const TempAppDataEnv&) = delete;

    const std::string& root() const { return m_root; }
    std::string appDataFolder() const { return m_root + "/Quorvane/Wrenfold"; }
    std::string logFolder() const { return appDataFolder() + "/Logs"; }

private:
    std::string m_root;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
