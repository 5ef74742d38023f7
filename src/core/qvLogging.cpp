/*
 * Keeps one process-wide logger object plus an atomic level threshold, and writes
 * column-formatted, timed lines to one text file in the log folder. initLogging finds the folder,
 * records the file path under the file lock, switches the logger on, then rotates earlier logs and
 * writes the session header. logMessage formats each line outside the lock and appends it under
 * the lock. The same non-recursive mutex backs lockLogFile and unlockLogFile. The owner id stored
 * beside it lets code on the holding thread call the logger without deadlocking, because that
 * thread's lines are dropped.
 */
#include "core/qvLogging.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/AppFolders.h"
#include "core/AppIdentity.h"
#include "core/AppVersion.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/HostId.h"
#include "core/SystemInfo.h"
#include "core/qvDateTime.h"
#include "platform/thread_info.h"

namespace qvLoggingDetail {
// constinit sets the threshold during constant initialisation, so a log call made from another
// static initialiser already sees logging off.
constinit std::atomic<int> g_level{qvLogLevels::DESACTIVATED};
}  // namespace qvLoggingDetail

namespace {

// Unit names longer than this are cut and shorter ones are padded with blanks, so
// "commandLineManager" becomes "commandLineMana".
constexpr std::size_t kSourceColumnWidth = 15;
// Thread ids with fewer digits are padded to this width, and longer ids are never cut: 812 gives
// "812  " and 123456 stays "123456".
constexpr std::size_t kThreadColumnWidth = 5;
// The header opens and closes with this exact line, and the tests find the end of the header by
// counting two of them.
const char* const kDashLine = "--------------------------------------------------------------------\n";

// Holds all mutable logger state. The path and the header stream are changed only under
// m_fileMutex, while the flags and the start time are atomics so that logMessage can read them
// before it takes the lock.
struct qvLogger {
    HostId m_hostId;
    // A cache filled by getLogFolder after it has created the folder; while it is empty, each
    // getLogFolder call searches again.
    qvUtf8String m_logFolder;
    qvUtf8String m_logFilePath;  // empty while the log folder is unknown: nothing is written
    std::mutex m_fileMutex;
    // The thread holding m_fileMutex, so that its own log calls can be dropped instead of
    // deadlocking on the non-recursive mutex.
    std::atomic<std::thread::id> m_fileMutexOwner{};
    // Used only while writeLogSessionHeader holds the file lock, and closed again before that lock
    // is released.
    std::ofstream m_headerStream;
    // logMessage drops every line until initLogging sets this.
    std::atomic<bool> m_initialised{false};
    // Steady-clock nanoseconds taken when initLogging finishes; a line's time column is the time
    // elapsed since then, in microseconds.
    std::atomic<std::int64_t> m_startTime{0};
    LogZipIncludeCallback m_zipIncludeCallback;
    LogZipExcludeCallback m_zipExcludeCallback;
};

// Never destroyed: threads still running while the process exits may log.
qvLogger& theLogger() {
    // A function-local static is initialised once, even when several threads make the first call
    // at the same time.
    static qvLogger* const logger = new qvLogger;
    return *logger;
}

// An unlocked mutex has the default id as owner, which matches no running thread, and another
// thread's id never equals the caller's.
bool holdsFileMutex(const qvLogger& logger) { return logger.m_fileMutexOwner.load() == std::this_thread::get_id(); }

void takeFileMutex(qvLogger& logger) {
    logger.m_fileMutex.lock();
    // The owner is stored only after the lock is held, so it always names the thread that really
    // holds it.
    logger.m_fileMutexOwner.store(std::this_thread::get_id());
}

void releaseFileMutex(qvLogger& logger) {
    // The owner is cleared before unlocking, so it never names a thread that has already let go of
    // the lock.
    logger.m_fileMutexOwner.store(std::thread::id());
    logger.m_fileMutex.unlock();
}

// The file name of a source path without folder and extension; both separators count.
std::string_view sourceUnitName(std::string_view path) {
    // "C:/mixed\dir/fifteenCharName.h" gives "fifteenCharName"; "relative/a.b.cpp" gives "a.b",
    // because only the last dot is cut.
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string_view::npos) path = path.substr(0, dot);
    return path;
}

