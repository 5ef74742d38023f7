#include "core/AppFolders.h"

#include "core/AppIdentity.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "platform/environment.h"

namespace {

const char* const kHomeVariable = "HOME";
const char* const kMakerFolderName = "Quorvane";
const char* const kCacheFolderName = "Cache";

// The per-user data folder that holds the maker's folder. XDG_DATA_HOME counts only when it is
// an absolute path: a relative one would depend on the working folder.
QvResult getUserDataFolder(qvUtf8String& out) {
    std::string dataHome;
    if (platform::getEnvironmentVariable("XDG_DATA_HOME", dataHome) && !dataHome.empty() && dataHome[0] == '/') {
        // The home folder must still be valid, as for every folder of the program.
        qvUtf8String home;
        const QvResult homeResult = getUserHomeFolder(home);
        if (homeResult.error) {
            out = home;
            return homeResult;
        }
        out = dataHome;
        return {};
    }
    const QvResult homeResult = getUserHomeFolder(out);
    if (homeResult.error) return homeResult;
    out = joinPath(out, ".local/share");
    return {};
}

QvResult getAppDataSubFolder(qvUtf8String& out, const char* name) {
    const QvResult appData = getAppDataFolder(out);
    if (appData.error) return appData;
    out = joinPath(out, name);
    return createFolder(out, FolderAccess::Private);
}

}  // namespace

QvResult getUserHomeFolder(qvUtf8String& out) {
    std::string home;
    if (!platform::getEnvironmentVariable(kHomeVariable, home)) {
        return QvResult("getUserHomeFolder - Impossible to get HOME env ...");
    }
    out = home;
    if (out.empty() || !pathExists(out)) return QvResult("Impossible to get User Folder Path ...");
    return {};
}

QvResult getAppDataFolder(qvUtf8String& out) {
    const QvResult maker = getMakerFolder(out);
    if (maker.error) return maker;
    out = joinPath(out, getAppIdentity().appDataFolderName);
    return createFolder(out, FolderAccess::Private);
}

QvResult getMakerFolder(qvUtf8String& out) {
    const QvResult dataFolder = getUserDataFolder(out);
    if (dataFolder.error) return dataFolder;
    out = joinPath(out, kMakerFolderName);
    return createFolderRecursively(out, FolderAccess::Private);
}

QvResult getCacheFolder(qvUtf8String& out) { return getAppDataSubFolder(out, kCacheFolderName); }

QvResult getCacheFolderPath(qvUtf8String& out) {
    const QvResult dataFolder = getUserDataFolder(out);
    if (dataFolder.error) return dataFolder;
    out = joinPath(joinPath(joinPath(out, kMakerFolderName), getAppIdentity().appDataFolderName), kCacheFolderName);
    return {};
}

QvResult getPresetsFolder(qvUtf8String& out) { return getAppDataSubFolder(out, "Presets"); }

QvResult getOptionsIniFilePath(qvUtf8String& out) {
    const QvResult appData = getAppDataFolder(out);
    if (appData.error) return appData;
    out = joinPath(out, getAppIdentity().optionsFileName);
    // An empty folder in the file's place is cleared away; a non-empty one is left alone.
    if (isFolder(out)) (void)removeEmptyFolder(out);  // a folder it leaves is reported below
    if (pathExists(out)) return {};

    std::ofstream file;
    openOutputFileStream(file, out, std::ios_base::out | std::ios_base::binary);
    if (!file.is_open()) return QvResult("Impossible to open new Ini File");
    file.close();
    return {};
}

QvResult getPanelExtensionsFolder(qvUtf8String& out) {
    const QvResult dataFolder = getUserDataFolder(out);
    if (dataFolder.error) return dataFolder;
    out = joinPath(joinPath(joinPath(out, kMakerFolderName), "CEP"), "extensions");
    out += qvUtf8String(getPathSeparator());
    return {};
}
