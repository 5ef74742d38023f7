#include "media/r3dUtils.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "core/DeclaredFiles.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/WorkingFolder.h"
#include "core/qvLogging.h"
#include "media/asideFile.h"
#include "media/r3dSdkLoader.h"
#include "media/trimUtils.h"

namespace {

struct KindNames {
    const char* videoCodec;
    const char* videoTag;
    const char* audioCodec;
    const char* audioTag;
    unsigned supported;
};

// Logged under the describing function, whose lines these are.
#define R3D_INFOS_LOG(level, message) QV_LOG_AS((level), __FILE__, "getR3DInfos", (message))

KindNames kindNames(std::int32_t kind) {
    if (kind == kR3dFileKindR3d) return {"RED", "r3d", "R3D", "r3d", 1};
    if (kind == kR3dFileKindNev) {
        R3D_INFOS_LOG(qvLogLevels::INFO, "REV RAW (Nikon RAW) file detected - Trim not supported by R3D SDK");
        return {"NEV", "nev", "R3D NE (Nikon)", "r3d_ne", 0};
    }
    if (kind == kR3dFileKindR3dNe) {
        R3D_INFOS_LOG(qvLogLevels::INFO, "R3D NE file detected (Nikon ZR) - Trim not supported by R3D SDK");
        return {"R3D NE (Nikon)", "r3d ne", "R3D NE (Nikon)", "r3d_ne", 0};
    }
    return {"R3D Unknown", "unknown", "R3D NE (Nikon)", "r3d_ne", 0};
}

std::string fixedSixDecimals(float value) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

using MetadataList = std::vector<std::pair<std::string, std::string>>;

// "r_frame_rate" from the first numerator and denominator items; {0, 0} when not found.
std::pair<int, int> frameRateItems(const MetadataList& pairs) {
    int num = 0;
    int den = 0;
    for (const auto& [key, value] : pairs) {
        if (key == "framerate_numerator") {
            if (!parseR3DIntegerText(value, num)) num = -1;
            if (den != 0) break;
        } else if (key == "framerate_denominator") {
            if (!parseR3DIntegerText(value, den)) den = -1;
            if (num != 0) break;
        }
    }
    return {num, den};
}

// Sample rate and sample size from their items; 0 for one that is missing or not a number.
std::pair<int, int> audioItems(const MetadataList& pairs) {
    int sampleRate = 0;
    int sampleSize = 0;
    for (const auto& [key, value] : pairs) {
        if (key == "samplerate") {
            (void)parseR3DIntegerText(value, sampleRate);
            if (sampleSize != 0) break;
        } else if (key == "sample_size") {
            (void)parseR3DIntegerText(value, sampleSize);
            if (sampleRate != 0) break;
        }
    }
    return {sampleRate, sampleSize};
}

void addStreamHead(JsonDocument& document, JsonValue& stream, const char* type, unsigned index, const char* codec,
                   const char* tag, unsigned supported) {
    document.addString(stream, "Type", type);
    document.addUint(stream, "Index", index);
    document.addString(stream, "Codec", codec);
    document.addString(stream, "codec_tag", tag);
    document.addInt(stream, "codec_id", -2);
    document.addUint(stream, "Supported", supported);
}

}  // namespace

bool parseR3DIntegerText(const std::string& text, int& value) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits) return false;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    int parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

