#pragma once
// "-quorvane_trim": trims Blackmagic RAW and RED clips through their SDKs, one request after the
// other, with one job-wide progress line per update and a results file rewritten as requests end.

#include <vector>

#include "core/qvUtf8String.h"

// Arguments: the switch, then the request file and the results file, optionally after
// "-logLevel" and a number. 0 once every request was handled (failed trims are in the results);
// 2 too few arguments; -1 the request file could not be read; -2 an SDK could not be loaded.
int command_trim(const std::vector<qvUtf8String>& args);
