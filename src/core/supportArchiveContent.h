#pragma once
// The slot for the support archive's content provider (archive folder name -> paths of the files
// or folders to put there). Every logger start hands the installed provider to initLogging. The
// program entry installs it before any command runs, so core never names the library that
// collects the content. Empty until installed.

#include "core/qvLogging.h"

LogZipIncludeCallback& supportArchiveContentProvider();
