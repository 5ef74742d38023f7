#pragma once
// One file of a copy job, with the job-wide progress line that the panel reads:
// "<<{"currentFileIndex": <group>,"progress": <percent of the job's bytes>}>>".

#include <cstdint>
#include <string>

#include "core/QvResult.h"

struct CopyFileInfos;

// The progress of the one copy job of the process.
struct CopyProgressState {
    std::uint64_t copyTotalBytes = 0;  // bytes of the whole job
    std::uint64_t copyDoneBytes = 0;   // sizes of the sources already handled
    int copyFileIndex = 0;             // shown in the progress line
    std::string copyLastErrorText;     // the failure of the file being copied
};
CopyProgressState& copyProgressState();

// The bytes a file adds to the job: the size of a regular file of more than 0 bytes
// at an absolute path, else 0.
std::uint64_t copyCountedSize(const std::string& path);

// Paths from the panel are used only when absolute: nothing is resolved against the
// working folder.
bool isAbsoluteCopyPath(const std::string& path);

// Resets the state for a job of totalBytes and prints the start line.
void startCopyProgress(std::uint64_t totalBytes);

// Copies infos.inputFile to infos.outFilepath and fills infos.success and details.
// A missing source is reported in infos only (success result); a failed copy gives
// an error carrying the failure's text.
QvResult copyFile(CopyFileInfos& infos, int fileIndex);

// What a copy in progress reports.
enum class CopyMessageType { ChunkFinished = 2, Error = 6 };
struct CopyMessage {
    CopyMessageType type = CopyMessageType::ChunkFinished;
    std::uint64_t totalBytesTransferred = 0;  // of this file, for ChunkFinished
    int error = 0;                            // errno value, for Error
};
// Turns a chunk into a progress line and an error into copyLastErrorText.
// 0 lets the copy go on, 1 cancels it.
int copyProgress2(const CopyMessage& message, void* context);

// The progress line for a group index and a percentage (printed with at most 6
// significant digits, never above 100).
std::string copyProgressLine(int fileIndex, double percent);
