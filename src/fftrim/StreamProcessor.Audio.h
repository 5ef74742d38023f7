#pragma once
// Audio stream processor: decodes the packets that reach the trim window, cuts the decoded
// frames to the sample, regroups the kept samples into frames of one fixed size and encodes them
// again with the stream's own codec. The output time line is continuous and starts at 0.

#include <cstdint>
#include <deque>

#include "fftrim/StreamProcessor.h"

struct AVFrame;

namespace StreamProcessor {

class Audio : public Base {
public:
    // Opens the decoder and the encoder; the output stream's codec parameters then describe
    // what the encoder writes.
    Audio(const TrimWindow& window, AVStream* inputStream, AVFormatContext* outputContext, AVStream* outputStream,
          cJSON* result);
    ~Audio() override;

    int32_t nominalFrameSize = -1;
    bool durationWarningGiven = false;
    int64_t lastPacketPts = INT64_MIN;
    std::deque<AVFrame*> slidingFrames;  // owned, oldest first
    int64_t nextOutFramePts = -1;
    int64_t nextOutFrameDts = -1;

    // For a caller that encodes on a thread of its own. While deferEncoding is set, a packet
    // that brings a frame to the encoder leaves the frame here instead (takePacket then returns
    // true, with nothing in the packet yet): takeFrameToEncode() hands it over, and
    // encodeFrame() encodes it there, frames in the order of their packets.
    bool deferEncoding = false;
    // The frame the last packet brought, owned by the caller from now on; null when none.
    AVFrame* takeFrameToEncode();
    // Encodes the frame; true when packet now holds an encoded packet.
    virtual bool encodeFrame(AVFrame* frame, AVPacket* packet);

protected:
    bool preparePacket(AVPacket* packet) override;
    AVPacket* getFinalPacketIfNeeded() override;

private:
    // Window test and cuts of the decoder's frame; true when packet now holds an encoded packet.
    bool prepareFrame(AVFrame* frame, AVPacket* packet);
    void AddFrameToSlidingFrame(AVFrame* frame, int32_t headCut, int32_t tailLimit);
    // Gives the frame its place on the output time line.
    void stampOutputFrame(AVFrame* frame);
    bool encode(AVFrame* frame, AVPacket* packet);
    // The end-of-input steps: remaining decoded frames, then the sliding frames, then the
    // encoder's own delay.
    bool drain(AVPacket* packet);
    void freeSlidingFrameIfNeeded();

    AVFrame* frameToEncode = nullptr;  // while encoding is deferred
};

}  // namespace StreamProcessor

// Copies count samples of every channel from source planes (one per channel for a planar
// format, one interleaved buffer otherwise) into the destination frame, in the destination's
// sample format and channel count.
void copySamples(AVFrame* destination, int destinationOffset, uint8_t* const* sourcePlanes, int sourceOffset,
                 int count);
