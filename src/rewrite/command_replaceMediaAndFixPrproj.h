#pragma once
// "-replaceMediaAndFixPrproj": reads the panel's actions JSON, inflates the project into the
// cache folder, rewrites it in two passes, writes one result per action and compresses the
// corrected XML into the output project.

#include <vector>

#include "core/qvUtf8String.h"

// args: the switch, project in, project out, actions JSON, results JSON, optionally "test"
// (reuse the XML extracted by an earlier run). Exit codes: 0 success or nothing to do, 1 a
// failed step, a refused output (one of the run's files, or one the user may not write) or a
// cache entry another run kept past the wait, 2 too few arguments or an earlier
// temporary file that cannot be removed.
int command_replaceMediaAndFixPrproj(const std::vector<qvUtf8String>& args);
