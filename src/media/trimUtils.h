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
#include <optional>
#include <string>
#include <vector>

#include "core/QvResult.h"
#include "core/ThrottledRewrite.h"
#include "core/WorkingFolder.h"
#include "core/qvUtf8String.h"
#include "platform/filesystem.h"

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
    // False for a path that is not a valid text (JsonDocument::isValidText; shown by showText):
    // it names no file, and fails the request.
    bool inputFileUsable = true;
    bool outputFileUsable = true;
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

// The results file of a trim run: one object per request, in request order ("input_file",
// "output_file", "success", "details", "finalTrimmedFilepath"), rewritten whole through a
// temporary file at most every 250 ms (ThrottledRewrite), also while the next request runs, and
// once more at the end. A request's placed files are kept exactly when a results file that
// reports the request takes its name (commitReport); a write that fails takes them back (ERR
// line) and turns the request's result into a failure, so that a retry finds its way free.
// A write replaces only what stood at the path as the run began (`standing`, see entryAt) or
// what its own last write put there, each held from then on so that no other file passes for it
// (a file system may number files anew, or give a freed number to a new file): anything else found
// there (a clip the run placed, a companion it moved aside, any file that appeared meanwhile)
// stays, and that write fails.
class TrimResults {
public:
    TrimResults(std::string path, std::shared_ptr<const platform::HeldEntry> standing);
    ~TrimResults();
    TrimResults(const TrimResults&) = delete;
    TrimResults& operator=(const TrimResults&) = delete;

    // Appends the request's result object; working holds what the request placed.
    void add(const TrimAction& action, const QvResult& result, const qvUtf8String& finalTrimmedFilepath,
             std::unique_ptr<WorkingFolder> working);
    // Writes the document once more: after the last request, and before an error ends the run.
    void finish();

private:
    // One write of the whole document; under the rewrite's lock.
    void write();
    // After a failed write: the requests it would have reported give their files back.
    void takeBackUnreported();
    // Tries again the folders that take-backs left since later requests still used them.
    void removeFoldersLeft();

    // A request whose placed files no written results file reports yet.
    struct Unreported {
        std::size_t position;  // of its object in the document
        std::unique_ptr<WorkingFolder> working;
    };
    std::unique_ptr<JsonDocument> m_document;
    std::string m_path;
    std::vector<Unreported> m_unreported;
    // Folders the run made that a take-back left (see WorkingFolder::handFoldersLeftTo), for each
    // later write to try again, the last one after the last request.
    std::vector<std::string> m_foldersLeft;
    std::shared_ptr<const platform::HeldEntry> m_replaceable;  // what a write may replace at m_path
    ThrottledRewrite m_rewrite;                                // last: its thread ends before the rest goes
};

// Declares what the request reads (see DeclaredFiles::reads), so that no results file or output
// is written over it: its clip, and the clip's sidecar or RMD under its own name and under its
// aside name, which the trim moves. A clip that cannot be named declares nothing.
void declareTrimInputs(const TrimAction& action, DeclaredFiles& files);

// Trims the request at index with the SDK of its kind and adds its result to results. Paths that
// are not absolute, or are no valid text (a NUL, bytes that are not UTF-8), fail the request
// before anything is moved or created ("Path is not absolute : <path>"), and so does an output
// that files refuses (see DeclaredFiles::writes). The SDK writes into a working folder; what the
// request puts at its final names stays the run's (removed by a termination signal) until results
// report it. The request's progress goes to the run's tracker, which a job given up on keeps
// alive. The SDK the kind needs must be loaded.
void trim_and_fillJsonOutput(std::uint64_t index, const TrimAction& action, TrimResults& results, DeclaredFiles& files,
                             const std::shared_ptr<TrimProgressTracker>& progress);

// The log line of a results write that failed.
void reportTrimResultsWriteFailure();
