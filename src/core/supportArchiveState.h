#pragma once
// The slot for the support archive's content provider (archive folder name -> paths of the files
// or folders to put there). Every logger start hands the installed provider to initLogging. The
// program entry installs it before any command runs, so core never names the library that
// collects the content. Empty until installed.

#include <cstddef>
#include <vector>

#include "core/qvLogging.h"

LogZipIncludeCallback& supportArchiveContentProvider();

// What the support archive keeps for the whole process lives here, in the shared core library:
// the program installs the content provider while a module runs the exclusion provider and the
// writer, and both must see one copy.

// One reason line per file the latest exclusion scan left out of the archive, in its order; the
// archive's skipped-files list shows them.
std::vector<qvUtf8String>& skippedFileReasons();
// How many task data files the task history has summarized in this process.
std::size_t& summarizedTaskDataFiles();
