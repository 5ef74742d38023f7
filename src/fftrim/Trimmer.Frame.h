#pragma once
// Frame-mode trimmer: cuts the main video stream at group-of-pictures boundaries without
// decoding it; audio is cut to the sample by the audio processor, other streams are copied or
// dropped. The cut points come as GOP timestamps, or as frame indices that the framing scan
// turns into GOP timestamps.

#include <cstdint>

#include "fftrim/Trimmer.h"

struct AVPacket;

namespace Trimmer {

// The arithmetic of a jump of the framing scan over whole groups of pictures of length
// `gopLength`, from the keyframe in hand toward a frame further on.
struct GopJump {
    // What one landing packet means for the landing loop.
    enum class Landing { SameFrame, Backward, OnKeyframe, EarlierGop, NoGopLeft };

    int64_t keyPts = 0;  // the keyframe in hand
    int64_t keyDts = 0;
    int64_t keyDuration = 0;
    int32_t gopLength = 0;
    int64_t gops = 0;         // groups jumped over; 0 or below: no jump
    int64_t framesAdded = 0;  // frames between the keyframe in hand and the last landing

    // Groups to jump over from the keyframe counted `from` so that the group before the one
    // holding `target` is still read.
    static int64_t gopsToward(int32_t target, int32_t from, int32_t gopLength);
    // Where the seek for the current number of groups aims.
    int64_t targetPts() const;
    // Judges a landing packet; EarlierGop and NoGopLeft have counted one group down.
    Landing land(int64_t landingDts, int64_t landingDuration, bool keyframe);
};

class Frame : public Base {
public:
    Frame() = default;
    ~Frame() override = default;

    int64_t startMainStreamGopMinPts = -1;
    int32_t startMainStreamGopMinFrameIndex = -1;
    int64_t endMainStreamGopMaxPts = -1;  // exclusive
    int32_t endMainStreamGopMaxFrameIndex = -1;
    int32_t startMainStreamFrameIndex = -1;
    int32_t endMainStreamFrameIndex = -1;
    bool removeAudioStream = false;
    bool jumpWhenGettingFramingGop = false;
    bool containsDiscardedFrames = false;
    int64_t dtsOffset = 0;

    // Turns the frame indices into the GOP timestamps and indices a stream copy can cut at.
    void getFramingGops();

protected:
    void initializeParameters() override;
    std::unique_ptr<StreamProcessor::Base> newStreamProcessor(AVStream* inputStream) override;
    void checkTimeBaseConsistencyBetweenStreams() override;
    void writeInfo() override;

private:
    // The processors of newStreamProcessor by kind of stream; null drops the stream.
    std::unique_ptr<StreamProcessor::Base> newVideoProcessor(AVStream* input);
    std::unique_ptr<StreamProcessor::Base> newAudioProcessor(AVStream* input);
    // A timecode data stream of a MOV or MP4 input gives its timecode text; false for any other.
    bool readTimecodeDataStream(const AVStream* input);

    struct FramingScan;

    // One pass of the framing scan; false when a failed jump asks for a pass without jumps.
    bool scanFramingGops();
    // Clears the results, rewinds the input and starts the scan's counters and progress.
    FramingScan startFramingScan();
    // Reads up to the next packet of the main stream and counts it; false at the end of the file.
    bool readFramingPacket(AVPacket* packet, FramingScan& scan);
    // The decisions made when a group of pictures closes, from its record; true ends the scan.
    bool startDecision(const FramingScan& scan);
    bool endDecision(const FramingScan& scan);
    // A side the scan did not find becomes 0 with index -1: it is not trimmed.
    void settleFramingResults();
    // At a keyframe, jumps toward the start or the end frame when the scan is far enough from
    // it; false when the jump failed and the scan must restart without jumps.
    bool jumpOverGops(AVPacket* packet, int32_t gopLength, FramingScan& scan);
    // After a seek, checks the landing packet and walks back group by group until it lands on
    // a keyframe; false when no landing can be used.
    bool jumpToGOPKeyframe(AVPacket* packet, GopJump& jump, FramingScan& scan);
    int seekPtsAndUpdatePacket(AVPacket* packet, int64_t target);
};

}  // namespace Trimmer
