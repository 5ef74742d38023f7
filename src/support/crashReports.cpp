/*
 * Returns empty results here: no report folders, an error result for the event log, and no crash
 * summaries.
 */
#include "support/crashReports.h"

std::map<qvUtf8String, qvUtf8String> findWindowsErrorReports(const std::vector<qvUtf8String>&) { return {}; }

QvResult exportAppCrashAndHangEvents(const std::vector<qvUtf8String>&, const qvUtf8String&) {
    return QvResult("The Application event log is not supported on this system");
}

void collectAdobeCrashReports(std::map<qvUtf8String, std::vector<qvUtf8String>>&, const qvUtf8String&) {}