QvResult getR3DInfos(const std::string& path, JsonDocument& document, JsonValue& clipObject) {
    const R3dSdkTable* sdk = r3dSdk();
    QV_LOG(qvLogLevels::INFO, "Opening R3D at : " + path);
    if (!sdk) return QvResult("Error while loading Clip. Status : -1");
    // The SDK opens the clip and its RMD: a FIFO or a device would block it, and it reads a path
    // only up to a NUL.
    if (!JsonDocument::isWhole(path)) {
        QV_LOG(qvLogLevels::ERR, "Not a path the system can open : " + JsonDocument::showWhole(path));
        return QvResult("Error while loading Clip. Status : -1");
    }
    if (isPresentButNotRegularFile(qvUtf8String(path)) || isPresentButNotRegularFile(r3dRmdPath(qvUtf8String(path)))) {
        QV_LOG(qvLogLevels::ERR, "Not a regular file : " + path);
        return QvResult("Error while loading Clip. Status : -1");
    }
    R3dClip* clip = sdk->openClip(path.c_str());
    // A library that gives no handle has not loaded the clip either.
    const std::int32_t status = clip ? sdk->loadStatus(clip) : -1;
    if (status != 0) {
        if (clip) sdk->destroyClip(clip);
        return QvResult("Error while loading Clip. Status : " + std::to_string(status));
    }
    QV_LOG(qvLogLevels::INFO, "R3D Clip loaded with success");
    const KindNames names = kindNames(sdk->fileKind(path.c_str()));

    JsonValue result(rapidjson::kObjectType);
    document.addUint(result, "MainStreamIndex", 0);
    document.addValue(clipObject, "Result", result);

    QV_LOG(qvLogLevels::INFO, "Getting R3D Metadata");
    MetadataList pairs;
    pairs.emplace_back("timecode", textOf(sdk->timecodeOfFrame(clip, 0)));
    // The count is asked again after every item, as the SDK may grow its list while it reads.
    for (std::uint64_t index = 0; index < sdk->metadataCount(clip); ++index)
        pairs.emplace_back(textOf(sdk->metadataKey(clip, index)), textOf(sdk->metadataValue(clip, index)));
    if (isLogLevelEnabled(qvLogLevels::INFO)) {
        QV_LOG(qvLogLevels::INFO, "R3D Metadata infos : ");
        for (const auto& [key, value] : pairs)
            QV_LOG(qvLogLevels::INFO, "    - " + key + " : " + value);
    }
    pairs.emplace_back("videoTrackCount", std::to_string(sdk->videoTrackCount(clip)));
    pairs.emplace_back("timecodeFrameRate", fixedSixDecimals(sdk->timecodeFrameRate(clip)));
    std::uint64_t blockMax = 0;
    sdk->audioBlocksMaxSize(clip, &blockMax);
    pairs.emplace_back("audioBlocksMaxSize", std::to_string(blockMax));
    JsonValue metadata(rapidjson::kObjectType);
    for (const auto& [key, value] : pairs)
        document.addString(metadata, key, value);
    document.addValue(clipObject, "metadata", metadata);

    JsonValue streams(rapidjson::kArrayType);
    JsonValue video(rapidjson::kObjectType);
    addStreamHead(document, video, "Video", 0, names.videoCodec, names.videoTag, names.supported);
    document.addUint64(video, "nb_frames", sdk->videoFrameCount(clip));
    document.addDouble(video, "frameRateFloat", static_cast<double>(sdk->videoFrameRate(clip)));
    document.addUint(video, "width", sdk->width(clip));
    document.addUint(video, "height", sdk->height(clip));
    if (const auto [num, den] = frameRateItems(pairs); num > 0 && den > 0) {
        JsonValue rate(rapidjson::kObjectType);
        document.addInt(rate, "num", num);
        document.addInt(rate, "den", den);
        document.addValue(video, "r_frame_rate", rate);
    }
    document.pushValue(streams, video);

    const auto [sampleRate, sampleSize] = audioItems(pairs);
    if (const std::uint64_t samples = sdk->audioSampleCount(clip); samples != 0) {
        JsonValue audio(rapidjson::kObjectType);
        addStreamHead(document, audio, "Audio", 1, names.audioCodec, names.audioTag, names.supported);
        document.addUint(audio, "channels", sdk->audioChannelCount(clip));
        document.addUint64(audio, "duration", samples);
        document.addUint(audio, "sample_rate", static_cast<std::uint32_t>(sampleRate));
        document.addUint(audio, "bits_per_coded_sample", static_cast<std::uint32_t>(sampleSize));
        document.pushValue(streams, audio);
    }
    document.addValue(clipObject, "Streams", streams);
    sdk->finishFirst(clip);
    sdk->destroyClip(clip);
    return QvResult();
}

// ---- Trim ----

// Every line of the trim carries the routine's name, whichever helper writes it.
#define R3D_TRIM_LOG(level, message) QV_LOG_AS((level), __FILE__, "trimR3D", (message))

std::chrono::milliseconds r3dTrimSilenceLimit{60000};

