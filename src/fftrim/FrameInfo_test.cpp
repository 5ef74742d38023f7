/*
 * Encodes one frame with FFmpeg's ProRes and DNxHD encoders and checks that the header readers
 * return the encoded size. It also checks that the DNxHD interlaced bit doubles the height. Inputs
 * shorter than the header, or null, must give 0 x 0.
 */
#include "fftrim/FrameInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

// One encoded frame of the named encoder at the given size, or empty when the encoder is absent.
std::vector<uint8_t> encodeOneFrame(const char* encoderName, int width, int height, AVPixelFormat format,
                                    const char* profile) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) return {};
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    context->time_base = AVRational{1, 25};
    // The profile is the encoder's own option, so it is set on priv_data before avcodec_open2
    // reads it.
    if (profile) av_opt_set(context->priv_data, "profile", profile, 0);
    EXPECT_GE(avcodec_open2(context.get(), codec, nullptr), 0) << encoderName;

    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->width = width;
    frame->height = height;
    frame->format = format;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    // 4:2:2 formats only: every plane has the full height.
    for (int plane = 0; plane < 3; ++plane)
        std::memset(frame->data[plane], 0, static_cast<size_t>(frame->linesize[plane]) * height);
    frame->pts = 0;

    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    EXPECT_GE(avcodec_send_frame(context.get(), frame.get()), 0);
    // Sending a null frame right after the one frame drains the encoder, so a single receive
    // yields that frame's packet. If the receive fails, the result stays empty.
    EXPECT_GE(avcodec_send_frame(context.get(), nullptr), 0);
    std::vector<uint8_t> data;
    if (avcodec_receive_packet(context.get(), packet.get()) >= 0)
        data.assign(packet->data, packet->data + packet->size);
    return data;
}

TEST(FrameHeaderReaders, ReadTheSizeTheEncoderWrote) {
    const std::vector<uint8_t> prores = encodeOneFrame("prores_ks", 720, 486, AV_PIX_FMT_YUV422P10LE, "hq");
    // An absent encoder gives an empty result, which stops the test here.
    ASSERT_FALSE(prores.empty());
    const FrameInfo::Resolution proresSize = readProresResolution(prores.data(), prores.size());
    EXPECT_EQ(proresSize.width, 720);
    EXPECT_EQ(proresSize.height, 486);

    const std::vector<uint8_t> dnxhr = encodeOneFrame("dnxhd", 640, 360, AV_PIX_FMT_YUV422P, "dnxhr_lb");
    ASSERT_FALSE(dnxhr.empty());
    const FrameInfo::Resolution dnxSize = readDnxhdResolution(dnxhr.data(), dnxhr.size());
    EXPECT_EQ(dnxSize.width, 640);
    EXPECT_EQ(dnxSize.height, 360);

    // The interlaced flag makes the header's height that of one field.
    std::vector<uint8_t> interlaced = dnxhr;
    // Sets the interlaced bit in byte 5, so the 360-line header is read as one field of a 720-line
    // frame.
    interlaced[5] |= 0x02;
    EXPECT_EQ(readDnxhdResolution(interlaced.data(), interlaced.size()).height, 720);
}

TEST(FrameHeaderReaders, ShortFramesGiveNoSize) {
    // Every byte is 0x05, so a long enough input reads each 16-bit field as 0x0505. The last check
    // relies on this to show that exactly headerSize bytes are accepted.
    const std::vector<uint8_t> bytes(64, 0x05);
    const struct {
        FrameInfo::Resolution (*reader)(const uint8_t*, size_t);
        size_t shortSize;
        size_t headerSize;
    } cases[] = {
        {readDnxhdResolution, 27, 28},
        {readProresResolution, 19, 20},
    };
    for (const auto& c : cases) {
        // One byte below the header size gives 0 x 0.
        const FrameInfo::Resolution none = c.reader(bytes.data(), c.shortSize);
        EXPECT_EQ(none.width, 0);
        EXPECT_EQ(none.height, 0);
        EXPECT_EQ(c.reader(nullptr, 0).width, 0);
        EXPECT_EQ(c.reader(bytes.data(), c.headerSize).width, 0x0505);
    }
}

}  // namespace
