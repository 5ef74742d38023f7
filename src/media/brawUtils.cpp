#include "media/brawUtils.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "braw/Callback.h"
#include "braw/Clip.h"
#include "braw/Manager.h"
#include "braw/SettingsInitData.h"
#include "braw/sdkObjects.h"
#include "core/DeclaredFiles.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/WorkingFolder.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"
#include "media/asideFile.h"
#include "media/trimUtils.h"

// Every line of the trim carries the routine's name, whichever helper writes it.
#define TRIM_LOG(level, message) QV_LOG_AS((level), __FILE__, "trimBRAW", (message))

std::chrono::milliseconds brawTrimJobSilenceLimit{60000};

namespace {

qvUtf8String resultText(HRESULT result) { return std::to_string(result) + " - " + getHRESULTMessage(result); }

// The timecode of frame 0 of an open clip; empty when the SDK gives none.
qvUtf8String firstTimecode(IBlackmagicRawClip* clip) {
    const char* timecode = nullptr;
    if (!clip || clip->GetTimecodeForFrame(0, &timecode) != S_OK || !timecode) return qvUtf8String();
    return qvUtf8String(timecode);
}

// The sidecar's lines with every old timecode replaced by the new one, LF line ends (one CR
// before a line feed is dropped, as a text-mode read does).
bool adaptSidecar(const qvUtf8String& from, const qvUtf8String& to, const qvUtf8String& oldTimecode,
                  const qvUtf8String& newTimecode) {
    std::string text;
    if (readWholeFile(from, text).error) return false;
    std::istringstream lines(text);
    qvUtf8String adapted;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        qvUtf8String edited(std::move(line));
        edited.replaceString(oldTimecode, newTimecode);
        adapted += edited.toStdString() + "\n";
    }
    return !writeFileContent(to, adapted).error;
}

// Writes the new sidecar (the original's text with the first timecode made the new clip's) into
// the working folder and puts it beside the new clip, never over a file that came there since the
// checks: the name is the user's then.
QvResult writeNewSidecar(const AsideFile& sidecar, const qvUtf8String& outputSidecar, const qvUtf8String& oldTimecode,
                         const qvUtf8String& newTimecode, WorkingFolder& working) {
    QvResult written;
    if (oldTimecode.empty() || newTimecode.empty()) {
        TRIM_LOG(qvLogLevels::WARN, "    - A first Timecode is missing : Sidecar copied unchanged");
        written = working.placeCopy(sidecar.aside(), outputSidecar);
    } else if (oldTimecode != newTimecode) {
        TRIM_LOG(qvLogLevels::INFO, "    - Need to adapt Sidecar with new timecode !");
        const qvUtf8String made = working.pathFor(outputSidecar);
        if (!adaptSidecar(sidecar.aside(), made, oldTimecode, newTimecode))
            return QvResult("Impossible to open streams to adapt Sidecar");
        written = working.place(made, outputSidecar);
    } else {
        TRIM_LOG(qvLogLevels::INFO, "    - No need to adapt Sidecar with new timecode : same timecode");
        written = working.placeCopy(sidecar.aside(), outputSidecar);
    }
    if (!written.error) return QvResult();
    TRIM_LOG(qvLogLevels::ERR, "Impossible to move Sidecar File to new location : From " + sidecar.aside() + " to " +
                                   outputSidecar + " - " + qvUtf8String(written.messageText()));
    return QvResult("Impossible to move Sidecar file to new location");
}

