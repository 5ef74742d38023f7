#include "core/WrenfoldDebugOptions.h"

// The library is used header-only: its member templates are instantiated here. ICU is linked
// already; the generic converter would need sources we do not build.
#define SI_CONVERT_ICU
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cstring>
#include <iostream>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/qvLogging.h"

namespace {
constexpr const char* kSection = "General";
constexpr const char* kLoggingKey = "logging";

// The panel's settings, in the order the file holds them.
constexpr struct {
    const char* key;
    bool WrenfoldDebugOptions::*field;
} kPanelSettings[] = {
    {"disableAutoUpdate", &WrenfoldDebugOptions::disableAutoUpdate},
    {"bypassDiskSecurity", &WrenfoldDebugOptions::bypassDiskSecurity},
    {"reduceMemoryUsage", &WrenfoldDebugOptions::reduceMemoryUsage},
};
}  // namespace

WrenfoldDebugOptions& getWrenfoldDebugOptions() {
    // Never destroyed: read by threads that may outlive the entry.
    static WrenfoldDebugOptions* const options = new WrenfoldDebugOptions;
    return *options;
}

// Sets value from the "General" section's key when it reads exactly "true" or "false";
// any other text, a missing key or a null key leaves value as it was.
void readBoolOption(const CSimpleIniA& ini, bool& value, const char* key) {
    if (key == nullptr) return;
    const char* text = ini.GetValue(kSection, key, "None");
    if (std::strcmp(text, "true") == 0)
        value = true;
    else if (std::strcmp(text, "false") == 0)
        value = false;
}

// Options files of this size or more are not read.
constexpr int64_t kMaxOptionsFileSize = int64_t(1) << 30;

void WrenfoldDebugOptions::load() {
    qvUtf8String path;
    const QvResult result = getOptionsIniFilePath(path);
    if (result.error) {
        std::cerr << "ERROR - " << result.messageText() << std::endl;
        return;
    }
    loadFromFile(path);
}

void WrenfoldDebugOptions::loadFromFile(const qvUtf8String& path) {
    CSimpleIniA ini(/*isUtf8*/ true, /*multiKey*/ false, /*multiLine*/ false);
    ini.SetUnicode(true);
    // Read like every input: a folder, FIFO or device, or a file of 1 GiB or more, is the
    // unreadable file it is, and the defaults hold.
    std::string text;
    const bool readable = !readWholeFile(path, text, kMaxOptionsFileSize - 1).error;
    *this = WrenfoldDebugOptions();
    if (!readable || ini.LoadData(text) == SI_FILE) return;

    const char* level = ini.GetValue(kSection, kLoggingKey, "None");
    if (std::strcmp(level, "None") != 0) {
        for (std::size_t i = 0; i < qvLogLevelNames.size(); ++i) {
            if (qvLogLevelNames[i] == level) {
                logLevel = static_cast<int>(i);
                break;
            }
        }
    }
    for (const auto& setting : kPanelSettings)
        readBoolOption(ini, this->*setting.field, setting.key);
}

qvUtf8String WrenfoldDebugOptions::iniText() const {
    CSimpleIniA ini(/*isUtf8*/ true);
    ini.SetSpaces(true);
    const bool known = logLevel >= 0 && logLevel < static_cast<int>(qvLogLevelNames.size());
    const int level = known ? logLevel : qvLogLevels::DESACTIVATED;
    ini.SetValue(kSection, kLoggingKey, std::string(qvLogLevelNames[level]).c_str());
    for (const auto& setting : kPanelSettings)
        ini.SetBoolValue(kSection, setting.key, this->*setting.field);
    std::string text;
    ini.Save(text);
    return qvUtf8String(std::move(text));
}

QvResult WrenfoldDebugOptions::save() const {
    qvUtf8String path;
    const QvResult located = getOptionsIniFilePath(path);
    if (located.error) return located;
    return writeFileContent(path, iniText());
}
