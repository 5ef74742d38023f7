#pragma once
// What the support archive leaves out: byte-for-byte copies among the Cache and Logs files,
// Cache JSON files already held by a kept task's data file, and log sessions older than those
// this version keeps. Each left-out file gets a reason line in skippedFileReasons.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/qvUtf8String.h"
#include "core/supportArchiveState.h"

// A file that may be left out, and its name inside the archive.
struct ZipCandidateFile {
    std::string path;
    std::string zipName;
};

// How the duplicate scan is run.
struct DuplicateScanScope {
    // Compare Cache JSON files with the kept tasks' data files: only when those go into the
    // archive (a content provider is installed).
    bool compareWithTaskData = true;
    // Paths already left out: they take no part, so nothing is left out as a copy of them.
    std::set<std::string> leftOut;
};

// The exclusion provider handed to the logger: duplicates first, then old sessions.
std::vector<qvUtf8String> getFilesToExcludeFromLogZip();

// The duplicates' paths; empties skippedFileReasons first and adds one line per duplicate.
std::vector<qvUtf8String> getDuplicateFilesToExcludeFromLogZip(const qvUtf8String& appDataFolder,
                                                               const DuplicateScanScope& scope = {});

// Appends the folder's regular files (not its subfolders), in byte order of their names,
// named prefix + "/" + name in the archive.
void listZipCandidateFiles(std::vector<ZipCandidateFile>& out, const qvUtf8String& folder, const qvUtf8String& prefix);

// "x_lastSession<n>.log" with n a decimal number above 1 (leading zeros allowed, any length).
bool isOldSessionLogName(std::string_view name);