// Puts the trimmed clip's sidecar beside it: the original's text with the first timecode made
// the new clip's.
QvResult carrySidecar(const AsideFile& sidecar, IBlackmagicRawClip* inputClip, const qvUtf8String& outputFile,
                      const qvUtf8String& outputSidecar, WorkingFolder& working) {
    TRIM_LOG(qvLogLevels::INFO,
             "  - Sidecar Trick : moving Sidecar from : " + sidecar.aside() + " to " + outputSidecar);
    std::uint64_t newClipID = 0;
    if (brawManager->AddClipIfNew(outputFile, newClipID) != 0) return QvResult("Impossible to open new BRAW Clip");
    std::shared_ptr<qvBRAW_Clip> newClip;
    brawManager->GetClip(newClip, newClipID);
    if (!newClip) return QvResult("Impossible to open new BRAW Clip : nullptr");

    const qvUtf8String oldTimecode = firstTimecode(inputClip);
    const qvUtf8String newTimecode = firstTimecode(newClip->m_bmClip);
    TRIM_LOG(qvLogLevels::INFO, "    - Old first Timecode : " + oldTimecode + " - New : " + newTimecode);
    QvResult result;
    if (isSameFile(outputSidecar, sidecar.aside()) || isSameFile(outputSidecar, sidecar.original())) {
        // The new clip's name would make its sidecar the original's: never written over.
        TRIM_LOG(qvLogLevels::ERR, "Impossible to move Sidecar File to new location : From " + sidecar.aside() +
                                       " to " + outputSidecar + " - it is the input's own sidecar");
        result = QvResult("Impossible to move Sidecar file to new location");
    } else {
        result = writeNewSidecar(sidecar, outputSidecar, oldTimecode, newTimecode, working);
    }
    newClip->Close(false);
    return result;
}

// The records of trim jobs that may still call back after a failed FlushJobs: kept, reachable,
// for the rest of the process.
std::vector<std::unique_ptr<TrimJobUserData>>& keptTrimRecords() {
    static auto* kept = new std::vector<std::unique_ptr<TrimJobUserData>>();
    return *kept;
}

// After a failed FlushJobs the job may still run: the codec is flushed once more, else the job
// is waited for while it keeps reporting. False when it fell silent before its end.
bool waitForTrimJob(TrimJobUserData& record) {
    if (record.watch.hasEnded() || brawManager->m_codec->FlushJobs() == S_OK) return true;
    if (record.watch.waitForEnd(brawTrimJobSilenceLimit)) return true;
    TRIM_LOG(qvLogLevels::ERR, "Trim job silent for " + std::to_string(brawTrimJobSilenceLimit.count()) +
                                   " ms after FlushJobs failed : given up, what it writes is left as it is");
    return false;
}

// Runs the SDK's trim job on the open clip and waits for it; the job's final result. jobEnded
// tells whether the job is known to have ended (or never ran).
HRESULT runTrimJob(std::uint64_t fileIndex, IBlackmagicRawJob* job, bool& jobEnded,
                   const std::shared_ptr<TrimProgressTracker>& tracker) {
    auto userData = std::make_unique<TrimJobUserData>();
    // The record holds the tracker: a job given up on may call back after the run.
    userData->progressCallback = [fileIndex, tracker](float progress) {
        return brawProgressCallback(*tracker, fileIndex, progress);
    };
    (void)job->SetUserData(userData.get());
    const bool submitted = job->Submit() == S_OK;
    if (!submitted) {
        TRIM_LOG(qvLogLevels::ERR, "Impossible to submit Job");
        // Never submitted, so no callback releases it.
        job->Release();
    }
    if (brawManager->m_codec->FlushJobs() == S_OK) {
        jobEnded = true;
        return userData->resultCode.load();
    }
    TRIM_LOG(qvLogLevels::ERR, "FlushJobs returned Error");
    // The result as the SDK last set it (1 while the job had not completed); the job still has to
    // end before the sidecar is touched or the request reported.
    const HRESULT result = userData->resultCode.load();
    jobEnded = !submitted || waitForTrimJob(*userData);
    // A job given up on may still call back into its record.
    if (!jobEnded) keptTrimRecords().push_back(std::move(userData));
    return result;
}

// Puts the new clip that the job wrote into the working folder at the output, never over a file
// that came there meanwhile.
QvResult placeTrimmedClip(WorkingFolder& working, const qvUtf8String& made, const qvUtf8String& outputFile) {
    const QvResult placed = working.place(made, outputFile);
    if (!placed.error) return placed;
    TRIM_LOG(qvLogLevels::ERR,
             "Impossible to move the trimmed clip into place : " + qvUtf8String(placed.messageText()));
    if (placed.is(QvErrorKind::Exists)) return QvResult("Output Filepath already exists");
    return QvResult("Impossible to move the trimmed clip into place : " + std::string(placed.messageText()));
}

