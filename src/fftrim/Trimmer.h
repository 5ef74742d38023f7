#pragma once
// The common part of the trimming tool's trimmers: the request's settings, the input and output
// containers with one stream processor per kept stream, the render loop and the "info" action.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include "fftrim/MediaFiles.h"
#include "fftrim/StreamProcessor.h"

class DeclaredFiles;
struct AVDictionary;
struct AVFormatContext;
struct AVStream;
struct cJSON;

namespace Trimmer {

// The leading B-frame count, fed one packet at a time: the first keyframe sets the
// reference PTS, the second ends the scan, and every packet between them that is neither a
// keyframe nor discarded and shows before the reference counts. A packet without PTS
// (AV_NOPTS_VALUE, the smallest value) counts once a reference is set.
struct StartingBFrames {
    int64_t count = 0;
    bool firstKeySeen = false;
    int64_t referencePts = AV_NOPTS_VALUE;

    // False once the scan is over.
    bool add(bool key, bool discarded, int64_t pts);
};

class Base {
public:
    // A failure that a new attempt with a fix can cure.
    struct RestartError {
        // The output header was refused as invalid data: cleared audio codec tags fix it.
        static constexpr int32_t kInvalidHeader = 1;

        int32_t code = 0;
        std::string description;
    };

    Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // The "info" action: opens the input, writes the answer into the response element, releases
    // the input.
    virtual void runInfo(cJSON* responseElement, cJSON* resultObject, bool countFrames);
    virtual ~Base();

    // Runs a whole trim; restarts once when the output header is refused as invalid data.
    void Render(cJSON* resultObject);

    // Releases output, processors, input and timecode text. Never throws; can run any number
    // of times.
    void cleanup() noexcept;

    const char* inputFile = nullptr;     // points into the request, which outlives the trimmer
    const char* outputFile = nullptr;    // likewise
    const char* responseFile = nullptr;  // the run's response file, never an output
    DeclaredFiles* runFiles = nullptr;   // the run's files: the output must pass checkWrite
    int32_t mainStreamIndex = -1;
    bool failOnUnsupportedStream = false;
    bool mxfToMov = false;
    char* timecode = nullptr;  // allocated by FFmpeg
    std::vector<RestartError> restartErrors;
    double trimStartSeconds = -1.0;
    double trimEndSeconds = -1.0;
    int64_t trimStartPts = -1;
    int64_t trimEndPts = -1;
    AVFormatContext* inputContext = nullptr;
    AVFormatContext* outputContext = nullptr;
    std::unique_ptr<MediaOutput> mediaOutput;  // the file under outputContext, until committed
    // One entry per input stream; an empty entry drops the stream.
    std::vector<std::unique_ptr<StreamProcessor::Base>> streamProcessors;
    // Every local file the demuxer opened for the input: the input and what it refers to.
    std::vector<std::string> openedInputFiles;
    // The missing folders made for the output, outermost first; removed again when the trim fails.
    std::vector<std::string> madeFolders;
    cJSON* infoTarget = nullptr;
    cJSON* result = nullptr;
    cJSON* streamsArray = nullptr;
    bool ensureMainStreamFrameNumber = false;

protected:
    // Validates the request, opens the input and settles the trim window (seconds and main
    // stream pts).
    virtual void initializeParameters();
    // Makes the output stream for an input stream and its processor; null drops the stream.
    virtual std::unique_ptr<StreamProcessor::Base> newStreamProcessor(AVStream* inputStream);
    // Warns about streams that cannot express the start; may throw.
    virtual void checkTimeBaseConsistencyBetweenStreams();
    // The information step of runInfo; the base writes the stream information.
    virtual void writeInfo();

    // The texts of chooseMainStream for one kind of main stream.
    struct MainStreamTexts {
        const char* moreThanOne;  // warning when no index is given and several streams fit
        const char* notPointing;  // error with %i: the given index is not of the wanted kind
        const char* noneFound;    // error when the file has no stream of the wanted kind
    };
    // Sets mainStreamIndex to the stream of type `wanted` that the request names, else to the
    // first one; false after logging the error when there is none. `onOtherStream` sees every
    // stream of another type, in file order.
    bool chooseMainStream(AVMediaType wanted, const MainStreamTexts& texts,
                          const std::function<void(AVMediaType)>& onOtherStream = {});

