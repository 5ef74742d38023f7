#include "media/trimUtils.h"

#include <algorithm>
#include <iostream>

#include "core/AtomicFileWriter.h"
#include "core/CommandVoice.h"
#include "core/DeclaredFiles.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/JsonDocument.h"
#include "core/WorkingFolder.h"
#include "core/qvLogging.h"
#include "media/asideFile.h"
#include "media/brawUtils.h"
#include "media/r3dUtils.h"
#include "platform/temporaryFiles.h"

namespace {

const std::string kReadError = "Error Reading Json : ";

QvResult keyError(std::size_t index, const char* key, JsonError error) {
    const char* reason = error == JsonError::NotFound ? "Key not found in Object" : "Error Syntax";
    return QvResult(kReadError + "Object at index " + std::to_string(index) + " and key : " + key + " : " + reason);
}

JsonError getUint64(const JsonValue& object, const char* key, std::uint64_t& out) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd()) return JsonError::NotFound;
    if (!member->value.IsUint64()) return JsonError::ErrorJsonSyntax;
    out = member->value.GetUint64();
    return JsonError::NoError;
}

// Reads one element; the request's kind is counted as soon as its input is known.
QvResult readTrimAction(const JsonValue& element, std::size_t index, TrimAction& action,
                        std::vector<int>& requestKinds) {
    std::string text;
    JsonError rc = JsonDocument::getPath(element, "input_file", text, action.inputFileUsable);
    if (rc != JsonError::NoError) return keyError(index, "input_file", rc);
    action.inputFile = text;
    // A clip that cannot be named is never opened: it needs no SDK.
    action.type = action.inputFileUsable ? trimKindOf(action.inputFile) : kTrimKindUnknown;
    if (action.type != kTrimKindUnknown) requestKinds.push_back(action.type);
    rc = JsonDocument::getPath(element, "output_file", text, action.outputFileUsable);
    if (rc != JsonError::NoError) return keyError(index, "output_file", rc);
    action.outputFile = text;
    rc = getUint64(element, "start_time_frame", action.startFrame);
    if (rc != JsonError::NoError) return keyError(index, "start_time_frame", rc);
    rc = getUint64(element, "end_time_frame", action.endFrame);
    if (rc != JsonError::NoError) return keyError(index, "end_time_frame", rc);
    return QvResult();
}

// Frames a request adds to the job: none when its end lies below its start.
std::uint64_t spanOf(const TrimAction& action) {
    return action.endFrame > action.startFrame ? action.endFrame - action.startFrame : 0;
}

// span x progress, truncated towards zero; values outside the 64-bit range are clamped.
std::uint64_t doneFramesOf(std::uint64_t span, float progress) {
    const double done = static_cast<double>(span) * static_cast<double>(progress);
    if (!(done > 0.0)) return 0;
    if (done >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(done);
}

}  // namespace

int trimKindOf(const qvUtf8String& inputFile) {
    const qvUtf8String extension = getExtension(inputFile, true);
    if (extension == "braw") return kTrimKindBRAW;
    if (extension == "r3d") return kTrimKindR3D;
    if (extension == "nev") return kTrimKindNEV;
    return kTrimKindUnknown;
}

QvResult readTrimRequests(const qvUtf8String& path, TrimActionList trimActions, std::vector<int>& requestKinds) {
    JsonDocument document;
    if (const QvResult read = document.readFile(path); read.error)
        return QvResult::failure(read.kind(), kReadError + std::string(read.messageText()));
    const JsonValue& root = document.root();
    if (!root.IsArray()) return QvResult(kReadError + "Json should be an Array");
    std::size_t index = 0;
    for (const JsonValue& element : root.GetArray()) {
        if (!element.IsObject()) return QvResult(kReadError + "Element in Array is not Object");
        auto action = std::make_shared<TrimAction>();
        if (QvResult failed = readTrimAction(element, index, *action, requestKinds); failed.error) return failed;
        trimActions->push_back(std::move(action));
        if (++index == kMaxTrimRequests) break;
    }
    return QvResult();
}

TrimProgressTracker::TrimProgressTracker(TrimActionList trimActions)
    : TrimProgressTracker(std::move(trimActions), std::cout) {}

TrimProgressTracker::TrimProgressTracker(TrimActionList trimActions, std::ostream& out)
    : m_trimActions(std::move(trimActions)), m_out(out) {
    m_doneFrames.reserve(m_trimActions->size());
    for (const auto& action : *m_trimActions) {
        m_totalFrames += spanOf(*action);
        const std::uint64_t done = doneFramesOf(spanOf(*action), action->progress);
        m_doneFrames.push_back(done);
        m_doneSum += done;
    }
}

void TrimProgressTracker::setFrame(std::uint64_t fileIndex, std::uint64_t frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const TrimAction& action = *(*m_trimActions)[fileIndex];
    const float produced = static_cast<float>(frame + 1 - action.startFrame);
    const float span = static_cast<float>(action.endFrame - action.startFrame);
    update(fileIndex, produced / span);
}

void TrimProgressTracker::setPercent(std::uint64_t fileIndex, float percent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    update(fileIndex, percent / 100.0f);
}

