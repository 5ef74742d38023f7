#pragma once
// The camera-RAW trim job's requests and its job-wide progress: the request file the panel
// writes ("input_file", "output_file", "start_time_frame", "end_time_frame" per element), and
// the tracker that turns each request's progress into the line the panel reads:
//   <<{"currentFileIndex": <request>,"progress": <percent of the job's frames>}>>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// Kinds of request, from the input's extension compared lower-cased.
inline constexpr int kTrimKindUnknown = 0;
inline constexpr int kTrimKindBRAW = 1;  // "braw"
inline constexpr int kTrimKindR3D = 2;   // "r3d"
inline constexpr int kTrimKindNEV = 3;   // "nev", read through the RED SDK

// Requests after this many are ignored without a message.
inline constexpr std::size_t kMaxTrimRequests = 50000;

// One element of the request file.
struct TrimAction {
    int type = kTrimKindUnknown;
    qvUtf8String inputFile;
    qvUtf8String outputFile;
    std::uint64_t startFrame = 0;
    std::uint64_t endFrame = 0;  // the frames kept end just before it
    float progress = 0.0f;       // share done, 0 to 1; written only by the tracker
};

using TrimActionList = std::shared_ptr<std::vector<std::shared_ptr<TrimAction>>>;

// The kind of a request for the input path (kTrimKind*).
int trimKindOf(const qvUtf8String& inputFile);

// Appends the file's requests to trimActions and the kind of each request of a known kind to
// requestKinds, in file order. On failure the message says why ("Error Reading Json : ..."),
// and what was read before the failure stays in both lists. Neither logs nor prints.
QvResult readTrimRequests(const qvUtf8String& path, TrimActionList trimActions, std::vector<int>& requestKinds);

// The job-wide progress over a list of requests. The SDKs' callbacks call it from their own
// threads: every update and its line happen under one lock, so lines never interleave and a
// value never changes while a line is computed. A line costs the same for any number of
// requests: the done frames are kept as a running sum.
class TrimProgressTracker {
public:
    explicit TrimProgressTracker(TrimActionList trimActions);
    // Prints to out instead of standard output (tests).
    TrimProgressTracker(TrimActionList trimActions, std::ostream& out);

    // The request at fileIndex has just written frame: its progress becomes
    // (frame + 1 - start) / (end - start). Only called for requests whose end lies above their start.
    void setFrame(std::uint64_t fileIndex, std::uint64_t frame);
    // The request at fileIndex is percent (0 to 100) done.
    void setPercent(std::uint64_t fileIndex, float percent);

    std::uint64_t totalFrames() const { return m_totalFrames; }

private:
    // Stores the request's progress, updates the running sum and prints; m_mutex held.
    void update(std::uint64_t fileIndex, float progress);
    // Writes the line of the whole job; m_mutex held.
    void print(int fileIndex);

    std::mutex m_mutex;
    std::uint64_t m_totalFrames = 0;  // sum of the requests' spans
    TrimActionList m_trimActions;
    std::vector<std::uint64_t> m_doneFrames;  // per request: span x progress, truncated
    std::uint64_t m_doneSum = 0;              // sum of m_doneFrames
    std::ostream& m_out;
    bool m_outFailed = false;  // a line could not be written; logged once
};

class AsideFile;
class WorkingFolder;

// The missing folders of a request's output, made once its clip is open: when the object goes,
// those it made are removed again (each only while empty) unless the request's placed files took
// them.
class TrimOutputFolders {
public:
    TrimOutputFolders() = default;
    ~TrimOutputFolders();
    TrimOutputFolders(const TrimOutputFolders&) = delete;
    TrimOutputFolders& operator=(const TrimOutputFolders&) = delete;

    // Makes the missing levels of the output's folder; a failure is logged, and shows when the
    // output is written. The name of a companion that the trim has aside stays free for its way
    // back: levels that took it are removed again at once, and the output's folder stays missing.
    void make(const qvUtf8String& outputFile, const AsideFile* companion);
    // The request put files in place: the folders go with them (see WorkingFolder), kept once
    // the request is reported.
    void keepWith(WorkingFolder& working);

private:
    std::vector<std::string> m_made;
};

class DeclaredFiles;
class JsonDocument;

// Trims the request at index with the SDK of its kind and appends its result object to results
// (an array): "input_file", "output_file", "success", "details", "finalTrimmedFilepath". Paths
// that are not absolute fail the request before anything is moved or created, and so does an
// output that files refuses (see DeclaredFiles::writes). The SDK writes into `working`; what the
// request put at its final names stays the run's (removed by a termination signal) until the
// caller has written the results and keeps it (WorkingFolder::keepPlaced). The request's progress
// goes to the run's tracker, which a job given up on keeps alive. The SDK the kind needs must be
// loaded.
void trim_and_fillJsonOutput(std::uint64_t index, const TrimAction& action, JsonDocument& results, DeclaredFiles& files,
                             const std::shared_ptr<TrimProgressTracker>& progress, WorkingFolder& working);

// Writes the results document to path (through a temporary file); a failure is only logged.
void writeTrimResults(const JsonDocument& results, const std::string& path);
// The log line of a results write that failed.
void reportTrimResultsWriteFailure();
