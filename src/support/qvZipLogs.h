#pragma once
// The support archive writer: one zip of the program's options file, its Cache, Logs and Presets
// folders and what the content provider names, less what the exclusion provider names, written
// into "Final_Zip_To_Send" in the application-data folder. It holds the log file lock while it
// adds files, so nothing may log meanwhile. Everything runs on the caller's thread.

#include <set>
#include <string>

#include "core/qvUtf8String.h"

// Comparison form of a path left out of the archive: "." and ".." resolved, absolute against
// the working folder. Letter case counts, as it does for the file system.
using ExcludedPathSet = std::set<std::string>;
std::string normalizePathForExclusion(const qvUtf8String& path);
bool isPathExcluded(const ExcludedPathSet* excluded, const qvUtf8String& path);

// Writes the archive and returns its path. It replaces an archive of the same name (made in the
// same second) and earlier archives in the final-archive folder are removed, once the new one is
// in place; "" when it could not be written whole, in which case the folder keeps what it held,
// and the reason is logged at ERR and given in `failure` when asked. A folder or another entry
// that is not a file under the archive's name is left alone: "log zip already exists".
// Archive runs of all processes take turns: one that finds another under way waits for it (see
// waitForOtherRun), then makes its own; having waited too long, it fails with "Gave up waiting
// ...". An archive that a live run is still writing is never removed.
qvUtf8String exportZipLogs(std::string* failure = nullptr);