void TrimProgressTracker::update(std::uint64_t fileIndex, float progress) {
    TrimAction& action = *(*m_trimActions)[fileIndex];
    // A request's progress never goes back: a late report of a job is dropped.
    if (progress < action.progress) return;
    action.progress = progress;
    const std::uint64_t done = doneFramesOf(spanOf(action), progress);
    m_doneSum = m_doneSum - m_doneFrames[fileIndex] + done;
    m_doneFrames[fileIndex] = done;
    print(static_cast<int>(fileIndex));
}

void TrimProgressTracker::print(int fileIndex) {
    const double percent =
        m_totalFrames == 0 ? 0.0 : static_cast<double>(m_doneSum) / static_cast<double>(m_totalFrames) * 100.0;
    m_out << progressLine(kIndexedProgress, fileIndex, percent) << std::flush;
    // A reader that went away (a closed pipe) must not end the job: its files still go back.
    if (!m_out && !m_outFailed) {
        m_outFailed = true;
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "TrimProgressTracker",
                  "Progress lines can no longer be written : the job goes on without them");
    }
}

// The per-request lines carry the step's name, whichever helper writes them.
#define TRIM_STEP_LOG(level, message) QV_LOG_AS((level), __FILE__, "trim_and_fillJsonOutput", (message))

namespace {

// The details of a request whose files were taken back since no results file could report them.
const char* const kResultsNotWritten = "Results could not be written : the trimmed files were taken back";
const char* const kResultsNotWrittenFilesStayed =
    "Results could not be written : the trimmed files could not all be taken back";

// Paths from the panel are used only when absolute: a relative one (a Windows drive path too)
// would be resolved against the working folder. One that is no valid text (a NUL, bytes that are
// not UTF-8) names no file the results could name, and is refused in the same words.
bool isAbsolutePath(const qvUtf8String& path, bool usable) { return usable && !path.empty() && path.front() == '/'; }

QvResult trimRequest(std::uint64_t index, const TrimAction& action, qvUtf8String& finalTrimmedFilepath,
                     DeclaredFiles& files, const std::shared_ptr<TrimProgressTracker>& progress,
                     WorkingFolder& working) {
    if (!isAbsolutePath(action.inputFile, action.inputFileUsable))
        return QvResult("Path is not absolute : " + action.inputFile);
    if (!isAbsolutePath(action.outputFile, action.outputFileUsable))
        return QvResult("Path is not absolute : " + action.outputFile);
    // Never over the requests, the results, a clip of the job or an earlier request's output.
    if (QvResult refused = files.writes(action.outputFile, "trim output"); refused.error) return refused;
    // A FIFO or a device named as the clip would block the SDK's open: no clip of a known format.
    if (isPresentButNotRegularFile(action.inputFile)) {
        TRIM_STEP_LOG(qvLogLevels::ERR, "Not a regular file : " + action.inputFile);
        return QvResult("Unknown format");
    }
    switch (action.type) {
        case kTrimKindBRAW:
            return trimBRAW(index, action.inputFile, action.outputFile, action.startFrame, action.endFrame, files,
                            progress, working);
        case kTrimKindR3D:
        case kTrimKindNEV:
            return trimR3D(index, action.inputFile, action.outputFile, finalTrimmedFilepath, action.startFrame,
                           action.endFrame, files, progress, working);
        default:
            return QvResult("Unknown format");
    }
}

}  // namespace

void declareTrimInputs(const TrimAction& action, DeclaredFiles& files) {
    if (!action.inputFileUsable) return;
    files.reads(action.inputFile, "trimmed clip");
    if (action.type == kTrimKindBRAW) {
        const qvUtf8String sidecar = brawSidecarPath(action.inputFile);
        files.reads(sidecar, "trimmed clip's sidecar");
        files.reads(asideNameOf(AsideKind::Sidecar, sidecar), "aside name of a trimmed clip's sidecar");
    } else if (action.type == kTrimKindR3D || action.type == kTrimKindNEV) {
        const qvUtf8String rmd = r3dRmdPath(action.inputFile);
        files.reads(rmd, "trimmed clip's RMD");
        files.reads(asideNameOf(AsideKind::RMD, rmd), "aside name of a trimmed clip's RMD");
    }
}

void trim_and_fillJsonOutput(std::uint64_t index, const TrimAction& action, TrimResults& results, DeclaredFiles& files,
                             const std::shared_ptr<TrimProgressTracker>& progress) {
    TRIM_STEP_LOG(qvLogLevels::INFO, "trim_and_fillJsonOutput for " + std::to_string(index));
    qvUtf8String finalTrimmedFilepath;
    auto working = std::make_unique<WorkingFolder>();
    const QvResult result = trimRequest(index, action, finalTrimmedFilepath, files, progress, *working);
    // What a killed run left in the output folder (a working folder may hold gigabytes of partial
    // clip) goes, whatever became of this request; once the request is over, a run it waited for
    // has ended too.
    if (isAbsolutePath(action.outputFile, action.outputFileUsable))
        platform::removeStaleTemporaries(FilePath(action.outputFile).getParentFolder().toStdString());
    if (action.type == kTrimKindBRAW) finalTrimmedFilepath = action.outputFile;
    results.add(action, result, finalTrimmedFilepath, std::move(working));
}

