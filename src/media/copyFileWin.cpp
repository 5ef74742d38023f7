#include "media/copyFileWin.h"

#include <algorithm>
#include <charconv>
#include <iostream>

#include "core/qvLogging.h"
#include "media/command_copyFiles.h"
#include "platform/filesystem.h"

namespace {

void printLine(const std::string& line) { std::cout << line << std::flush; }

// Ends the copy of infos as failed with text.
QvResult copyFailed(CopyFileInfos& infos, const std::string& text) {
    copyProgressState().copyLastErrorText = text;
    QV_LOG(qvLogLevels::ERR, qvUtf8String("Impossible to copy File : ") + text);
    infos.success = false;
    infos.details = text;
    return QvResult(text);
}

}  // namespace

bool isAbsoluteCopyPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::uint64_t copyCountedSize(const std::string& path) {
    platform::FileInfo info;
    if (!isAbsoluteCopyPath(path) || platform::fileSystem().info(path, true, info) != 0 ||
        info.kind != platform::FileKind::File || info.size <= 0)
        return 0;
    return static_cast<std::uint64_t>(info.size);
}

CopyProgressState& copyProgressState() {
    static CopyProgressState state;
    return state;
}

std::string copyProgressLine(int fileIndex, double percent) {
    percent = std::min(percent, 100.0);
    char number[32];
    const auto end = std::to_chars(number, number + sizeof number, percent, std::chars_format::general, 6).ptr;
    return "<<{\"currentFileIndex\": " + std::to_string(fileIndex) + ",\"progress\": " + std::string(number, end) +
           "}>>\n";
}

void startCopyProgress(std::uint64_t totalBytes) {
    CopyProgressState& state = copyProgressState();
    state.copyTotalBytes = totalBytes;
    state.copyDoneBytes = 0;
    state.copyFileIndex = 0;
    state.copyLastErrorText.clear();
    printLine("<<{\"currentFileIndex\": 0,\"progress\": 0.0}>>\n");
}

int copyProgress2(const CopyMessage& message, void*) {
    CopyProgressState& state = copyProgressState();
    switch (message.type) {
        case CopyMessageType::ChunkFinished:
            if (state.copyTotalBytes != 0) {
                const double done =
                    static_cast<double>(message.totalBytesTransferred) + static_cast<double>(state.copyDoneBytes);
                printLine(
                    copyProgressLine(state.copyFileIndex, done / static_cast<double>(state.copyTotalBytes) * 100.0));
            }
            return 0;
        case CopyMessageType::Error:
            state.copyLastErrorText = platform::errorText(message.error);
            QV_LOG(qvLogLevels::ERR,
                   qvUtf8String("Impossible to copy File COPYFILE2_CALLBACK_ERROR : ") + state.copyLastErrorText);
            return 1;
    }
    return 0;
}

QvResult copyFile(CopyFileInfos& infos, int fileIndex) {
    CopyProgressState& state = copyProgressState();
    state.copyLastErrorText.clear();
    if (!isAbsoluteCopyPath(infos.inputFile)) return copyFailed(infos, "Path is not absolute : " + infos.inputFile);
    if (!platform::fileSystem().exists(infos.inputFile)) {
        infos.success = false;
        infos.details = "Input File not found";
        return QvResult();
    }
    state.copyFileIndex = fileIndex;
    // The source's size counts as handled whatever becomes of the copy.
    const std::uint64_t size = copyCountedSize(infos.inputFile);
    if (!isAbsoluteCopyPath(infos.outFilepath)) {
        state.copyDoneBytes += size;
        return copyFailed(infos, "Path is not absolute : " + infos.outFilepath);
    }

    const int rc =
        platform::fileSystem().copyFileWithProgress(infos.inputFile, infos.outFilepath, [](std::uint64_t bytesSoFar) {
            CopyMessage chunk;
            chunk.totalBytesTransferred = bytesSoFar;
            return copyProgress2(chunk, nullptr) == 0;
        });
    state.copyDoneBytes += size;
    if (rc != 0) {
        CopyMessage failure;
        failure.type = CopyMessageType::Error;
        failure.error = rc;
        copyProgress2(failure, nullptr);
        return copyFailed(infos, platform::errorText(rc));
    }
    infos.success = true;
    return QvResult();
}
