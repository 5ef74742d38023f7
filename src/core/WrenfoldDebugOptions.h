#pragma once
// The user's settings in the options file: the log level and three settings of the panel. The
// one place that reads and writes the file and names its keys.

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

struct WrenfoldDebugOptions {
    int logLevel = 5;  // a qvLogLevels value; 5 is off
    bool disableAutoUpdate = false;
    bool bypassDiskSecurity = false;
    bool reduceMemoryUsage = false;

    // Reads the options file of the application-data folder (created empty when missing).
    // When its path cannot be made, writes "ERROR - <reason>" to standard error and keeps
    // the defaults.
    void load();
    // Reads the given INI file; an unreadable file (a folder included) gives the defaults.
    void loadFromFile(const qvUtf8String& path);

    // The options file's whole text: section "General" and its four keys. A log level out of
    // range is written as off.
    qvUtf8String iniText() const;
    // Replaces the options file of the application-data folder with iniText(), through a
    // temporary file and a rename: a failed save keeps the old file whole.
    QvResult save() const;
};

// The process-wide options record, read by the entry and the dispatcher.
WrenfoldDebugOptions& getWrenfoldDebugOptions();
