#pragma once
// RED clips (".r3d", ".nev") through the RED SDK: described for "-show_metadata", trimmed for
// "-quorvane_trim".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/JobWatch.h"
#include "core/JsonDocument.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"

class DeclaredFiles;
class TrimProgressTracker;
class WorkingFolder;

// What a running trim's callbacks reach through their user data: the request, the run's progress,
// the trim's end and its final status (the RED trim status numbering), held for as long as the
// record lives (a trim given up on keeps it, so its late callbacks touch only its own record).
// The final callback stores the status, then sets done and wakes the waiting thread through watch,
// which every callback tells of its news.
struct R3dTrimUserData {
    std::uint64_t fileIndex = 0;
    std::shared_ptr<TrimProgressTracker> progress;
    std::atomic<int> done{0};
    std::atomic<std::int32_t> status{0};
    JobWatch watch;
};

// Adds "Result", "metadata" and "Streams" for the clip at path to clipObject (its values live in
// document). On failure nothing is added: "Error while loading Clip. Status : <status>" (-1 for a
// path holding a NUL, which the SDK would read as the path before it). The RED library must be
// loaded.
QvResult getR3DInfos(const std::string& path, JsonDocument& document, JsonValue& clipObject);

// True for an optional "-" and at least one ASCII digit, nothing else, whose value fits 32 bits
// (written into value). A number outside that range counts as any other text.
bool parseR3DIntegerText(const std::string& text, int& value);

// ---- Trim ----

// How long trimR3D waits for a callback before it gives the trim up ("Trim never ended : ..."):
// the clip, the trim's data and the library are then left to the SDK. Tests shorten it.
extern std::chrono::milliseconds r3dTrimSilenceLimit;

// The text of a RED trim status ("Job Done" for 2, "Unexpected Status (code: N)" for an unknown one).
std::string r3dStatusText(int code);

// The trim's callback (user points to its R3dTrimUserData): code 1 sets the request's frame, 2 ends
// the trim (an error reported before stays the final status), any other code ends it with that
// status. True for 1 and 2.
bool r3dTrimCallback(int code, void* user, std::uint64_t frame);

// "<clip>.RMD" beside the clip; for the first file of a spanned clip ("A_001.R3D") "A.RMD".
qvUtf8String r3dRmdPath(const qvUtf8String& clipPath);

// Writes the frames [startFrame, endFrame) of inputFile into a new clip through the SDK's trim,
// for the folder of outputFile (the SDK names the files). The SDK writes into `working`, made
// beside the output; once it is done its files are moved into the output folder without replacing
// anything, and stay the run's until the caller keeps them (see WorkingFolder). On success
// finalTrimmedFilepath is the new "_001.R3D" file there; a name already taken fails the request
// ("Error Starting Trim : Trimmed File already exists : <file in the way>") and nothing of the
// trim stays; so does a name the run's results file takes (the refusal of DeclaredFiles::places). After a trim the SDK
// failed, its files are kept where their names are free. The clip's RMD is moved aside while the clip is open, copied
// beside the new clip on success, and put back. The copy's name is known only once the SDK named the clip: the clip's
// own RMD or an existing file there fails the request with the copy's text, and a copy that files refuses (see
// DeclaredFiles::writes) with the refusal; the trimmed clip stays. A trim given up on keeps its
// working folder to the end of the process. The request at fileIndex is complete in progress once
// the trim started. Needs the RED library loaded.
QvResult trimR3D(std::uint64_t fileIndex, const qvUtf8String& inputFile, const qvUtf8String& outputFile,
                 qvUtf8String& finalTrimmedFilepath, std::uint64_t startFrame, std::uint64_t endFrame,
                 DeclaredFiles& files, const std::shared_ptr<TrimProgressTracker>& progress, WorkingFolder& working);