// The trim on the registered, open input clip (the checks, the job, the new sidecar).
QvResult trimOpenClip(std::uint64_t fileIndex, IBlackmagicRawClip* clip, const AsideFile* sidecar,
                      const qvUtf8String& outputFile, std::uint64_t startFrame, std::uint64_t endFrame,
                      TrimOutputFolders& folders, WorkingFolder& working,
                      const std::shared_ptr<TrimProgressTracker>& progress) {
    bool sidecarAttached = false;
    std::uint64_t frameCount = 0;
    (void)clip->GetSidecarFileAttached(&sidecarAttached);
    (void)clip->GetFrameCount(&frameCount);
    if (startFrame > frameCount || endFrame > frameCount)
        return QvResult("Input frame numbers are not good !  - Total frames : " + std::to_string(frameCount) +
                        " - InFrame : " + std::to_string(startFrame) + " - outFrame : " + std::to_string(endFrame));
    if (sidecarAttached) return QvResult("Sidecar should not be attached to input BRAW Clip");
    folders.make(outputFile, sidecar);  // a failure shows when the job writes
    if (pathExists(outputFile)) return QvResult("Output Filepath already exists");
    // The job writes the new clip, under the output's name, into a working folder beside it; the
    // clip takes its place once the job succeeded, and a job that fails or is cancelled leaves
    // nothing at the output.
    if (QvResult made = working.make(outputFile); made.error) {
        TRIM_LOG(qvLogLevels::ERR, workingFolderFailureText(outputFile, made.systemError()));
        return made;
    }
    const qvUtf8String written = working.pathFor(outputFile);

    IBlackmagicRawJob* job = nullptr;
    const HRESULT created =
        clip->CreateJobTrim(written.c_str(), startFrame, endFrame - startFrame, nullptr, nullptr, &job);
    if (created != S_OK) return QvResult("CreateJobTrim returned result not Ok : " + resultText(created));
    if (!job) return QvResult("Job Added is nullptr");
    bool jobEnded = false;
    const HRESULT finalResult = runTrimJob(fileIndex, job, jobEnded, progress);
    // A job given up on may still write: its folder is left to it.
    if (!jobEnded) working.leave();
    if (finalResult != S_OK) return QvResult("Error - Final Result Code is : " + resultText(finalResult));
    if (QvResult placed = placeTrimmedClip(working, written, outputFile); placed.error) return placed;
    if (!sidecar) return QvResult();
    return carrySidecar(*sidecar, clip, outputFile, brawSidecarPath(outputFile), working);
}

QvResult trimRegisteredClip(std::uint64_t fileIndex, const qvUtf8String& inputFile, const AsideFile* sidecar,
                            const qvUtf8String& outputFile, std::uint64_t startFrame, std::uint64_t endFrame,
                            TrimOutputFolders& folders, WorkingFolder& working,
                            const std::shared_ptr<TrimProgressTracker>& progress) {
    std::uint64_t clipID = 0;
    if (brawManager->AddClipIfNew(inputFile, clipID) != 0) return QvResult("Adding Clip failed");
    std::shared_ptr<qvBRAW_Clip> clip;
    brawManager->GetClip(clip, clipID);
    if (!clip || !clip->m_bmClip) return QvResult("Clip is nullptr");
    QvResult result =
        trimOpenClip(fileIndex, clip->m_bmClip, sidecar, outputFile, startFrame, endFrame, folders, working, progress);
    TRIM_LOG(qvLogLevels::INFO, "Closing BRAW Clip");
    releaseClip(std::move(clip));
    return result;
}

}  // namespace

qvUtf8String brawSidecarPath(const qvUtf8String& clipPath) {
    const FilePath file(clipPath);
    return file.getParentFolder() + "/" + file.getFileName(false) + ".sidecar";
}

int brawProgressCallback(TrimProgressTracker& tracker, std::uint64_t fileIndex, float progress) {
    tracker.setPercent(fileIndex, progress);
    return 1;
}

