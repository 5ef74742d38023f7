#pragma once

// Stand-ins for the commands and services of subsystems that are not built yet. Each
// command applies its own argument-count check and too-few message, then says
// "not implemented" on standard error and returns notImplementedExitCode. A subsystem
// that lands replaces its stand-in's entry in the switch table by its own handler.

#include <vector>

#include "core/qvUtf8String.h"

inline constexpr int notImplementedExitCode = 99;

int stub_trim(const std::vector<qvUtf8String>& args);
