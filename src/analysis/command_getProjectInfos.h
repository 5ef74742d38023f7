#pragma once
// "-getProjectInfos": reads the panel's options file, inflates the project into the cache
// folder, analyses it and writes the three project-information result files.

#include <vector>

#include "analysis/prprojXML_ProjectInfos.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// args[0] is the switch, args[1] the options file, args[2] optionally "test" or "test2".
// Exit codes: 0 success, 1 missing options file / cache folder / conversion failure,
// 2 too few arguments / analysis failure / a result file not written, 3 bad options.
int command_getProjectInfos(const std::vector<qvUtf8String>& args);

// Fills the options part of infos from the options file; an error names the first missing or
// mistyped key.
QvResult readProjectInfosOptions(const qvUtf8String& optionsPath, ProjectInfos& infos);