QvResult trimBRAW(std::uint64_t fileIndex, const qvUtf8String& inputFile, const qvUtf8String& outputFile,
                  std::uint64_t startFrame, std::uint64_t endFrame, DeclaredFiles& files,
                  const std::shared_ptr<TrimProgressTracker>& progress, WorkingFolder& working) {
    if (endFrame < startFrame) return QvResult("FrameOut is superior to FrameIn for filepath : " + inputFile);
    TRIM_LOG(qvLogLevels::INFO, "Processing BRAW : " + inputFile);
    AsideFile sidecar(AsideKind::Sidecar, brawSidecarPath(inputFile));

    // Another run of this clip goes first; what a run that died left aside comes back.
    bool leftover = false;
    QvResult recovered;
    if (QvResult claimed = sidecar.claim(leftover, recovered); claimed.error) {
        TRIM_LOG(qvLogLevels::ERR, qvUtf8String(claimed.messageText()));
        return claimed;
    }
    if (leftover) {
        if (recovered.error)
            TRIM_LOG(qvLogLevels::ERR, "Impossible to move back Sidecar left by an earlier run : From " +
                                           sidecar.aside() + " to " + sidecar.original() + " - " +
                                           qvUtf8String(recovered.messageText()));
        else
            TRIM_LOG(qvLogLevels::INFO, "  - Sidecar left by an earlier run moved back : From " + sidecar.aside() +
                                            " to " + sidecar.original());
    }
    if (pathExists(sidecar.original())) {
        // Checked before anything moves: a FIFO would block the rename's copy, and the user's own
        // file beside the new clip is never written over.
        if (isPresentButNotRegularFile(sidecar.original())) {
            TRIM_LOG(qvLogLevels::ERR, "Impossible to move Sidecar File to Temp Destination : From " +
                                           sidecar.original() + " to " + sidecar.aside() + " - not a regular file");
            return QvResult("Impossible to move Sidecar File to temp destination");
        }
        // An existing file there fails first, with its own text; one the run reads or writes
        // (the requests, the results written later, a clip, another output) fails as refused.
        const qvUtf8String outputSidecar = brawSidecarPath(outputFile);
        if (pathExists(outputSidecar)) {
            TRIM_LOG(qvLogLevels::ERR, "Output Sidecar already exists : " + outputSidecar);
            return QvResult("Output Filepath already exists");
        }
        if (QvResult refused = files.writes(outputSidecar, "sidecar copy"); refused.error) {
            TRIM_LOG(qvLogLevels::ERR, qvUtf8String(refused.messageText()));
            return refused;
        }
        TRIM_LOG(qvLogLevels::INFO,
                 "  - Sidecar Must be Moved before : From " + sidecar.original() + " to " + sidecar.aside());
        const qvUtf8String folder = FilePath(inputFile).getParentFolder();
        if (!checkWritableFolder(folder)) {
            const qvUtf8String text =
                "Impossible to move Sidecar File before Trimming BRAW file - Parent folder is not writable : " + folder;
            TRIM_LOG(qvLogLevels::ERR, text);
            return QvResult(text);
        }
        if (QvResult moved = sidecar.moveAside(); moved.error) {
            TRIM_LOG(qvLogLevels::ERR, "Impossible to move Sidecar File to Temp Destination : From " +
                                           sidecar.original() + " to " + sidecar.aside() + " - " +
                                           qvUtf8String(moved.messageText()));
            return QvResult("Impossible to move Sidecar File to temp destination");
        }
    }

    // Made once the clip is open, and taken away again when the request fails.
    TrimOutputFolders folders;
    QvResult result = trimRegisteredClip(fileIndex, inputFile, sidecar.isAside() ? &sidecar : nullptr, outputFile,
                                         startFrame, endFrame, folders, working, progress);
    // What the job left in the working folder goes before the folders made for the output.
    working.remove();
    if (working.hasPlaced()) folders.keepWith(working);

    if (sidecar.isAside()) {
        TRIM_LOG(qvLogLevels::INFO, "  - At the end, moving back original sidecar to original location : from " +
                                        sidecar.aside() + " to " + sidecar.original());
        if (QvResult moved = sidecar.moveBack(); moved.error)
            TRIM_LOG(qvLogLevels::ERR,
                     "Impossible to move Sidecar File from temp destination to initial destination : "
                     "From " +
                         sidecar.aside() + " to " + sidecar.original() + " - " + qvUtf8String(moved.messageText()));
    }
    brawProgressCallback(*progress, fileIndex, 100.0f);
    return result;
}

