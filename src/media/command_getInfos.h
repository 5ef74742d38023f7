#pragma once
// "-show_metadata": describes the Blackmagic RAW and RED clips of a media list as one JSON file.

#include <vector>

#include "core/qvUtf8String.h"

// args: the switch, the media list, the output JSON; or the switch, "-logLevel", a number, the
// list and the output. 2 with too few, -1 when the list cannot be read, -2 when an SDK cannot be
// loaded, -3 when the output is not written, else 0 (failed clips are in the output).
int command_getInfos(const std::vector<qvUtf8String>& args);
