#pragma once
// "-zipLogs": builds the support archive; exits with 0 whatever happened.

#include <vector>

#include "core/qvUtf8String.h"

int command_zipLogs(const std::vector<qvUtf8String>& args);