void appendNumber(std::string& out, std::int64_t value) {
    // Any int64 needs at most 20 characters including the sign, so to_chars always fits here.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void rotateLogFiles(const qvUtf8String& logPath, int retained) {
    // A count below one is raised to one, so a restart always keeps the previous log.
    const int kept = retained < 1 ? 1 : retained;
    // Rotation is best effort: a log that cannot move aside is overwritten, never fatal.
    (void)removeFile(getLastSessionLogPath(logPath, kept));
    // With kept = 3: the third slot is removed, slot 2 moves to slot 3, slot 1 moves to slot 2,
    // then the current log becomes slot 1; moving from oldest to newest means no move lands on a
    // slot still in use.
    for (int n = kept - 1; n >= 1; --n) {
        const qvUtf8String older = getLastSessionLogPath(logPath, n);
        if (pathExists(older)) (void)moveFile(older, getLastSessionLogPath(logPath, n + 1));
    }
    (void)removeFile(getLastSessionLogPath(logPath, 1));
    (void)moveFile(logPath, getLastSessionLogPath(logPath, 1));
}

void writeHeaderBody(std::ostream& out, const qvUtf8String& hostAndVersion) {
    const AppIdentity& identity = getAppIdentity();
    out << "Log creation DateTime : " << getDateTimeNow(qvDateTimeFormats::READABLE) << "\n";
    out << "Host and version : " << hostAndVersion << "\n";
    out << identity.productName << " version " << identity.version.toString() << " - BUILD " << identity.buildNumber
        << "\n";
    out << "Architecture : Linux\n";
    out << "Hardware informations : \n";
    writeSystemAndCpuInfo(out);
    out << "     - OS Version : \n" << getOSVersionText();
    out << "     - Memory : \n" << getMemoryText();
    // The drive listing is included only when the identity asks for it; otherwise a fixed line
    // keeps the header's shape.
    if (identity.listDrivesInLogHeader)
        out << getDrivesText();
    else
        out << "     - Drives : not queried\n";
}

// Rotates the current log file's earlier logs and starts the file with the session header.
void writeLogSessionHeader(const qvUtf8String& hostAndVersion) {
    qvLogger& logger = theLogger();
    // Holding the lock through rotation and header means other threads' lines wait and land after
    // the header, never in a file being moved.
    takeFileMutex(logger);
    // With no known folder, nothing is rotated or written, but the lock is still taken and
    // released.
    if (!logger.m_logFilePath.empty()) {
        if (pathExists(logger.m_logFilePath)) rotateLogFiles(logger.m_logFilePath, getAppIdentity().retainedLogs);
        // The open mode has out without app, unlike logMessage's appending open.
        openOutputFileStream(logger.m_headerStream, logger.m_logFilePath, std::ios_base::out);
        std::ostream& out = logger.m_headerStream;
        out << kDashLine;
        // Any exception while gathering system details still leaves a marker line and the closing
        // dash line, and initLogging carries on.
        try {
            writeHeaderBody(out, hostAndVersion);
        } catch (...) {
            out << "!! Stopped : Error happened !!\n";
        }
        out << kDashLine;
        logger.m_headerStream.close();
    }
    releaseFileMutex(logger);
}

}  // namespace

