#pragma once

// "-snapshotsComparison": tells the panel whether pairs of PNG snapshots show the
// same picture, within a small tolerance for encoder noise.

#include <string>
#include <vector>

#include "core/qvUtf8String.h"

// True when both files load as PNG with the same size and alpha presence and their
// colour bytes differ little enough. details is replaced when a load or a check fails
// or when any colour byte differs, and left as passed otherwise.
bool comparePng(const std::string& path1, const std::string& path2, qvUtf8String& details);

// args[1] the input JSON (sequence key -> array of snapshot pairs), args[2] the output
// JSON. Returns 2 when a path is missing, else 0 whatever reading and writing gave.
int command_comparePng(const std::vector<qvUtf8String>& args);
