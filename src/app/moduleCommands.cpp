#include "app/moduleCommands.h"

#include "core/programModules.h"

namespace {

// A module that cannot be run ends the command as an error reaching the entry would.
constexpr int kModuleFailureExitCode = 1;

}  // namespace

int moduleCommand_ffluskTool(const std::vector<qvUtf8String>& args) {
    return runModuleCommand(kFFtrimModuleFileName, "-ffluskTool", args, kModuleFailureExitCode);
}
