#pragma once
// The program's own files in the cache folder: the entries the project commands work through
// (see cacheEntryLock.h) and the lock file beside each. Their names are made here and only here,
// so that every command knows them: no command writes a result over one (see DeclaredFiles).

#include <string>
#include <string_view>

// The rewrites name their entries after themselves: "<name>_xmlExtractedFile" (the inflated
// project) and "<name>_xmlCorrected" (the rewritten XML).
inline constexpr const char* kReplaceMediaCacheName = "replaceMediaAndFixPrproj";
inline constexpr const char* kReplaceStringCacheName = "replaceStringByAnother";

std::string extractedXmlName(std::string_view cacheName);
std::string correctedXmlName(std::string_view cacheName);
// The analysis's inflated project for a command identifier: "prprojXMLTemp_<commandID>.xml".
std::string analysisXmlName(std::string_view commandID);
// What an entry's lock file adds to the entry's name.
inline constexpr std::string_view kCacheLockSuffix = ".lock";

// What a file name in the cache folder is to the program: an entry's or a lock file's role as
// refusals name it ("Corrected XML of -replaceMediaAndFixPrproj", "Temp XML lock of
// -getProjectInfos"), or "" for a name that is not the program's own. Names are case-sensitive.
std::string cacheEntryRole(std::string_view name);
