#pragma once
// Loading the program's modules on demand (see core/WrenfoldModule.h). A module is
// looked for in the program's own folder (GetDylibParentFolderPath), else in
// ../lib/wrenfold/ beside the executable, opened by absolute path, and refused unless it
// is of this very build. A module stays loaded until the process ends.
//
// The program's switch table reaches a module command through a stand-in generated from
// src/app/commandRegistry.txt, such as
//     runModuleCommand("wrenfold-gui.so", "-uiFromPProPanel", args, 0)
// so that a window that cannot be opened writes one line and exits 0.

#include <string>
#include <string_view>
#include <vector>

#include "core/WrenfoldModule.h"
#include "core/qvUtf8String.h"

// The module fileName from the first of folders that holds a file by that name; each
// folder ends with the path separator. On failure returns null with the path tried (the
// first folder's when none holds it) and the reason.
const WrenfoldModule* loadModuleFrom(const std::vector<std::string>& folders, const std::string& fileName,
                                     std::string& path, std::string& reason);

// The folders a module is looked for in, in order.
std::vector<std::string> getModuleFolders();

// loadModuleFrom over getModuleFolders, once per file name and process: later calls give
// the same answer without touching the file system.
const WrenfoldModule* loadProgramModule(const std::string& fileName, std::string& path, std::string& reason);

// The module's handler of name, or null.
ModuleCommandHandler findModuleCommand(const WrenfoldModule& module, std::string_view name);

// Runs command name of module fileName on args and returns its result. When the module
// cannot be loaded or lacks the command, "Impossible to load " + path + " : " + reason
// goes to standard error as one line and to the log at ERR, and failureExitCode is returned.
int runModuleCommand(const std::string& fileName, std::string_view name, const std::vector<qvUtf8String>& args,
                     int failureExitCode);
