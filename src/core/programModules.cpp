/*
 * Finds, opens and validates program modules, then dispatches named commands to them.
 * loadModuleFrom walks the folders in order and stops at the first file present, usable or not.
 * checkedModule calls the module's entry and accepts only a module carrying this build's identity.
 * loadProgramModule caches each file name's outcome, including failures, in a map that lives for
 * the whole process. runModuleCommand turns a missing module or command into one error line and
 * the caller's exit code.
 */
#include "core/programModules.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

#include "core/qvHost.h"
#include "core/qvLogging.h"
#include "platform/moduleFile.h"
#include "platform/moduleLoader.h"

namespace {

// Everything one load produced: the module, or null, with the path tried and the reason for
// refusal, kept together for the cache.
struct LoadOutcome {
    const WrenfoldModule* module = nullptr;
    std::string path;
    std::string reason;
};

// Reads the identity first: the other members of a module of another build may lie
// elsewhere.
const WrenfoldModule* checkedModule(void* entry, std::string& reason) {
    using Entry = const WrenfoldModule* (*)();
    const WrenfoldModule* module = reinterpret_cast<Entry>(entry)();
    // The magic and a non-null identity are checked before the identity string is read, so a
    // foreign module is refused before any of its other members are used.
    if (!module || module->magic != kWrenfoldModuleMagic || !module->buildIdentity) {
        reason = "not a module of this program";
        return nullptr;
    }
    if (std::strcmp(module->buildIdentity, WF_BUILD_IDENTITY) != 0) {
        reason =
            std::string("module of another build (") + module->buildIdentity + ", expected " + WF_BUILD_IDENTITY + ")";
        return nullptr;
    }
    return module;
}

}  // namespace

// Preconditions for the result: reason starts as the ENOENT text and path stays empty until a
// candidate is built. So no folders gives an empty path with "No such file or directory", and all
// folders empty of the file gives the first candidate with that reason.
const WrenfoldModule* loadModuleFrom(const std::vector<std::string>& folders, const std::string& fileName,
                                     std::string& path, std::string& reason) {
    path.clear();
    reason = std::strerror(ENOENT);
    for (const std::string& folder : folders) {
        const std::string candidate = folder + fileName;
        // Records only the first candidate, so a file found in no folder is reported against the
        // first folder.
        if (path.empty()) path = candidate;
        void* entry = nullptr;
        std::string error;
        const int code = platform::openModuleEntry(candidate, WRENFOLD_MODULE_ENTRY_NAME, entry, error);
        // Only a missing file moves on to the next folder; any other outcome ends the search.
        if (code == ENOENT) continue;
        // A file that is there but cannot be used is the answer: no other copy is taken instead.
        path = candidate;
        if (code != 0) {
            reason = error;
            return nullptr;
        }
        // Cleared so that a successful check returns an empty reason; checkedModule fills it on
        // refusal.
        reason.clear();
        return checkedModule(entry, reason);
    }
    return nullptr;
}

std::vector<std::string> getModuleFolders() {
    std::vector<std::string> folders;
    const qvUtf8String own(GetDylibParentFolderPath());
    // GetDylibParentFolderPath returns a single zero character when the executable cannot be
    // located. Checking the first character keeps that value out of the folder list.
    if (!own.toStdString().empty() && own.toStdString()[0] != '\0') folders.push_back(own.toStdString());
    std::string executable;
    if (platform::getExecutableFilePath(executable) == 0) {
        const std::string installed = getModuleParentFolder(executable) + "../lib/wrenfold/";
        // Skips the installed folder when it equals the program's own folder, so the same file is
        // not tried twice.
        if (folders.empty() || folders.front() != installed) folders.push_back(installed);
    }
    return folders;
}

const WrenfoldModule* loadProgramModule(const std::string& fileName, std::string& path, std::string& reason) {
    // Loaded modules are never unloaded, so their answers stay valid for the whole process.
    static std::map<std::string, LoadOutcome>* const outcomes = new std::map<std::string, LoadOutcome>;
    auto known = outcomes->find(fileName);
    if (known == outcomes->end()) {
        LoadOutcome outcome;
        // Only a name not yet in the cache touches the file system.
        outcome.module = loadModuleFrom(getModuleFolders(), fileName, outcome.path, outcome.reason);
        known = outcomes->emplace(fileName, outcome).first;
    }
    path = known->second.path;
    reason = known->second.reason;
    return known->second.module;
}

ModuleCommandHandler findModuleCommand(const WrenfoldModule& module, std::string_view name) {
    for (std::size_t i = 0; i < module.commandCount; ++i)
        if (module.commands[i].name && name == module.commands[i].name) return module.commands[i].handler;
    return nullptr;
}

int runModuleCommand(const std::string& fileName, std::string_view name, const std::vector<qvUtf8String>& args,
                     int failureExitCode) {
    std::string path;
    std::string reason;
    const WrenfoldModule* module = loadProgramModule(fileName, path, reason);
    ModuleCommandHandler handler = module ? findModuleCommand(*module, name) : nullptr;
    // A loaded module without the command gets its own reason, which replaces the empty one from
    // loading.
    if (module && !handler) reason = "no command " + std::string(name) + " in the module";
    if (!handler) {
        const std::string message = "Impossible to load " + path + " : " + reason;
        QV_LOG(qvLogLevels::ERR, message);
        // The message goes to both the log and standard error, so a caller without a visible log
        // still sees the one line.
        std::cerr << message << std::endl;
        return failureExitCode;
    }
    return handler(args);
}
