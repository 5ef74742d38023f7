#pragma once
// What wrenfold-support.so adds to the support library for its command.

#include <vector>

#include "core/qvUtf8String.h"

// "-zipLogs" run inside the module (see command_zipLogs).
int zipLogsInModule(const std::vector<qvUtf8String>& args);
