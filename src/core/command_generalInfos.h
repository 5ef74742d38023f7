#pragma once

// "-info": the program's version and every drive, as one line of compact JSON.

#include <vector>

#include "core/qvUtf8String.h"

// Prints {"version":...,"drivesInfos":{<root>:{drive object},...}}; extra arguments are
// ignored. Returns 0.
int command_generalInfos(const std::vector<qvUtf8String>& args);
