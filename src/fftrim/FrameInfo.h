#pragma once
// Picture size of a video stream whose codec parameters give none, read from the first frame
// header of the codecs that carry it there (DNxHD, ProRes).

#include <cstddef>
#include <cstdint>

struct AVFormatContext;
struct AVStream;

namespace FrameInfo {

struct Resolution {
    int width = 0;
    int height = 0;
};

// Reads the first packet of the stream (after seeking to the beginning) with the reader of its
// codec; 0 x 0 and a warning when there is none or the header cannot be read.
Resolution DetectResolution(AVFormatContext* context, AVStream* stream);

}  // namespace FrameInfo

// Frame-header readers; a frame too short for the header gives 0 x 0.
FrameInfo::Resolution readDnxhdResolution(const uint8_t* frame, size_t size);
FrameInfo::Resolution readProresResolution(const uint8_t* frame, size_t size);
