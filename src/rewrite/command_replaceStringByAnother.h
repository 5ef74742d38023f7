#pragma once
// "-replaceStringByAnother": inflates a project into the cache folder, replaces one text by
// another in every line and compresses the result into the output project.

#include <vector>

#include "core/qvUtf8String.h"

// args: the switch, project in, project out, search text, replacement text, optionally
// "-checkReversedSep" (also replace the search text with its path separators turned the other
// way). Exit codes: 0 success, 1 a failed step, a refused replacement, a refused output (one of
// the run's files, or one the user may not write) or a cache entry another run kept past the
// wait, 2 too few arguments or an earlier temporary file that cannot be removed.
int command_replaceStringByAnother(const std::vector<qvUtf8String>& args);
