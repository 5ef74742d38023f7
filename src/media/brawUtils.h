#pragma once
// Blackmagic RAW clips through the decoding manager (brawManager): trimming one range of frames
// into a new clip, with the clip's sidecar carried over, and describing a clip for
// "-show_metadata".

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/JsonDocument.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"

class DeclaredFiles;
class TrimProgressTracker;
class WorkingFolder;

// Writes the frames [startFrame, endFrame) of inputFile into the new clip outputFile through the
// SDK's trim job. The job writes into `working`, made beside the output; once it succeeded the new
// clip is moved to the output without replacing anything ("Output Filepath already exists" when
// a file came there meanwhile), and the files placed stay the run's until the caller keeps them
// (see WorkingFolder). The clip's sidecar ("<clip>.sidecar") is moved aside while the clip is open
// and put back at the end; after a successful trim a copy of it, with the first timecode changed
// to the new clip's, is put beside the new clip; a sidecar already there fails the request before
// anything moves ("Output Filepath already exists"), and so does a sidecar copy that files
// refuses (see DeclaredFiles::writes; the refusal is the message), checked after it. A job that
// fails or never ends leaves nothing at the output; the request is reported only once its job has
// ended (a job given up on keeps its working folder to the end of the process). The request at
// fileIndex ends at 100 percent unless its range is reversed or its sidecar cannot be moved aside
// or copied. Its progress goes to progress, which the job's record keeps alive. Needs brawManager.
QvResult trimBRAW(std::uint64_t fileIndex, const qvUtf8String& inputFile, const qvUtf8String& outputFile,
                  std::uint64_t startFrame, std::uint64_t endFrame, DeclaredFiles& files,
                  const std::shared_ptr<TrimProgressTracker>& progress, WorkingFolder& working);

// "<clip's folder>/<clip's name without extension>.sidecar": the clip's sidecar.
qvUtf8String brawSidecarPath(const qvUtf8String& clipPath);
// How long trimBRAW waits for a trim job that stays silent after a failed FlushJobs before it gives
// the job up (the job's record and output are then left alone). Tests shorten it.
extern std::chrono::milliseconds brawTrimJobSilenceLimit;

// The trim job's progress (a percentage) for the request at fileIndex, to the tracker; returns 1.
int brawProgressCallback(TrimProgressTracker& tracker, std::uint64_t fileIndex, float progress);

// Adds "Result", "metadata" and "Streams" for the clip at path to clipObject (its values live in
// document). On failure nothing is added: "Adding Clip failed" (also for a path holding a NUL,
// which the SDK would read as the path before it) or "Impossible to get Source Settings Init
// Data". brawManager must be initialised. The clip stays registered, closed.
QvResult getBRAWInfos(const std::string& path, JsonDocument& document, JsonValue& clipObject);

// "r_frame_rate" of a clip frame rate: {r, 1} for a whole rate, {R x 1000, 1001} for a rate within
// 0.001 of the NTSC rate below the whole rate R; false otherwise and for a rate of 0.
bool brawFrameRateFraction(float frameRate, int& num, int& den);
