#pragma once
// Stand-ins in the switch table for the commands that live in modules: each loads its
// module (core/programModules.h) and runs the module's handler of the same switch.

#include <vector>

#include "core/qvUtf8String.h"

// "-ffluskTool" in wrenfold-fftrim.so. A module that cannot be loaded or is refused:
// one line on standard error, ERR in the log, exit code 1.
int moduleCommand_ffluskTool(const std::vector<qvUtf8String>& args);
