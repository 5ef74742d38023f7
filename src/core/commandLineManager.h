#pragma once

// Turns the program's arguments into one call of a command handler, directly or
// through the command file that the panel writes for "-readCmdFile".

#include <functional>
#include <map>
#include <vector>

#include "core/qvLogging.h"
#include "core/qvUtf8String.h"

// A command: receives the whole argument vector (element 0 is its switch) and returns
// the process exit code.
using CommandHandler = std::function<int(const std::vector<qvUtf8String>&)>;
// A switch's handler, and the file the logger moves to for it ("Wrenfold_copyFiles.log").
struct SwitchEntry {
    CommandHandler handler;
    qvUtf8String logFileName;
};
// Switch text to its entry; lookup is exact and case-sensitive.
using SwitchTable = std::map<qvUtf8String, SwitchEntry>;

// The file name appended, without a separator, to the cache folder's path.
inline constexpr const char* commandFileName = "Wrenfold_CmdFile.txt";

// Dispatches args (the arguments after the program path) to their handler in table and
// returns its result; -1 when there is nothing to run. After "-readCmdFile", args holds
// the arguments read from the command file. When logging is on, the logger restarts on the
// entry's log file with zipContent as the support-archive provider.
int processFromCommandLine(std::vector<qvUtf8String>& args, const SwitchTable& table,
                           const LogZipIncludeCallback& zipContent);

// The command file's path: the cache folder's path with commandFileName appended.
QvResult getCommandFilePath(qvUtf8String& out);
