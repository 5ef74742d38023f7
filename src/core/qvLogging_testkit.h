#pragma once
// Test kit: a fresh HOME and XDG_DATA_HOME in a scratch folder, and a logger and identity set
// back to their process-start state; all of it is put back afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppIdentity.h"
#include "core/qvLogging.h"
#include "core/scopedState_testkit.h"
#include "platform/scratch_testkit.h"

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

    const std::string& root() const { return m_root.root(); }
    std::string appDataFolder() const { return m_root.root() + "/Quorvane/Wrenfold"; }
    std::string logFolder() const { return appDataFolder() + "/Logs"; }

private:
    // Destroyed in reverse order: after the logger stops, the variables and the records go
    // back to what they were, then the folder is removed.
    ScratchFolder m_root{"wf_logging_"};
    SavedProgramRecords m_records;
    ScopedEnvironmentVariable m_home{"HOME", m_root.root().c_str()};
    ScopedEnvironmentVariable m_dataHome{"XDG_DATA_HOME", m_root.root().c_str()};
};
