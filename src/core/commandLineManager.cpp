#include "core/commandLineManager.h"

#include <iostream>

#include "core/AppFolders.h"
#include "core/AppVersion.h"
#include "core/FileOperations.h"
#include "core/HostId.h"
#include "core/JsonDocument.h"
#include "core/WrenfoldDebugOptions.h"
#include "core/utf8Validity.h"

namespace {

qvUtf8String describeArguments(const std::string& head, const std::vector<qvUtf8String>& args) {
    std::string text = head + "\n";
    for (const qvUtf8String& arg : args)
        text += arg + "\n";
    text.pop_back();
    return text;
}

// The lines as a text-mode reader sees them, one trailing CR stripped from each (the
// panel may write the file with Windows line ends), joined without separator.
std::string joinLines(const std::string& content, size_t& lineCount) {
    std::string joined;
    lineCount = 0;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        size_t length = end - start;
        if (length > 0 && content[start + length - 1] == '\r') --length;
        joined.append(content, start, length);
        ++lineCount;
        start = end + 1;
    }
    return joined;
}

// The command file is read inside the dispatcher: its lines carry the dispatcher's name.
constexpr const char* kDispatcher = "processFromCommandLine";

// Replaces args by the arguments of the command file; false (already logged) when
// there is nothing to run.
bool readCommandFile(std::vector<qvUtf8String>& args) {
    qvUtf8String path;
    const QvResult folder = getCommandFilePath(path);
    if (folder.error) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kDispatcher,
                  "Impossible to get the Cache Folder : " + std::string(folder.messageText()));
        return false;
    }
    std::string content;
    // Only the user's own file, never through a link: what it holds decides what runs.
    const QvResult read = readWholeFile(path, content, kMaxJsonInputSize, platform::InputRules{false, true});
    if (read.is(QvErrorKind::NotRegular) || read.is(QvErrorKind::Refused)) {
        // Someone else's file, a link or a folder: neither run nor removed.
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kDispatcher,
                  "The readCmdFile is not a regular file owned by the current user : " + path);
        return false;
    }
    if (read.error) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kDispatcher, "Impossible to open the readCmdFile stream");
        return false;
    }
    // Split as code points, an ill-formed byte or a NUL would end the arguments there and the
    // command would run on other paths: such a file is refused whole, as an unreadable one is.
    const bool utf8 = isValidUtf8(content);
    if (!utf8 || !JsonDocument::isWhole(content)) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kDispatcher,
                  (utf8 ? "The readCmdFile holds a NUL : " : "The readCmdFile is not valid UTF-8 : ") + path);
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kDispatcher, "Impossible to open the readCmdFile stream");
        return false;
    }
    size_t lineCount = 0;
    const qvUtf8String line = joinLines(content, lineCount);
    if (lineCount > 1)
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kDispatcher,
                  "There Should be only one line in argsCmdFile ! Line Number : " + std::to_string(lineCount));

    args = line.split(",");
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, kDispatcher,
              describeArguments("Got " + std::to_string(args.size()) + " arguments in ArgsCmdFile : ", args));
    (void)removeFile(path);  // a command file left behind does no harm
    if (args.empty()) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kDispatcher, "readCmdLine - Problem cmd line is empty !");
        return false;
    }
    return true;
}

}  // namespace

QvResult getCommandFilePath(qvUtf8String& out) {
    const QvResult result = getCacheFolder(out);
    if (!result.error) out += qvUtf8String(commandFileName);
    return result;
}

int processFromCommandLine(std::vector<qvUtf8String>& args, const SwitchTable& table,
                           const LogZipIncludeCallback& zipContent) {
    QV_LOG(qvLogLevels::INFO,
           describeArguments("Application called with " + std::to_string(args.size()) + " arguments : ", args));
    if (args.empty()) {
        QV_LOG(qvLogLevels::ERR, "Command Line function called but CommandLine empty");
        std::cerr << "Command Line is empty !" << std::flush;
        return -1;
    }
    if (args[0] == "-readCmdFile" && !readCommandFile(args)) return -1;

    const auto entry = table.find(args[0]);
    if (entry == table.end()) {
        QV_LOG(qvLogLevels::ERR, "Command Line function called but CommandLine not found");
        std::cerr << "Command Line not found !" << std::flush;
        return -1;
    }
    const int logLevel = getWrenfoldDebugOptions().logLevel;
    if (logLevel != qvLogLevels::DESACTIVATED)
        initLogging(logLevel, entry->second.logFileName, HostId(HostId::Desktop), wrenfoldVersion(), zipContent);
    return entry->second.handler(args);
}
