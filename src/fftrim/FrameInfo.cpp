/*
 * Reads a video frame's picture size from the header of the first DNxHD or ProRes packet of a
 * stream. DetectResolution picks the reader by codec id, seeks the whole file back to its start,
 * and reads packets until one belongs to the stream. That one packet alone decides the result.
 * Each reader takes big-endian 16-bit fields at fixed offsets and returns 0 x 0 for null or short
 * input.
 */
#include "fftrim/FrameInfo.h"

#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "fftrim/fftrimLog.h"

namespace {

constexpr size_t kDnxhdHeaderSize = 28;
constexpr size_t kProresHeaderSize = 20;
constexpr uint8_t kDnxhdInterlacedBit = 0x02;

// Big-endian, so the bytes 02 D0 give 720.
int readBigEndian16(const uint8_t* bytes) { return (bytes[0] << 8) | bytes[1]; }

using Reader = FrameInfo::Resolution (*)(const uint8_t*, size_t);

}  // namespace

FrameInfo::Resolution readDnxhdResolution(const uint8_t* frame, size_t size) {
    if (!frame || size < kDnxhdHeaderSize) return {};
    // Width is the field at offset 26 and height the one at 24; bytes 24 and 25 holding 01 68 give
    // a height of 360.
    FrameInfo::Resolution resolution{readBigEndian16(frame + 26), readBigEndian16(frame + 24)};
    // An interlaced frame gives the height of one field.
    if (frame[5] & kDnxhdInterlacedBit) resolution.height *= 2;
    return resolution;
}

FrameInfo::Resolution readProresResolution(const uint8_t* frame, size_t size) {
    if (!frame || size < kProresHeaderSize) return {};
    // After the frame size and the frame identifier.
    return {readBigEndian16(frame + 16), readBigEndian16(frame + 18)};
}

namespace FrameInfo {

Resolution DetectResolution(AVFormatContext* context, AVStream* stream) {
    static constexpr const char* kFunction = "FrameInfo::DetectResolution";
    Reader reader = nullptr;
    if (stream->codecpar->codec_id == AV_CODEC_ID_DNXHD)
        reader = readDnxhdResolution;
    else if (stream->codecpar->codec_id == AV_CODEC_ID_PRORES)
        reader = readProresResolution;
    if (!reader) {
        fftrimLog(LogLevel::Warning, "Could not detect resolution.");
        return {};
    }

    // Stream index -1 with INT64_MIN and the backward flag seeks to the earliest position in the
    // file. The first packet is then read even if earlier reads moved the position.
    const int sought = av_seek_frame(context, -1, INT64_MIN, AVSEEK_FLAG_BACKWARD);
    if (sought < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, kFunction, sought,
                                 "Failed to get the stream's begining by av_seek_frame().");

    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet) throw std::bad_alloc();
    for (;;) {
        const int read = av_read_frame(context, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) throw fftrim::Exception2(__FILE__, __LINE__, kFunction, read, "av_read_frame()");
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet.get());
            continue;
        }
        const Resolution resolution = reader(packet->data, static_cast<size_t>(packet->size));
        av_packet_unref(packet.get());
        if (resolution.width == 0 && resolution.height == 0) break;
        return resolution;
    }
    fftrimLog(LogLevel::Warning, "Could not detect resolution.");
    return {};
}

}  // namespace FrameInfo