// Example: 1523, INFO, thread 8124, cpu 3, "C:\src\core\commandLineManager.cpp", "fn", "msg" gives
// "1523|INFO|8124 |~3 |commandLineMana| fn|msg\n".
std::string formatLogLine(std::int64_t microseconds, int level, std::uint64_t threadId, unsigned processorNumber,
                          std::string_view sourceFilePath, std::string_view functionName, std::string_view message) {
    std::string line;
    // Only a capacity hint for the fixed columns; longer lines still grow normally.
    line.reserve(48 + functionName.size() + message.size());
    appendNumber(line, microseconds);
    line += '|';
    // A level outside the name table is written as its number, so level 7 reads "7".
    if (level >= 0 && static_cast<std::size_t>(level) < qvLogLevelNames.size())
        line += qvLogLevelNames[static_cast<std::size_t>(level)];
    else
        appendNumber(line, level);
    line += '|';
    const std::size_t threadStart = line.size();
    appendNumber(line, static_cast<std::int64_t>(threadId));
    if (line.size() - threadStart < kThreadColumnWidth)
        line.append(kThreadColumnWidth - (line.size() - threadStart), ' ');
    line += "|~";
    appendNumber(line, processorNumber);
    // One trailing blank aligns one- and two-digit cpu numbers; "~3 |" and "~10|" have the same
    // width.
    if (processorNumber < 10) line += ' ';
    line += '|';
    // The cut keeps unit.size() at or below the width, so the padding count below never
    // underflows.
    const std::string_view unit = sourceUnitName(sourceFilePath).substr(0, kSourceColumnWidth);
    line += unit;
    line.append(kSourceColumnWidth - unit.size(), ' ');
    line += "| ";
    // A lambda's own name, as the log has always spelled it.
    line += functionName == "operator()" ? std::string_view("operator ()") : functionName;
    line += '|';
    // The message is not escaped, so embedded line feeds appear in the file as extra lines without
    // columns.
    line += message;
    line += '\n';
    return line;
}

qvUtf8String getLastSessionLogPath(const qvUtf8String& logPath, int n) {
    const std::size_t chars = logPath.charCount();
    // Drops the last four characters, meant for ".log". It counts characters, not bytes, so
    // "Wrenfold_é.log" keeps its "é". A path shorter than four characters gives an empty stem.
    qvUtf8String path = logPath.subString(0, chars >= 4 ? chars - 4 : 0);
    path += "_lastSession";
    // Earlier log 1 carries no number, so n = 2 gives "_lastSession2.log".
    if (n > 1) path += std::to_string(n);
    path += ".log";
    return path;
}

QvResult getLogFolder(qvUtf8String& out) {
    qvLogger& logger = theLogger();
    if (!logger.m_logFolder.empty()) {
        out = logger.m_logFolder;
        return QvResult();
    }
    // This line is written only when the logger is already running, since logMessage drops
    // everything before initLogging.
    QV_LOG(qvLogLevels::INFO, "Log folder not set yet");
    qvUtf8String folder;
    QvResult result = getAppDataFolder(folder);
    // On failure, out is cleared and the cache stays empty, so the next call tries again.
    if (result.error) {
        out = qvUtf8String();
        QV_LOG(qvLogLevels::ERR, std::string(result.messageText()));
        return result;
    }
    const qvUtf8String& name = getAppIdentity().logFolderName;
    FilePath path(folder, 0);
    path.append(name.empty() ? qvUtf8String("Logs") : name);
    result = createFolder(path.getPath(), FolderAccess::Private);
    if (result.error) {
        out = qvUtf8String();
        QV_LOG(qvLogLevels::ERR, std::string(result.messageText()));
        return result;
    }
    QV_LOG(qvLogLevels::INFO, "Log folder exists now");
    // The folder is cached only after createFolder succeeds.
    logger.m_logFolder = path.getPath();
    out = logger.m_logFolder;
    return QvResult();
}

// Not cached: each call finds the application-data folder again, and it creates the subfolder only
// when it does not exist yet.
QvResult getFinalLogFolder(qvUtf8String& out) {
    QvResult result = getAppDataFolder(out);
    if (result.error) {
        out = qvUtf8String();
        QV_LOG(qvLogLevels::ERR, "Impossible to get or Create TQ Cache Folder : " + std::string(result.messageText()));
        return result;
    }
    out = joinPath(out, "Final_Zip_To_Send");
    if (pathExists(out)) return QvResult();
    result = createFolder(out, FolderAccess::Private);
    if (result.error) {
        QV_LOG(qvLogLevels::ERR, "Impossible to create Final Log Zip Folder : " + std::string(result.messageText()));
    }
    return result;
}

