#pragma once
// Frame-mode trimmer: cuts the main video stream at group-of-pictures boundaries without
// decoding it; audio is cut to the sample by the audio processor, other streams are copied or
// dropped. The cut points come as GOP timestamps, or as frame indices that the framing scan
// turns into GOP timestamps.

#include <cstdint>

#include "fftrim/Trimmer.h"

struct AVPacket;

namespace Trimmer {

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
    // One pass of the framing scan; false when a failed jump asks for a pass without jumps.
    bool scanFramingGops();
    int seekPtsAndUpdatePacket(AVPacket* packet, int64_t target);
};

}  // namespace Trimmer
