#include "app/switchTable.h"

#include "analysis/command_getProjectInfos.h"
#include "app/moduleCommands.h"
#include "core/command_comparePng.h"
#include "core/command_generalInfos.h"
#include "core/command_getDriveInfos.h"
#include "core/supportArchiveContent.h"
#include "media/command_copyFiles.h"
#include "media/command_getInfos.h"
#include "media/command_trim.h"
#include "rewrite/command_replaceMediaAndFixPrproj.h"
#include "rewrite/command_replaceStringByAnother.h"

// One entry per switch.
const SwitchTable switchTable = {
    {"-info", command_generalInfos},
    {"-getDriveInfos", command_getDriveInfos},
    {"-snapshotsComparison", command_comparePng},
    {"-getProjectInfos", command_getProjectInfos},
    {"-replaceMediaAndFixPrproj", command_replaceMediaAndFixPrproj},
    {"-replaceStringByAnother", command_replaceStringByAnother},
    {"-ffluskTool", moduleCommand_ffluskTool},
    {"-quorvane_trim", command_trim},
    {"-show_metadata", command_getInfos},
    {"-copyFiles", command_copyFiles},
    {"-zipLogs", moduleCommand_zipLogs},
    {"-uiFromPProPanel", moduleCommand_uiFromPProPanel},
};

int processFromCommandLine(std::vector<qvUtf8String>& args) {
    return processFromCommandLine(args, switchTable, supportArchiveContentProvider());
}
