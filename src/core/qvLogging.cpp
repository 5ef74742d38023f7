#include "core/qvLogging.h"

#include <mutex>

namespace qvLoggingDetail {
constinit std::atomic<int> g_level{qvLogLevels::DESACTIVATED};
}  // namespace qvLoggingDetail

namespace {
std::mutex& fileMutex() {
    static std::mutex& m = *new std::mutex;
    return m;
}
}  // namespace

void initLogging(const int& level, const qvUtf8String&, const HostId&, const AppVersion&,
                 LogZipIncludeCallback) {
    qvLoggingDetail::g_level.store(level);
}

void logMessage(const qvUtf8String&, int level, const std::string&, const std::string&) {
    if (!isLogLevelEnabled(level)) return;
}

void lockLogFile() { fileMutex().lock(); }
void unlockLogFile() { fileMutex().unlock(); }