namespace {

std::string fixedSixDecimals(float value) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

std::string flagText(bool value) { return value ? "1" : "0"; }

std::string numberText(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

using SettingsData = tqSettingsInitData;

// The members of "metadata", in their order, each with the text of its setting.
struct MetadataField {
    const char* key;
    std::string (*text)(const SettingsData&);
};
const MetadataField kMetadataFields[] = {
    {"timecode", [](const SettingsData& d) { return fixedText(d.timecode); }},
    {"embeddedLutAvailable", [](const SettingsData& d) { return flagText(d.embeddedLutAvailable); }},
    {"sidecarLutAvailable", [](const SettingsData& d) { return flagText(d.sidecarLutAvailable); }},
    {"timecodeIsDropFrame", [](const SettingsData& d) { return flagText(d.timecodeIsDropFrame); }},
    {"gamut", [](const SettingsData& d) { return fixedText(d.gamut); }},
    {"gamma", [](const SettingsData& d) { return fixedText(d.gamma); }},
    {"iso", [](const SettingsData& d) { return std::to_string(d.iso); }},
    {"exposure", [](const SettingsData& d) { return fixedSixDecimals(d.exposure); }},
    {"highlightRecovery", [](const SettingsData& d) { return flagText(d.highlightRecovery); }},
    {"lut", [](const SettingsData& d) { return fixedText(d.lut); }},
    {"colorTemp", [](const SettingsData& d) { return std::to_string(d.colorTemp); }},
    {"tint", [](const SettingsData& d) { return std::to_string(d.tint); }},
    {"saturation", [](const SettingsData& d) { return fixedSixDecimals(d.toneValues.saturation); }},
    {"contrast", [](const SettingsData& d) { return fixedSixDecimals(d.toneValues.contrast); }},
    {"midpoint", [](const SettingsData& d) { return fixedSixDecimals(d.toneValues.midpoint); }},
    {"highlight", [](const SettingsData& d) { return fixedSixDecimals(d.toneValues.highlight); }},
    {"shadow", [](const SettingsData& d) { return fixedSixDecimals(d.toneValues.shadow); }},
    {"whiteLvl", [](const SettingsData& d) { return fixedSixDecimals(d.toneValues.whiteLvl); }},
    {"blackLvl", [](const SettingsData& d) { return fixedSixDecimals(d.toneValues.blackLvl); }},
    {"useVideoBlackLvl", [](const SettingsData& d) { return flagText(d.toneValues.useVideoBlackLvl); }},
};

void addMetadata(JsonDocument& document, JsonValue& clipObject, const SettingsData& data) {
    JsonValue metadata(rapidjson::kObjectType);
    for (const MetadataField& field : kMetadataFields)
        document.addString(metadata, field.key, field.text(data));
    document.addValue(clipObject, "metadata", metadata);
}

void addStreamHead(JsonDocument& document, JsonValue& stream, const char* type, unsigned index) {
    document.addString(stream, "Type", type);
    document.addUint(stream, "Index", index);
    document.addString(stream, "Codec", "BRAW");
    document.addInt(stream, "codec_id", -1);
    document.addString(stream, "codec_tag", "braw");
    document.addUint(stream, "Supported", 1);
}

struct AudioFacts {
    std::uint32_t channels = 0;
    std::uint64_t samples = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bitDepth = 0;
};

// False when the clip has no audio interface; a getter that fails leaves its value 0.
bool readAudio(IBlackmagicRawClip* clip, AudioFacts& facts) {
    IBlackmagicRawClipAudio* audio = nullptr;
    if (!clip || queryInterface(clip, IID_IBlackmagicRawClipAudio, audio) != S_OK || !audio) return false;
    (void)audio->GetAudioChannelCount(&facts.channels);
    (void)audio->GetAudioSampleCount(&facts.samples);
    (void)audio->GetAudioSampleRate(&facts.sampleRate);
    (void)audio->GetAudioBitDepth(&facts.bitDepth);
    audio->Release();
    return true;
}

}  // namespace

// Logged under the describing function, whose lines these are.
#define BRAW_INFOS_LOG(level, message) QV_LOG_AS((level), __FILE__, "getBRAWInfos", (message))

bool brawFrameRateFraction(float frameRate, int& num, int& den) {
    const double rate = static_cast<double>(frameRate);
    const double whole = std::round(rate);
    // A rate whose fraction would not fit the 32-bit numerator is no rate a clip has.
    if (!(std::fabs(whole) < 2000000.0)) {
        BRAW_INFOS_LOG(qvLogLevels::ERR, "Framerate not rounded and not NTSC !!");
        return false;
    }
    if (rate == whole) {
        num = static_cast<int>(rate);
        den = 1;
    } else {
        BRAW_INFOS_LOG(qvLogLevels::INFO, "Framerate is not rounded ! " + numberText(rate));
        const double ntsc = whole * 1000 / 1001;
        BRAW_INFOS_LOG(qvLogLevels::INFO, "Associated NTSC framerate : " + numberText(ntsc));
        if (!(std::fabs(ntsc - rate) < 0.001)) {
            BRAW_INFOS_LOG(qvLogLevels::ERR, "Framerate not rounded and not NTSC !!");
            return false;
        }
        BRAW_INFOS_LOG(qvLogLevels::INFO, "Detected as NTSC");
        num = static_cast<int>(whole) * 1000;
        den = 1001;
    }
    return num != 0;
}

QvResult getBRAWInfos(const std::string& path, JsonDocument& document, JsonValue& clipObject) {
    std::uint64_t clipID = 0;
    // The SDK opens the clip and its sidecar: a FIFO or a device would block it, and it reads a
    // path only up to a NUL.
    const bool openable = JsonDocument::isWhole(path) && !isPresentButNotRegularFile(qvUtf8String(path)) &&
                          !isPresentButNotRegularFile(brawSidecarPath(qvUtf8String(path)));
    if (!openable || !brawManager || brawManager->AddClipIfNew(qvUtf8String(path), clipID) != 0) {
        QV_LOG(qvLogLevels::ERR, "Clip Add failed");
        return QvResult("Adding Clip failed");
    }
    std::shared_ptr<qvBRAW_Clip> clip;
    brawManager->GetClip(clip, clipID);
    std::shared_ptr<tqSettingsInitData> data;
    const QvResult read = brawManager->getAllDataFromClip(clipID, data);
    if (read.error || !clip || !data) {
        QV_LOG(qvLogLevels::ERR, "Impossible to get Source Settings Init Data");
        (void)releaseClip(clip);  // always 0
        return QvResult("Impossible to get Source Settings Init Data");
    }

    JsonValue result(rapidjson::kObjectType);
    document.addUint(result, "MainStreamIndex", 0);
    document.addValue(clipObject, "Result", result);
    addMetadata(document, clipObject, *data);

    JsonValue streams(rapidjson::kArrayType);
    JsonValue video(rapidjson::kObjectType);
    addStreamHead(document, video, "Video", 0);
    document.addUint64(video, "nb_frames", clip->m_frameCount);
    document.addDouble(video, "frameRateFloat", static_cast<double>(clip->m_frameRate));
    document.addUint(video, "width", clip->m_width);
    document.addUint(video, "height", clip->m_height);
    if (int num = 0, den = 0; brawFrameRateFraction(clip->m_frameRate, num, den)) {
        JsonValue rate(rapidjson::kObjectType);
        document.addInt(rate, "num", num);
        document.addInt(rate, "den", den);
        document.addValue(video, "r_frame_rate", rate);
    }
    document.pushValue(streams, video);

    AudioFacts audio;
    if (!readAudio(clip->m_bmClip, audio)) {
        QV_LOG(qvLogLevels::ERR, "Impossible to query IBlackmagicRawClipAudio interface");
    } else if (audio.samples != 0) {
        JsonValue stream(rapidjson::kObjectType);
        addStreamHead(document, stream, "Audio", 1);
        document.addUint(stream, "channels", audio.channels);
        document.addUint64(stream, "duration", audio.samples);
        document.addUint(stream, "sample_rate", audio.sampleRate);
        document.addUint(stream, "bits_per_coded_sample", audio.bitDepth);
        document.pushValue(streams, stream);
    }
    document.addValue(clipObject, "Streams", streams);
    (void)releaseClip(clip);  // always 0
    return QvResult();
}
