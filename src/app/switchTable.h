#pragma once

// The switches the panel may put first on the command line. The table itself is generated from
// src/app/commandRegistry.txt, one row per command (app/commandTable.h).

#include <vector>

#include "app/commandTable.h"

// Dispatches args through switchTable, with the program's support-archive provider.
int processFromCommandLine(std::vector<qvUtf8String>& args);
