#include "media/copyFileWin.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "core/CommandVoice.h"
#include "core/DeclaredFiles.h"
#include "core/qvLogging.h"
#include "media/command_copyFiles.h"
#include "platform/filesystem.h"

namespace {

// The bytes a source adds to the job, from what a look at it found.
std::uint64_t countedSize(const platform::FileInfo& info) {
    return info.kind == platform::FileKind::File && info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0;
}

// "<device>:<inode>" of the source into text (room for 48 bytes); its length. Two copies of one
// source are the same bytes written again.
size_t sourceIdentityText(const platform::FileInfo& source, char* text) {
    char* end = std::to_chars(text, text + 20, source.device).ptr;
    *end++ = ':';
    return static_cast<size_t>(std::to_chars(end, end + 20, source.inode).ptr - text);
}

// Ends the copy of infos as failed with text.
QvResult copyFailed(CopyFileInfos& infos, CopyProgress& progress, const std::string& text) {
    progress.copyLastErrorText = text;
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "copyFile", qvUtf8String("Impossible to copy File : ") + text);
    infos.success = false;
    infos.details = text;
    return QvResult(text);
}

// Looks for the source; a missing one is reported in infos only.
bool sourceFound(CopyFileInfos& infos, platform::FileInfo& source) {
    if (platform::fileSystem().info(infos.inputFile, true, source) == 0) return true;
    infos.success = false;
    infos.details = "Input File not found";
    return false;
}

// A chunk of the current file is done: the job's line, when the job has bytes at all.
void chunkFinished(const CopyProgress& progress, std::uint64_t bytesSoFar) {
    if (progress.copyTotalBytes == 0) return;
    const double done = static_cast<double>(bytesSoFar) + static_cast<double>(progress.copyDoneBytes);
    printProgressLine(
        copyProgressLine(progress.copyFileIndex, done / static_cast<double>(progress.copyTotalBytes) * 100.0));
}

}  // namespace

bool isAbsoluteCopyPath(const std::string& path, bool usable) { return usable && !path.empty() && path.front() == '/'; }

std::string copyProgressLine(int fileIndex, double percent) {
    return progressLine(kIndexedProgress, fileIndex, std::min(percent, 100.0));
}

CopyProgress startCopyProgress(std::uint64_t totalBytes) {
    CopyProgress progress;
    progress.copyTotalBytes = totalBytes;
    printProgressLine(progressLineText(kIndexedProgress, 0, "0.0"));
    return progress;
}

QvResult copyFile(CopyFileInfos& infos, int fileIndex, CopyProgress& progress, DeclaredFiles& files) {
    progress.copyLastErrorText.clear();
    if (!isAbsoluteCopyPath(infos.inputFile, infos.inputFileUsable))
        return copyFailed(infos, progress, "Path is not absolute : " + infos.inputFile);
    // The job looked at its sources while counting their bytes; one it did not find then is
    // looked for again.
    platform::FileInfo source;
    if (infos.countedSource)
        source = *infos.countedSource;
    else if (!sourceFound(infos, source))
        return QvResult();
    progress.copyFileIndex = fileIndex;
    // The source's size counts as handled whatever becomes of the copy.
    const std::uint64_t size = countedSize(source);
    if (!isAbsoluteCopyPath(infos.outFilepath, infos.outFilepathUsable)) {
        progress.copyDoneBytes += size;
        return copyFailed(infos, progress, "Path is not absolute : " + infos.outFilepath);
    }
    // A destination that is a file of the job, or that the user may not write, fails with the
    // text the copy itself would have met. The same copy made twice is no clash.
    bool destinationExists = true;
    char sameBytes[48];
    const size_t sameBytesSize = sourceIdentityText(source, sameBytes);
    if (const QvResult refused = files.writes(infos.outFilepath, "Copy Destination",
                                              std::string_view(sameBytes, sameBytesSize), &destinationExists);
        refused.error) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "copyFile", qvUtf8String(std::string(refused.messageText())));
        progress.copyDoneBytes += size;
        return copyFailed(infos, progress, platform::errorText(refused.systemError()));
    }

    const int rc = platform::fileSystem().copyFileWithProgress(
        infos.inputFile, infos.outFilepath,
        [&progress](std::uint64_t bytesSoFar) {
            chunkFinished(progress, bytesSoFar);
            return true;
        },
        destinationExists ? platform::CopyTarget::Unknown : platform::CopyTarget::SeenMissing);
    // A source removed since the count is reported as a look just before the copy would have.
    if (rc == ENOENT && infos.countedSource && !sourceFound(infos, source)) return QvResult();
    progress.copyDoneBytes += size;
    if (rc != 0) {
        progress.copyLastErrorText = platform::errorText(rc);
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "copyProgress2",
                  qvUtf8String("Impossible to copy File COPYFILE2_CALLBACK_ERROR : ") + progress.copyLastErrorText);
        return copyFailed(infos, progress, progress.copyLastErrorText);
    }
    infos.success = true;
    return QvResult();
}
