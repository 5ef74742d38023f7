#pragma once
// Crash reports for the support archive: Windows Error Reporting folders, the Application event
// log and Adobe's crash reports. None of them exists on Linux: the finders find nothing.

#include <map>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// Report folder name -> path of its "Report.wer".
std::map<qvUtf8String, qvUtf8String> findWindowsErrorReports(const std::vector<qvUtf8String>& applicationNames);
// Writes the applications' crash and hang events into outputPath.
QvResult exportAppCrashAndHangEvents(const std::vector<qvUtf8String>& applicationNames, const qvUtf8String& outputPath);
// Writes summaries of Adobe's recent crash reports below extrasFolder and names them in content.
void collectAdobeCrashReports(std::map<qvUtf8String, std::vector<qvUtf8String>>& content,
                              const qvUtf8String& extrasFolder);