namespace {

const char* const kFirstFileSuffix = "_001.R3D";

// The last count code points of text (all of it when shorter).
qvUtf8String lastChars(const qvUtf8String& text, std::size_t count) {
    const std::size_t length = text.charCount();
    return length <= count ? text : text.subString(length - count);
}

// "Error Starting Trim : " and the reason of a refused start.
std::string startFailure(std::int32_t status, const qvUtf8String& outputFile) {
    std::string reason;
    switch (status) {
        case 4:
            reason = "Request Out of Range";
            break;
        case 5:
            reason = "Invalid Parameter";
            break;
        case 10:
            reason = "trim does not support RED ONE clips shot on firmware build 15 or below";
            break;
        case 11:
            reason = pathExists(outputFile) ? "Trimmed File already exists" : "output path is invalid";
            break;
        default:
            reason = "Unexpected Status : " + std::to_string(status);
    }
    return "Error Starting Trim : " + reason;
}

// The one "_001.R3D" file that the trim wrote into its working folder; finalTrimmedFilepath is
// where it goes in the output folder, and stays empty when there is no such file or more than one
// (nothing is placed then). The files are named as they will be there.
QvResult findTrimmedFile(const WorkingFolder& working, const qvUtf8String& outputFolder,
                         qvUtf8String& finalTrimmedFilepath) {
    R3D_TRIM_LOG(qvLogLevels::INFO, "Checking Final Folder : " + outputFolder);
    R3D_TRIM_LOG(qvLogLevels::INFO, "    - Trimmed files written into the working folder : " + working.path());
    bool found = false;
    for (const qvUtf8String& name : working.entryNames()) {
        const qvUtf8String entry = outputFolder + "/" + name;
        const qvUtf8String end = lastChars(entry, 8);
        R3D_TRIM_LOG(qvLogLevels::INFO, "    - Found file in R3D Trimmed folder : " + entry);
        R3D_TRIM_LOG(qvLogLevels::INFO, "    - End of file : " + end);
        if (name.charCount() <= 8 || end != kFirstFileSuffix) continue;
        if (found) {
            R3D_TRIM_LOG(qvLogLevels::ERR, "    - ERROR : Many filepaths found finishing by _001.R3D !");
            finalTrimmedFilepath = qvUtf8String();
            return QvResult("Many filepaths found finishing by _001.R3D !");
        }
        R3D_TRIM_LOG(qvLogLevels::INFO, "    - First file found !");
        finalTrimmedFilepath = outputFolder + "/" + name;
        found = true;
    }
    if (found) return QvResult();
    R3D_TRIM_LOG(qvLogLevels::ERR, "File not found in final Trimmed R3D Folder !");
    return QvResult("Trim Status Ok but first R3D file finishing by _001 not found in final R3D Folder");
}

// Puts every file that the trim wrote into the output folder, each without replacing anything. A
// name taken fails the request ("Error Starting Trim : Trimmed File already exists : <file in the
// way>"): what was put is taken back and no trimmed file is reported. So does a name that the
// results file will take (files refuses it), before any file is put.
QvResult placeTrimmedFiles(WorkingFolder& working, const qvUtf8String& outputFolder, DeclaredFiles& files,
                           qvUtf8String& finalTrimmedFilepath) {
    const std::vector<qvUtf8String> names = working.fileNames();
    for (const qvUtf8String& name : names) {
        if (QvResult refused = files.places(outputFolder + "/" + name, "trimmed file"); refused.error) {
            R3D_TRIM_LOG(qvLogLevels::ERR, qvUtf8String(refused.messageText()));
            finalTrimmedFilepath = qvUtf8String();
            return refused;
        }
    }
    for (const qvUtf8String& name : names) {
        const qvUtf8String target = outputFolder + "/" + name;
        const QvResult placed = working.place(working.path() + "/" + name, target);
        if (!placed.error) {
            R3D_TRIM_LOG(qvLogLevels::INFO, "    - Moved into place : " + target);
            continue;
        }
        R3D_TRIM_LOG(qvLogLevels::ERR,
                     "Impossible to move trimmed file into place : " + qvUtf8String(placed.messageText()));
        for (const std::string& stayed : working.takeBackPlaced())
            R3D_TRIM_LOG(qvLogLevels::ERR, "Trimmed file not taken back : " + stayed);
        finalTrimmedFilepath = qvUtf8String();
        if (placed.is(QvErrorKind::Exists))
            return QvResult("Error Starting Trim : Trimmed File already exists : " + target);
        return QvResult("Impossible to move trimmed file into place : " + std::string(placed.messageText()));
    }
    return QvResult();
}

// Copies the clip's RMD beside the trimmed clip: "<trimmed name without _001>.RMD", written into
// the working folder first and put there without replacing anything. The clip's own RMD and an
// existing file there fail first, with the copy's text; a file the run reads or writes (the
// requests, the results written later, a clip, another output) fails as refused.
QvResult copyRmd(const AsideFile& rmd, const qvUtf8String& trimmedFile, DeclaredFiles& files, WorkingFolder& working) {
    const FilePath trimmed(trimmedFile);
    const qvUtf8String name = trimmed.getFileName(false);
    const qvUtf8String newRmd =
        trimmed.getParentFolder() + "/" + name.subString(0, name.charCount() > 4 ? name.charCount() - 4 : 0) + ".RMD";
    R3D_TRIM_LOG(qvLogLevels::INFO, "RMD Trick : moving RMD from : " + rmd.aside() + " to " + newRmd);
    QvResult copied;
    if (isSameFile(newRmd, rmd.original()) || isSameFile(newRmd, rmd.aside()))
        copied = QvResult("it is the input's own RMD");  // never written over
    else if (pathExists(newRmd))
        copied = QvResult("a file already exists there");  // the user's, kept
    else if (QvResult refused = files.writes(newRmd, "RMD copy"); refused.error) {
        R3D_TRIM_LOG(qvLogLevels::ERR, qvUtf8String(refused.messageText()));
        return refused;
    } else
        copied = working.placeCopy(rmd.aside(), newRmd);
    if (!copied.error) return QvResult();
    R3D_TRIM_LOG(qvLogLevels::ERR, "Impossible to move RMD File to new location : From " + rmd.aside() + " to " +
                                       newRmd + " - " + qvUtf8String(copied.messageText()));
    return QvResult("Impossible to move RMD file to new location");
}

// What a trim that never ended may still use: kept reachable, never freed, for the rest of the
// process.
std::vector<void*>& keptForGivenUpTrims() {
    static auto* kept = new std::vector<void*>();
    return *kept;
}

// Starts the SDK's trim of frames startFrame..lastFrame into outputFolder and waits for its end.
// The request's progress is completed afterwards whatever the outcome.
QvResult runTrim(const R3dSdkTable& sdk, R3dClip* clip, std::uint64_t fileIndex, const qvUtf8String& outputFile,
                 const qvUtf8String& outputFolder, std::uint64_t startFrame, std::uint64_t lastFrame,
                 const AsideFile& rmd, qvUtf8String& finalTrimmedFilepath, bool& clipStillUsed, DeclaredFiles& files,
                 const std::shared_ptr<TrimProgressTracker>& progress, WorkingFolder& working) {
    auto userData = std::make_unique<R3dTrimUserData>();
    userData->fileIndex = fileIndex;
    userData->progress = progress;
    R3D_TRIM_LOG(qvLogLevels::INFO, "Trimming R3D with output : " + outputFolder + " from " +
                                        std::to_string(startFrame) + " to " + std::to_string(lastFrame));
    // The SDK writes into a working folder beside the output; its files take their places once it
    // is done. A folder that cannot be had is answered as the SDK answers an unusable one.
    std::int32_t started = 11;
    if (QvResult made = working.make(outputFile); made.error)
        R3D_TRIM_LOG(qvLogLevels::ERR, workingFolderFailureText(outputFile, made.systemError()));
    else
        started =
            r3dStartTrim(clip, working.path().c_str(), startFrame, lastFrame, 1, userData.get(),
                         [](int code, void* user, std::uint64_t frame) { (void)r3dTrimCallback(code, user, frame); });
    QvResult result;
    if (started != 0) {
        result = QvResult(startFailure(started, outputFile));
    } else if (!userData->watch.waitForEnd(r3dTrimSilenceLimit)) {
        // Sleeps until the final callback; a library that stops calling back is given up, and
        // what it may still touch (the clip, the user data, the library) is left alone.
        const std::string text = "Trim never ended : no callback from the R3D SDK for " +
                                 std::to_string(r3dTrimSilenceLimit.count()) + " ms";
        R3D_TRIM_LOG(qvLogLevels::ERR, text);
        working.leave();
        keptForGivenUpTrims().push_back(userData.release());
        keptForGivenUpTrims().push_back(clip);
        clipStillUsed = true;
        r3dGiveUpTrim();
        return QvResult(text);
    } else {
        const std::int32_t status = userData->status.load(std::memory_order_relaxed);
        R3D_TRIM_LOG(qvLogLevels::INFO, "Trim Complete");
        R3D_TRIM_LOG(status == 2 ? qvLogLevels::INFO : qvLogLevels::ERR,
                     "Trim Final Status Msg : " + r3dStatusText(status));
        // A trim that failed, or whose clip cannot be told, puts nothing under a final name: its
        // files go with the working folder.
        if (status != 2)
            result = QvResult(r3dStatusText(status));
        else
            result = findTrimmedFile(working, outputFolder, finalTrimmedFilepath);
        if (!result.error) result = placeTrimmedFiles(working, outputFolder, files, finalTrimmedFilepath);
        if (!result.error && rmd.isAside()) result = copyRmd(rmd, finalTrimmedFilepath, files, working);
    }
    userData.reset();
    sdk.finishFirst(clip);
    sdk.finishSecond(clip);
    return result;
}

// The checks on the opened clip, then the trim. reachedTrim tells whether the trim was started.
QvResult trimLoadedClip(const R3dSdkTable& sdk, R3dClip* clip, std::uint64_t fileIndex, const qvUtf8String& outputFile,
                        const qvUtf8String& outputFolder, std::uint64_t startFrame, std::uint64_t endFrame,
                        const AsideFile& rmd, qvUtf8String& finalTrimmedFilepath, bool& reachedTrim,
                        bool& clipStillUsed, DeclaredFiles& files, TrimOutputFolders& folders,
                        const std::shared_ptr<TrimProgressTracker>& progress, WorkingFolder& working) {
    R3D_TRIM_LOG(qvLogLevels::INFO, "R3D Clip loaded with success");
    const std::uint64_t frameCount = sdk.videoFrameCount(clip);
    const std::uint64_t lastFrame = endFrame - 1;  // 0 wraps to the largest value, refused below
    QvResult refused;
    if (lastFrame >= frameCount)
        refused = QvResult("Error Trim : outFrame asked is " + std::to_string(lastFrame) + " and frameCount is " +
                           std::to_string(frameCount));
    else if (lastFrame < startFrame)
        refused = QvResult("Error Trim : inFrame asked is " + std::to_string(startFrame) + " and outFrame is " +
                           std::to_string(lastFrame));
    if (!refused.error) {
        R3D_TRIM_LOG(qvLogLevels::INFO, "Trim in and out frames are in Bounds");
        if (sdk.hasRmdSidecar(clip) != 0) refused = QvResult("Error - R3D Clip should not have Sidecar !");
    }
    if (refused.error) {
        sdk.finishFirst(clip);
        sdk.finishSecond(clip);
        return refused;
    }
    reachedTrim = true;
    folders.make(outputFile, &rmd);  // a failure shows at the trim's start
    return runTrim(sdk, clip, fileIndex, outputFile, outputFolder, startFrame, lastFrame, rmd, finalTrimmedFilepath,
                   clipStillUsed, files, progress, working);
}

}  // namespace

