#pragma once
// One output stream of a trim: receives the packets of its input stream from the render loop,
// keeps those inside the trim window, moves their timestamps onto the output time line and
// writes them to the output container.

#include <cstdint>
#include <memory>

#include "fftrim/Decoder.h"
#include "fftrim/Encoder.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;
struct cJSON;

// The part of the input a trim keeps. A time at or below 0 leaves that side open.
struct TrimWindow {
    int32_t mainStreamIndex = -1;
    double startSeconds = -1.0;
    double endSeconds = -1.0;
};

namespace StreamProcessor {

class Base {
public:
    Base(const TrimWindow& window, AVStream* inputStream, AVFormatContext* outputContext, AVStream* outputStream,
         cJSON* result);
    virtual ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    // Takes one packet of the input stream; true when it (or what replaced it) was written.
    virtual bool outputPacket(AVPacket* packet);
    // The two halves of outputPacket, for a caller that writes later: takePacket decides on the
    // packet and leaves in it what is to be written (true) ...
    bool takePacket(AVPacket* packet);
    // ... and writeTakenPacket writes it.
    void writeTakenPacket(AVPacket* packet) { writePacket(packet); }
    // End of input: writes what the processor still holds.
    virtual void Flush();
    // Releases the processor's codecs; called before deletion.
    virtual void Close();

    static constexpr int32_t kActive = 0;
    static constexpr int32_t kFinished = 1;

    int32_t state = kActive;
    TrimWindow window;
    AVStream* inputStream = nullptr;
    AVFormatContext* outputContext = nullptr;
    AVStream* outputStream = nullptr;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<Encoder> encoder;
    cJSON* result = nullptr;
    int64_t startPts = 0;  // window start in the input time base
    int64_t endPts = 0;    // window end (exclusive) in the input time base
    // Factor from the input to the output time base, known once the header is written.
    double timeScale = -1.0;
    int64_t lastInputDts = INT64_MIN;
    int64_t packetsWritten = 0;

protected:
    // Decides whether the packet goes to the output and rewrites its timestamps in place.
    virtual bool preparePacket(AVPacket* packet) = 0;
    // A packet still to write at the end of input (the caller frees it), or null.
    virtual AVPacket* getFinalPacketIfNeeded() { return nullptr; }

    void writePacket(AVPacket* packet);
};

// Copies any stream packet by packet, also the single packet of an attached picture.
class Raw : public Base {
public:
    Raw(const TrimWindow& window, AVStream* inputStream, AVFormatContext* outputContext, AVStream* outputStream,
        cJSON* result, bool isThumbnail);
    ~Raw() override = default;

    bool isThumbnail = false;

protected:
    bool preparePacket(AVPacket* packet) override;
};

// Copies the main video stream from a keyframe on, without decoding.
class Video : public Base {
public:
    // A dtsOffset other than 0 generates the output DTS instead of moving the input's.
    Video(const TrimWindow& window, AVStream* inputStream, AVFormatContext* outputContext, AVStream* outputStream,
          cJSON* result, int64_t dtsOffset);
    ~Video() override = default;

    bool waitingForFirstKey = true;
    bool variableFramerateReported = false;
    int64_t previousOutputDuration = -1;
    int64_t dtsOffset = 0;
    bool manualDts = false;
    int64_t lastOutputDts = INT64_MIN;

protected:
    bool preparePacket(AVPacket* packet) override;
};

}  // namespace StreamProcessor

// Seconds to a time base, rounded half away from zero; logs the "[stream time] > LLONG_MAX"
// warning and saturates when the value does not fit.
int64_t secondsToTimeBase(double seconds, int num, int den);
