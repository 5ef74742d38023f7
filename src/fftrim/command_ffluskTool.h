#pragma once
// Handler of "-ffluskTool": checks the request file once, then runs the trimming tool on it.

#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// args: the switch, the request file path, the response file path. Returns the exit code:
// 2 with fewer than two paths, 123 when the request file fails the check, else the tool's 0.
int command_ffluskTool(const std::vector<qvUtf8String>& args);

// The check: a JSON object holding the array "trims" whose elements, up to the first with the
// action "trim" and at most 50,000, are objects with a text "action".
QvResult checkFFluskToolInput(const qvUtf8String& requestPath);

// Runs the tool's main routine on the two paths and returns what it returns.
int runFFluskToolMain(const char* requestPath, const char* responsePath);