std::string r3dStatusText(int code) {
    static const char* const texts[] = {
        "Trim Started",
        "Frame Added",
        "Job Done",
        "Error Out of Memory",
        "Request Out of Range",
        "Invalid Parameter",
        "Error Reading From Source",
        "Error Creating Output",
        "Error Writing to Output",
        "Unknown Error - should not happen",
        "Invalid Source Clip (RED ONE firmware build 15 and below not supported)",
        "Invalid Output Path",
        "Failed to Get Source Audio",
        "Streaming Packets Out of Order",
        "Invalid Stream Packet",
    };
    if (code >= 0 && code < static_cast<int>(std::size(texts))) return texts[code];
    return "Unexpected Status (code: " + std::to_string(code) + ")";
}

bool r3dTrimCallback(int code, void* user, std::uint64_t frame) {
    auto* data = static_cast<R3dTrimUserData*>(user);
    if (code == 1) {
        if (data) {
            if (data->progress) data->progress->setFrame(data->fileIndex, frame);
            data->watch.progressed();
        }
        return true;
    }
    if (data) {
        if (code == 2) {
            std::int32_t none = 0;
            data->status.compare_exchange_strong(none, 2, std::memory_order_relaxed);
        } else {
            data->status.store(code, std::memory_order_relaxed);
        }
        data->done.store(1, std::memory_order_release);
        data->watch.ended();
    }
    return code == 2;
}

