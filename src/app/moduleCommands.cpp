#include "app/moduleCommands.h"

#include "core/programModules.h"

namespace {

// A module that cannot be run ends the command as an error reaching the entry would.
constexpr int kModuleFailureExitCode = 1;
// "-zipLogs" and the window's entries return 0 whatever happens.
constexpr int kZipLogsFailureExitCode = 0;
constexpr int kGuiFailureExitCode = 0;

}  // namespace

int moduleCommand_ffluskTool(const std::vector<qvUtf8String>& args) {
    return runModuleCommand(kFFtrimModuleFileName, "-ffluskTool", args, kModuleFailureExitCode);
}

int moduleCommand_zipLogs(const std::vector<qvUtf8String>& args) {
    return runModuleCommand(kSupportModuleFileName, "-zipLogs", args, kZipLogsFailureExitCode);
}

int moduleCommand_uiFromPProPanel(const std::vector<qvUtf8String>& args) {
    return runModuleCommand(kGuiModuleFileName, "-uiFromPProPanel", args, kGuiFailureExitCode);
}

int moduleCommand_launchWrenfoldGUI(bool fromPanel) {
    if (fromPanel) return moduleCommand_uiFromPProPanel({});
    return runModuleCommand(kGuiModuleFileName, "launchWrenfoldGUI", {}, kGuiFailureExitCode);
}
