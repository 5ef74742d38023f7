#pragma once
// Stand-ins in the switch table for the commands that live in modules: each loads its
// module (core/programModules.h) and runs the module's handler of the same switch.

#include <vector>

#include "core/qvUtf8String.h"

// "-ffluskTool" in wrenfold-fftrim.so. A module that cannot be loaded or is refused:
// one line on standard error, ERR in the log, exit code 1.
int moduleCommand_ffluskTool(const std::vector<qvUtf8String>& args);

// "-zipLogs" in wrenfold-support.so, with the zip streams of wxWidgets' base library: a module
// that cannot be loaded writes one line on standard error and ERR in the log; exit code 0.
int moduleCommand_zipLogs(const std::vector<qvUtf8String>& args);

// The settings window in wrenfold-gui.so: "-uiFromPProPanel", and the start without arguments.
// A module that cannot be loaded: one line on standard error, ERR in the log, exit code 0.
int moduleCommand_uiFromPProPanel(const std::vector<qvUtf8String>& args);
int moduleCommand_launchWrenfoldGUI(bool fromPanel);