qvUtf8String r3dRmdPath(const qvUtf8String& clipPath) {
    const std::size_t length = clipPath.charCount();
    const qvUtf8String name = FilePath(clipPath).getFileName(false);
    const bool firstOfSpan = name.charCount() >= 4 && lastChars(name, 4) == "_001";
    const std::size_t cut = firstOfSpan ? 8 : 4;
    return clipPath.subString(0, length > cut ? length - cut : 0) + ".RMD";
}

QvResult trimR3D(std::uint64_t fileIndex, const qvUtf8String& inputFile, const qvUtf8String& outputFile,
                 qvUtf8String& finalTrimmedFilepath, std::uint64_t startFrame, std::uint64_t endFrame,
                 DeclaredFiles& files, const std::shared_ptr<TrimProgressTracker>& progress, WorkingFolder& working) {
    const R3dSdkTable* sdk = r3dSdk();
    if (!sdk) return QvResult("Error while loading Clip. Status : -1");
    const qvUtf8String outputFolder = FilePath(outputFile).getParentFolder();
    // Made once the clip is open, and taken away again when the request fails.
    TrimOutputFolders folders;

    const qvUtf8String inputFolder = FilePath(inputFile).getParentFolder();
    const qvUtf8String rmdPath = r3dRmdPath(inputFile);
    AsideFile rmd(AsideKind::RMD, rmdPath);
    // Another run of a clip of this RMD goes first; what a run that died left aside comes back.
    bool leftover = false;
    QvResult recovered;
    if (QvResult claimed = rmd.claim(leftover, recovered); claimed.error) {
        R3D_TRIM_LOG(qvLogLevels::ERR, qvUtf8String(claimed.messageText()));
        return claimed;
    }
    if (leftover) {
        if (recovered.error)
            R3D_TRIM_LOG(qvLogLevels::ERR, "Impossible to move back RMD left by an earlier run : From " + rmd.aside() +
                                               " to " + rmd.original() + " - " + qvUtf8String(recovered.messageText()));
        else
            R3D_TRIM_LOG(qvLogLevels::INFO,
                         "RMD left by an earlier run moved back : From " + rmd.aside() + " to " + rmd.original());
    }
    if (pathExists(rmd.original())) {
        if (isPresentButNotRegularFile(rmd.original())) {  // a FIFO would block the rename's copy
            R3D_TRIM_LOG(qvLogLevels::ERR, "Impossible to move RMD File to Temp Destination : From " + rmd.original() +
                                               " to " + rmd.aside() + " - not a regular file");
            return QvResult("Impossible to move RMD File to temp destination");
        }
        if (!checkWritableFolder(inputFolder)) {
            const qvUtf8String text =
                "Impossible to move RMD File before Trimming R3D file - Parent folder is not writable : " + inputFolder;
            R3D_TRIM_LOG(qvLogLevels::ERR, text);
            return QvResult(text);
        }
        if (QvResult moved = rmd.moveAside(); moved.error) {
            R3D_TRIM_LOG(qvLogLevels::ERR, "Impossible to move RMD File to Temp Destination : From " + rmd.original() +
                                               " to " + rmd.aside() + " - " + qvUtf8String(moved.messageText()));
            return QvResult("Impossible to move RMD File to temp destination");
        }
    }

    R3dClip* clip = sdk->openClip(inputFile.c_str());
    // A library that gives no handle has not loaded the clip either.
    const std::int32_t status = clip ? sdk->loadStatus(clip) : -1;
    QvResult result;
    bool reachedTrim = false;
    bool clipStillUsed = false;  // by a trim that never ended
    if (status != 0)
        result = QvResult("Error while loading Clip. Status : " + std::to_string(status));
    else
        result = trimLoadedClip(*sdk, clip, fileIndex, outputFile, outputFolder, startFrame, endFrame, rmd,
                                finalTrimmedFilepath, reachedTrim, clipStillUsed, files, folders, progress, working);
    // What the trim left in the working folder goes before the folders made for the output.
    working.remove();
    if (working.hasPlaced()) folders.keepWith(working);

    if (rmd.isAside()) {
        R3D_TRIM_LOG(qvLogLevels::INFO, "Moving file from " + rmd.aside() + " to " + rmd.original());
        if (QvResult moved = rmd.moveBack(); moved.error)
            R3D_TRIM_LOG(qvLogLevels::ERR,
                         "Impossible to move RMD File from temp destination to initial destination : "
                         "From " +
                             rmd.aside() + " to " + rmd.original() + " - " + qvUtf8String(moved.messageText()));
    }
    if (reachedTrim) progress->setFrame(fileIndex, endFrame - 1);
    if (clip && !clipStillUsed) sdk->destroyClip(clip);
    return result;
}
