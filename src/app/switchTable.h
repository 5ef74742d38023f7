#pragma once

// The fixed table of the switches the panel may put first on the command line.

#include <vector>

#include "core/commandLineManager.h"

// Built before main runs; "-readCmdFile" is not an entry: the dispatcher handles it.
extern const SwitchTable switchTable;

// Dispatches args through switchTable, with the program's support-archive provider.
int processFromCommandLine(std::vector<qvUtf8String>& args);
