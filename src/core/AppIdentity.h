#pragma once
// What the program says about itself: version, build and the names of its folders and files.

#include <cstdint>

#include "core/AppVersion.h"
#include "core/qvUtf8String.h"

struct AppIdentity {
    AppVersion version{0, 0, 0, 0};
    std::int32_t buildNumber = -1;
    qvUtf8String productName;
    qvUtf8String appDataFolderName;
    qvUtf8String optionsFileName;
    qvUtf8String logFolderName;  // empty: the logger uses "Logs"
    bool listDrivesInLogHeader = true;
    std::int32_t retainedLogs = 1;  // earlier logs kept per log file
};

// The process-wide identity. Starts with the values above until setAppIdentity runs;
// tests may assign AppIdentity{} to it to start over.
AppIdentity& getAppIdentity();

// Fills the process-wide identity with this program's values; the entry's first step.
void setAppIdentity();
