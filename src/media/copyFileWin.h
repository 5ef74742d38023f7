#pragma once
// One file of a copy job, with the job-wide progress line that the panel reads:
// "<<{"currentFileIndex": <group>,"progress": <percent of the job's bytes>}>>".

#include <cstdint>
#include <string>

#include "core/QvResult.h"

class DeclaredFiles;
struct CopyFileInfos;

// The progress of one copy job, made by startCopyProgress and handed to each copy.
struct CopyProgress {
    std::uint64_t copyTotalBytes = 0;  // bytes of the whole job
    std::uint64_t copyDoneBytes = 0;   // sizes of the sources already handled
    int copyFileIndex = 0;             // shown in the progress line
    std::string copyLastErrorText;     // the failure of the file being copied
};

// Paths from the panel are used only when absolute: nothing is resolved against the
// working folder. One that is not a valid text (not usable) names no file, and is refused alike.
bool isAbsoluteCopyPath(const std::string& path, bool usable);

// The progress of a job of totalBytes; prints the start line.
CopyProgress startCopyProgress(std::uint64_t totalBytes);

// Copies infos.inputFile to infos.outFilepath and fills infos.success and details.
// A missing source is reported in infos only (success result); a failed copy gives
// an error carrying the failure's text. The destination must pass files.writes (not
// one of the job's inputs, its results or an earlier destination, and writable when
// it exists): a refused one fails with the refusal's text and is left as it was.
QvResult copyFile(CopyFileInfos& infos, int fileIndex, CopyProgress& progress, DeclaredFiles& files);

// The progress line for a group index and a percentage (printed with at most 6
// significant digits, never above 100).
std::string copyProgressLine(int fileIndex, double percent);
