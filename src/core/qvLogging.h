#pragma once
// The process-wide logger: one text file per run in the log folder, one line per call.

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

class qvUtf8String;
class QvResult;
class HostId;
class AppVersion;

// Log levels, lowest first. A message is written when its level is at or above the threshold;
// DESACTIVATED (the starting threshold) turns logging off.
namespace qvLogLevels {
constexpr int TRACE = 0;
constexpr int DEBUG = 1;
constexpr int INFO = 2;
constexpr int WARN = 3;
constexpr int ERR = 4;
constexpr int DESACTIVATED = 5;
}  // namespace qvLogLevels

namespace qvLoggingDetail {
// The threshold lives outside the logger object so the inline level test is a single load.
extern std::atomic<int> g_level;
}  // namespace qvLoggingDetail

inline bool isLogLevelEnabled(int level) {
    return level >= qvLoggingDetail::g_level.load(std::memory_order_relaxed);
}

// Logs at the given level; the message expression is evaluated only when the level is enabled.
#define QV_LOG(level, message)                                                     \
    do {                                                                           \
        const int qvLogLevel_ = (level);                                           \
        if (isLogLevelEnabled(qvLogLevel_))                                        \
            logMessage((message), qvLogLevel_, __FILE__, __func__);               \
    } while (0)

using LogZipIncludeCallback = std::function<std::map<qvUtf8String, std::vector<qvUtf8String>>()>;
using LogZipExcludeCallback = std::function<std::vector<qvUtf8String>()>;

// Starts or restarts the logger on logFileName inside the log folder: rotates that file's
// earlier logs, writes the session header and restarts the time column.
void initLogging(const int& level, const qvUtf8String& logFileName, const HostId& host,
                 const AppVersion& version, LogZipIncludeCallback zipIncludeCallback);

// Writes one line when level is enabled and the logger has been started.
void logMessage(const qvUtf8String& message, int level, const std::string& sourceFilePath,
                const std::string& functionName);

// The log folder ("Logs" in the application-data folder), created when missing.
QvResult getLogFolder(qvUtf8String& out);
// The folder that receives the finished support archive, created when missing.
QvResult getFinalLogFolder(qvUtf8String& out);

// Holds the log file lock (the support archive zips the logs meanwhile). Not re-entrant:
// log calls from the holding thread are dropped until unlockLogFile.
void lockLogFile();
void unlockLogFile();
