/*
 * Locates the running executable's folder, both as a UTF-8 path ending in a separator and as a
 * wide string used by module lookup. A failure to find the executable is logged and yields a
 * one-character zero string in place of the folder.
 */
#include "core/qvHost.h"

#include "core/qvLogging.h"
#include "core/qvUtf8String.h"
#include "platform/moduleFile.h"

std::string getModuleParentFolder(const std::string& modulePath) {
    const auto separator = modulePath.rfind('/');
    // A path without '/' has no folder part, for instance "app" gives empty text.
    if (separator == std::string::npos) return {};
    // The separator is kept: "/opt/wf/bin/app" gives "/opt/wf/bin/".
    return modulePath.substr(0, separator + 1);
}

std::wstring GetDylibParentFolderPath() {
    // The executable's file, not libwrenfold-core.so's, which is installed in another folder.
    std::string modulePath;
    const int error = platform::getExecutableFilePath(modulePath);
    if (error != 0) {
        QV_LOG(qvLogLevels::ERR, "GetModuleFileName failed, error = " + std::to_string(error));
    }
    const std::string folder = getModuleParentFolder(modulePath);
    // The error branch leaves modulePath empty, so folder is empty and this single zero character
    // is returned.
    if (folder.empty()) return std::wstring(1, L'\0');
    return qvUtf8String(folder).toWString();
}