TrimResults::TrimResults(std::string path, std::shared_ptr<const platform::HeldEntry> standing)
    : m_document(std::make_unique<JsonDocument>()),
      m_path(std::move(path)),
      m_replaceable(std::move(standing)),
      m_rewrite([this] { write(); }) {
    m_document->init(false);
    m_rewrite.keepPace();
}

TrimResults::~TrimResults() = default;

void TrimResults::add(const TrimAction& action, const QvResult& result, const qvUtf8String& finalTrimmedFilepath,
                      std::unique_ptr<WorkingFolder> working) {
    m_rewrite.change([&] {
        TRIM_STEP_LOG(qvLogLevels::INFO, "Creating Current Json");
        JsonDocument& document = *m_document;
        JsonValue object(rapidjson::kObjectType);
        document.addString(object, "input_file", action.inputFile);
        document.addString(object, "output_file", action.outputFile);
        document.addBool(object, "success", !result.error);
        document.addString(object, "details", result.error ? std::string(result.messageText()) : std::string());
        document.addString(object, "finalTrimmedFilepath", finalTrimmedFilepath);
        const std::size_t position = document.root().Size();
        document.pushValue(document.root(), object);
        if (working->hasPlaced()) m_unreported.push_back({position, std::move(working)});
        TRIM_STEP_LOG(qvLogLevels::INFO, "Current Json Created");
    });
}

void TrimResults::finish() {
    m_rewrite.change([] {});
    m_rewrite.flush();
}

void TrimResults::write() {
    TRIM_STEP_LOG(qvLogLevels::INFO, "Writing JSON Output");
    AtomicFileWriter out(m_path);
    out.replaceOnly(m_replaceable);
    QvResult written = m_document->writeTo(out);
    if (!written.error) written = out.flush();
    if (!written.error) {
        std::vector<WorkingFolder*> jobs;
        for (const Unreported& request : m_unreported)
            jobs.push_back(request.working.get());
        written = commitReport(out, jobs);
    }
    if (!written.error && out.committedEntry()) m_replaceable = out.committedEntry();
    if (written.error) {
        TRIM_STEP_LOG(qvLogLevels::ERR, qvUtf8String(written.messageText()));
        reportTrimResultsWriteFailure();
        takeBackUnreported();
    } else {
        TRIM_STEP_LOG(qvLogLevels::INFO, "Json Output exported with success");
    }
    m_unreported.clear();
    removeFoldersLeft();
}

void TrimResults::takeBackUnreported() {
    for (Unreported& request : m_unreported) {
        JsonValue& object = m_document->root()[static_cast<rapidjson::SizeType>(request.position)];
        std::string output;
        (void)JsonDocument::getString(object, "output_file", output);
        const std::vector<std::string> stayed = request.working->takeBackPlaced();
        request.working->handFoldersLeftTo(m_foldersLeft);
        if (stayed.empty())
            TRIM_STEP_LOG(qvLogLevels::ERR, "Trimmed files taken back, no results file reports them : " + output);
        for (const std::string& file : stayed)
            TRIM_STEP_LOG(qvLogLevels::ERR, "Trimmed file not taken back, no results file reports it : " + file);
        object["success"].SetBool(false);
        object["details"].SetString(stayed.empty() ? kResultsNotWritten : kResultsNotWrittenFilesStayed,
                                    m_document->getAllocator());
    }
}

void TrimResults::removeFoldersLeft() {
    if (m_foldersLeft.empty()) return;
    // Outermost first, as removeFoldersMade takes them, whichever request made them: a folder's
    // path is longer than that of the folder holding it.
    std::stable_sort(m_foldersLeft.begin(), m_foldersLeft.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    removeFoldersMade(m_foldersLeft);
}

TrimOutputFolders::~TrimOutputFolders() { removeFoldersMade(m_made); }

void TrimOutputFolders::make(const qvUtf8String& outputFile, const AsideFile* companion) {
    const qvUtf8String folder = FilePath(outputFile).getParentFolder();
    if (isFolder(folder)) return;
    if (QvResult made = makeMissingFolders(folder.toStdString(), m_made); made.error)
        TRIM_STEP_LOG(qvLogLevels::ERR, qvUtf8String(made.messageText()));
    // Only a level made here counts: a file saved at the companion's name meanwhile is the user's.
    const auto tookTheName = [&](const std::string& level) { return isSameFile(level, companion->original()); };
    if (companion && companion->isAside() && std::any_of(m_made.begin(), m_made.end(), tookTheName)) {
        TRIM_STEP_LOG(qvLogLevels::ERR, "Output folder not made : it would take the name of " + companion->original());
        removeFoldersMade(m_made);
    }
}

void TrimOutputFolders::keepWith(WorkingFolder& working) { working.adoptFoldersMade(m_made); }

void reportTrimResultsWriteFailure() {
    TRIM_STEP_LOG(qvLogLevels::ERR, "Error while writing Json Output : " + getJsonErrorText(JsonError::ErrorWriting));
}
