#pragma once
// Sample-mode trimmer: cuts the audio streams of a container to the sample; the main stream is
// an audio stream. The cut points come as times, or as sample indices of the main stream that a
// decoding scan turns into times. Video and other streams are dropped.

#include <cstdint>

#include "fftrim/Trimmer.h"

namespace Trimmer {

class Sample : public Base {
public:
    Sample() = default;
    ~Sample() override = default;

    int64_t startMainStreamSampleIndex = -1;
    int64_t endMainStreamSampleIndex = -1;  // last sample kept
    double startTime = -1.0;
    double endTime = -1.0;  // just after the last sample kept

    // Decodes the main stream from the beginning to find the times of the sample indices.
    void getFramingFrames();

protected:
    void initializeParameters() override;
    std::unique_ptr<StreamProcessor::Base> newStreamProcessor(AVStream* inputStream) override;
    void checkTimeBaseConsistencyBetweenStreams() override;
    void writeInfo() override;
};

}  // namespace Trimmer