void initLogging(const int& level, const qvUtf8String& logFileName, const HostId& host, const AppVersion& version,
                 LogZipIncludeCallback includeCallback) {
    qvLogger& logger = theLogger();
    const qvUtf8String versionText = version.toString();
    qvUtf8String folder;
    (void)getLogFolder(folder);  // no folder: nothing is written until a later start finds one
    {
        // logMessage reads the path under this lock, so a restart never changes it during a write.
        std::lock_guard<std::mutex> guard(logger.m_fileMutex);
        // Never fall back to a path relative to the working folder or the root.
        logger.m_logFilePath = folder.empty() ? qvUtf8String() : joinPath(folder, logFileName);
    }
    logger.m_hostId = host;
    logger.m_zipIncludeCallback = std::move(includeCallback);
    // The logger is switched on before the header is written, so lines from other threads wait on
    // the file lock and follow the header.
    logger.m_initialised.store(true);
    qvLoggingDetail::g_level.store(level);
    writeLogSessionHeader(qvUtf8String(host.getName()) + " " + versionText);
    // Taken after the header, so each start or restart counts times from zero.
    logger.m_startTime.store(platform::steadyClockNanoseconds());
}

void logMessage(const qvUtf8String& message, int level, const std::string& sourceFilePath,
                const std::string& functionName) {
    // The macro has already tested the level, but direct callers of logMessage have not.
    if (!isLogLevelEnabled(level)) return;
    qvLogger& logger = theLogger();
    if (!logger.m_initialised.load() || holdsFileMutex(logger)) return;
    // Nanoseconds are divided by 1000 to give the microseconds of the time column.
    const std::int64_t elapsed = platform::steadyClockNanoseconds() - logger.m_startTime.load();
    // Built before taking the lock so that other threads wait only for the file write.
    const std::string line = formatLogLine(elapsed / 1000, level, platform::currentThreadId(),
                                           platform::currentProcessorNumber(), sourceFilePath, functionName, message);
    takeFileMutex(logger);
    if (!logger.m_logFilePath.empty()) {
        std::ofstream stream;
        // The file is reopened for each line in append mode, so a later rotation can move it
        // between lines. Each line goes out in one insertion under the lock, so lines from
        // different threads never mix.
        openOutputFileStream(stream, logger.m_logFilePath, std::ios_base::out | std::ios_base::app);
        if (stream.is_open()) stream << line;
    }
    releaseFileMutex(logger);
}

void lockLogFile() {
    qvLogger& logger = theLogger();
    // A second lock from the holder is refused with an exception, not a deadlock; until
    // unlockLogFile, that thread's log calls are dropped.
    if (holdsFileMutex(logger)) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    takeFileMutex(logger);
}

void unlockLogFile() { releaseFileMutex(theLogger()); }

// These return references, so callers can assign a provider directly, as the tests do for the
// exclude slot.
LogZipIncludeCallback& zipIncludeCallback() { return theLogger().m_zipIncludeCallback; }
LogZipExcludeCallback& zipExcludeCallback() { return theLogger().m_zipExcludeCallback; }

void resetLoggingForTests() {
    qvLogger& logger = theLogger();
    // The level and the flag are cleared first, so new log calls return early instead of waiting
    // for the lock taken below.
    qvLoggingDetail::g_level.store(qvLogLevels::DESACTIVATED);
    logger.m_initialised.store(false);
    std::lock_guard<std::mutex> guard(logger.m_fileMutex);
    logger.m_hostId = HostId();
    logger.m_logFolder.clear();
    logger.m_logFilePath.clear();
    logger.m_startTime.store(0);
    logger.m_zipIncludeCallback = nullptr;
    logger.m_zipExcludeCallback = nullptr;
}