    // Opens and probes inputFile into inputContext. External references of the container may
    // only open regular files.
    void openAndParseInputFile();
    // Creates the output container, the processors and the output file, writes the header.
    void intitializeOutputStreams();
    void flush();

    // Frame rate of the main stream used for timecodes (0/0 when there is no main stream).
    AVRational timecodeRate() const;
    // Copies a metadata dictionary and shifts its "timecode" entry by the trim start; true when
    // a key begins with "com." or "org.".
    bool copyContainerMetadata(const AVDictionary* source, AVDictionary** destination);
    // Sets the "timecode" entries of the output streams; a default one for the container
    // families that expect one.
    void setOutputTimecodes(bool defaultWanted);
    void setTimecodeText(const std::string& text);
    // The output stream for an input stream, with its codec parameters, time base and rates.
    AVStream* newOutStream(AVStream* inputStream);
    // MXF input written as MOV: the output stream becomes a default stream.
    void applyMxfRule(const AVStream* inputStream, AVStream* outputStream);
    // The output stream of a kept input stream: newOutStream, the stream's metadata copied with
    // its timecode shifted, then the MXF rule.
    AVStream* newKeptOutStream(AVStream* inputStream);
    // A stream of a kind the trimmer cannot keep: refused in fail mode, else dropped with a
    // warning; null either way.
    std::unique_ptr<StreamProcessor::Base> dropUnsupportedStream(int index);
    TrimWindow trimWindow() const;
    // The checks and the opening shared by the frame and sample trimmers: input, main stream and
    // output set, input opened, main stream in range and of the given type.
    void openInputForTrim(int mainType, const char* wrongTypeFormat);
    // The main stream's end position: the end time when set, else its duration, else the
    // largest position.
    int64_t endPtsFor(double endSeconds) const;
    bool isMovFamilyInput() const;

    // Scans used by the stream information.
    struct FrameCount {
        int64_t frames = 0;
        bool dtsDuplicate = false;
        bool discardedFrames = false;
    };
    FrameCount _getVideoStreamFrameNumberAndDetectDTSError(int streamIndex);
    int64_t _getVideoStreamStartingBFramesNumber(int streamIndex);
    // The members of a picture stream's entry in "Streams"; may scan the stream.
    void writeVideoStreamInfo(cJSON* info, AVStream* stream, int index);

private:
    // Steps of intitializeOutputStreams. The output's missing folders are made (only once the
    // input is open, and taken away again when the trim fails, so that a failed request leaves
    // none); the output may be none of the files the run reads or answers in; every input stream
    // gets its entry in streamProcessors, and the main stream may not be dropped; the output file
    // is opened beside the target; the header is written and every processor gets its time scale.
    void makeOutputFolder();
    void refuseOutputOverKnownFiles();
    void createStreamProcessors();
    void openOutputFile();
    void writeOutputHeader(AVDictionary** muxerOptions);

    void renderAttempt();
    void seekToTrimStart();
    void readAndRoute();
};

}  // namespace Trimmer

// Moves a timecode text (HH:MM:SS:FF, or HH:MM:SS;FF for drop-frame) forward by seconds at the
// rate; left unchanged when the rate is 0 or the result is invalid. Hours wrap at 24.
void shiftTimecode(std::string& timecode, double seconds, AVRational rate);

// A timestamp in seconds; computed in double precision, so no timestamp overflows on the way.
double ptsToSeconds(int64_t pts, AVRational timeBase);

// Seconds to the stream's time base, rounded half away from zero; with warnShift, logs when
// the time cannot be expressed within 1 ms.
int64_t secondsToStreamTime(const AVStream* stream, double seconds, bool warnShift);

// Adds one text member per dictionary entry, in dictionary order.
void addDictionaryToJson(cJSON* object, const AVDictionary* dictionary);
