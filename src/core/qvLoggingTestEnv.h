#pragma once
// Test support: a fresh HOME and XDG_DATA_HOME in a temporary folder, and a logger and
// identity set back to their process-start state; all of it is put back afterwards.
// Only the test programs include this.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppIdentity.h"
#include "core/qvLogging.h"
#include "core/testSupport.h"

class TempAppDataEnv {
public:
    TempAppDataEnv() {
        resetLoggingForTests();
        getAppIdentity() = AppIdentity{};
        setAppIdentity();
    }
    ~TempAppDataEnv() { resetLoggingForTests(); }
    TempAppDataEnv(const TempAppDataEnv&) = delete;
    TempAppDataEnv& operator=(const TempAppDataEnv&) = delete;

    const std::string& root() const { return m_root.path; }
    std::string appDataFolder() const { return m_root.path + "/Quorvane/Wrenfold"; }
    std::string logFolder() const { return appDataFolder() + "/Logs"; }

private:
    struct Folder {
        std::string path = makeUniqueTempFolder("wf_logging_");
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    // Destroyed in reverse order: after the logger stops, the variables and the records go
    // back to what they were, then the folder is removed.
    Folder m_root;
    SavedProgramRecords m_records;
    ScopedEnvironmentVariable m_home{"HOME", m_root.path.c_str()};
    ScopedEnvironmentVariable m_dataHome{"XDG_DATA_HOME", m_root.path.c_str()};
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
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
