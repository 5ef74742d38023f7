#pragma once
// The process-wide logger: one text file per run in the log folder, one line per call.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

class HostId;
struct AppVersion;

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

// Level names by level, as the log lines and the options file spell them.
inline constexpr std::array<std::string_view, 6> qvLogLevelNames = {"TRACE", "DEBUG", "INFO",
                                                                    "WARN",  "ERR",   "DESACTIVATED"};

namespace qvLoggingDetail {
// The threshold lives outside the logger object so the inline level test is a single load.
extern std::atomic<int> g_level;
}  // namespace qvLoggingDetail

inline bool isLogLevelEnabled(int level) { return level >= qvLoggingDetail::g_level.load(std::memory_order_relaxed); }

// Logs at the given level under an explicit source unit and function name, for lines whose log
// columns are fixed by the documented behaviour rather than by the C++ file and function that
// write them. unit is a unit name or a source path (its folder and extension are dropped). The
// message expression is evaluated only when the level is enabled.
#define QV_LOG_AS(level, unit, function, message)                                                   \
    do {                                                                                            \
        const int qvLogLevel_ = (level);                                                            \
        if (isLogLevelEnabled(qvLogLevel_)) logMessage((message), qvLogLevel_, (unit), (function)); \
    } while (0)

// Logs at the given level under this file and function.
#define QV_LOG(level, message) QV_LOG_AS((level), __FILE__, __func__, (message))

// Support-archive providers: archive folder name to the paths it holds, and paths to leave out.
using LogZipIncludeCallback = std::function<std::map<qvUtf8String, std::vector<qvUtf8String>>()>;
using LogZipExcludeCallback = std::function<std::vector<qvUtf8String>()>;

// Starts or restarts the logger on logFileName inside the log folder: rotates that file's
// earlier logs, writes the session header and restarts the time column. When the log folder
// cannot be found nothing is written until a later call finds it.
void initLogging(const int& level, const qvUtf8String& logFileName, const HostId& host, const AppVersion& version,
                 LogZipIncludeCallback zipIncludeCallback);

// Writes one line when level is enabled and the logger has been started. Lines from a thread
// that holds the log file lock are dropped.
void logMessage(const qvUtf8String& message, int level, const std::string& sourceFilePath,
                const std::string& functionName);

// The log folder ("Logs" in the application-data folder), created when missing.
QvResult getLogFolder(qvUtf8String& out);
// The folder that receives the finished support archive, created when missing.
QvResult getFinalLogFolder(qvUtf8String& out);

// Holds the log file lock while the support archive zips the logs. Not re-entrant: a second
// lockLogFile from the holding thread throws std::system_error, its log calls are dropped.
void lockLogFile();
void unlockLogFile();

// The path of earlier log n (1 = newest) of logPath: "x.log" gives "x_lastSession.log",
// "x_lastSession2.log", ...
qvUtf8String getLastSessionLogPath(const qvUtf8String& logPath, int n);

// The logger's support-archive provider slots; initLogging sets the include one.
LogZipIncludeCallback& zipIncludeCallback();
LogZipExcludeCallback& zipExcludeCallback();

// One log line, without reading clocks or threads: "<us>|<LEVEL>|<thread>|~<cpu>|<unit>| <fn>|<msg>\n".
std::string formatLogLine(std::int64_t microseconds, int level, std::uint64_t threadId, unsigned processorNumber,
                          std::string_view sourceFilePath, std::string_view functionName, std::string_view message);

// Puts the logger back to its state at process start (off, no folder, no providers).
void resetLoggingForTests();
