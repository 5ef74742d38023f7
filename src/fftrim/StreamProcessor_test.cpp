/*
 * Unit tests for the stream processors' packet decisions and for the encoder's AAC bit-rate floor.
 * Each processor is built on a bare container whose single stream serves as both input and output.
 * Its timeScale is set by hand, standing where a written header would set it. It is then fed
 * stack-built packets through the exposed preparePacket. The tests check the rewritten timestamps,
 * the processor state and what was added to the shared result object.
 */
#include <gtest/gtest.h>

#include <memory>

#include <cjson/cJSON.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "fftrim/Encoder.h"
#include "fftrim/StreamProcessor.h"
#include "fftrim/fftrimLog.h"

namespace {

// A container with one stream of the given time base, enough for a processor's arithmetic.
struct StreamFixture {
    // The stream belongs to the context, so freeing the context in the destructor frees it too.
    // The result starts as an empty object, so a test can count exactly what a processor adds to
    // it.
    explicit StreamFixture(AVRational timeBase) {
        context = avformat_alloc_context();
        stream = avformat_new_stream(context, nullptr);
        stream->time_base = timeBase;
        result = cJSON_CreateObject();
    }
    ~StreamFixture() {
        avformat_free_context(context);
        cJSON_Delete(result);
    }
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    cJSON* result = nullptr;
};

// Re-exports the protected preparePacket and inherits the constructors, so a test drives the
// processor's decision directly, without writePacket or an output header.
class VideoProbe : public StreamProcessor::Video {
public:
    using Video::preparePacket;
    using Video::Video;
};

class RawProbe : public StreamProcessor::Raw {
public:
    using Raw::preparePacket;
    using Raw::Raw;
};

struct PacketTimes {
    int64_t pts;
    int64_t dts;
    int64_t duration;
    bool key;
};

// Only the timing fields and the key flag are set; the packet carries no data buffer.
AVPacket packetOf(const PacketTimes& times) {
    AVPacket packet{};
    packet.pts = times.pts;
    packet.dts = times.dts;
    packet.duration = times.duration;
    packet.flags = times.key ? AV_PKT_FLAG_KEY : 0;
    return packet;
}

// With time base 1001/30000, a start of 3*1001/30000 s is startPts 3. The dtsOffset of -2 turns on
// manual DTS. Each of the three dropped packets lowers it by its duration 1001, so the first kept
// packet gets -2 - 3*1001 = -3005. Each later packet adds its own duration.
TEST(VideoProcessor, ManualDtsStartsFromTheOffsetLoweredByDroppedPackets) {
    StreamFixture fixture({1001, 30000});
    // The window starts at the fourth frame.
    const TrimWindow window{0, 3 * 1001.0 / 30000, -1.0};
    VideoProbe video(window, fixture.stream, nullptr, fixture.stream, fixture.result, -2);
    video.timeScale = 1.0;
    ASSERT_EQ(video.startPts, 3);
    for (int64_t pts = 0; pts < 3; ++pts) {
        AVPacket dropped = packetOf({pts, pts, 1001, pts == 0});
        EXPECT_FALSE(video.preparePacket(&dropped));
    }
    AVPacket first = packetOf({3, 3, 1001, true});
    ASSERT_TRUE(video.preparePacket(&first));
    EXPECT_EQ(first.dts, -3005);
    EXPECT_EQ(first.pts, 0);
    AVPacket second = packetOf({4, 4, 1001, false});
    ASSERT_TRUE(video.preparePacket(&second));
    EXPECT_EQ(second.dts, -3005 + 1001);
}

// At 1/25, 0.4 s and 2.0 s are pts 10 and 50 (exclusive). Timestamps are shifted by startPts and
// multiplied by timeScale 2: pts (10-10)*2 = 0, dts (9-10)*2 = -2 and duration 1*2 = 2. A packet
// with pts 50 finishes the video stream even though its DTS 48 is still inside the window.
TEST(VideoProcessor, TimestampsShiftAndScaleIntoTheOutputTimeBase) {
    StreamFixture fixture({1, 25});
    const TrimWindow window{0, 0.4, 2.0};  // frames 10 to 49
    VideoProbe video(window, fixture.stream, nullptr, fixture.stream, fixture.result, 0);
    video.timeScale = 2.0;
    AVPacket key = packetOf({10, 9, 1, true});
    ASSERT_TRUE(video.preparePacket(&key));
    EXPECT_EQ(key.pts, 0);
    EXPECT_EQ(key.dts, -2);
    EXPECT_EQ(key.duration, 2);
    AVPacket past = packetOf({50, 48, 1, false});
    EXPECT_FALSE(video.preparePacket(&past));
    EXPECT_EQ(video.state, StreamProcessor::Base::kFinished);
}

// Both processors share one result object. After the throw and the four packets with durations 2,
// 2, 1, 2, it holds exactly one member, so the change of duration is reported only once.
TEST(VideoProcessor, RefusesANonKeyStartAndReportsChangingDurationsOnce) {
    StreamFixture fixture({1, 25});
    const TrimWindow window{0, 0.4, -1.0};
    VideoProbe notKey(window, fixture.stream, nullptr, fixture.stream, fixture.result, 0);
    notKey.timeScale = 1.0;
    AVPacket first = packetOf({10, 10, 1, false});
    try {
        notKey.preparePacket(&first);
        FAIL() << "a non-key first packet was kept";
    } catch (const fftrim::Exception& e) {
        EXPECT_EQ(e.message, "The start output packet of the main video stream 0 is not key!");
    }

    VideoProbe video(window, fixture.stream, nullptr, fixture.stream, fixture.result, 0);
    video.timeScale = 1.0;
    const PacketTimes packets[] = {{10, 10, 2, true}, {12, 12, 2, false}, {14, 14, 1, false}, {15, 15, 2, false}};
    for (const PacketTimes& times : packets) {
        AVPacket packet = packetOf(times);
        EXPECT_TRUE(video.preparePacket(&packet));
    }
    cJSON* reported = cJSON_GetObjectItemCaseSensitive(fixture.result, "isVariableFramerate");
    ASSERT_TRUE(cJSON_IsTrue(reported));
    EXPECT_EQ(cJSON_GetArraySize(fixture.result), 1);
}

// Raw finishes on DTS rather than on pts. A pts of 52 with DTS 48 is only dropped, while DTS 50
// reaches endPts 50 and sets kFinished. A thumbnail processor keeps its one picture and throws
// when given a second packet.
TEST(RawProcessor, APacketShownLateButDecodedEarlyDoesNotFinishTheStream) {
    StreamFixture fixture({1, 25});
    RawProbe raw({0, 0.4, 2.0}, fixture.stream, nullptr, fixture.stream, fixture.result, false);
    raw.timeScale = 1.0;
    AVPacket late = packetOf({52, 48, 1, false});
    EXPECT_FALSE(raw.preparePacket(&late));
    EXPECT_EQ(raw.state, StreamProcessor::Base::kActive);
    AVPacket beyond = packetOf({53, 50, 1, false});
    EXPECT_FALSE(raw.preparePacket(&beyond));
    EXPECT_EQ(raw.state, StreamProcessor::Base::kFinished);

    RawProbe thumbnail({0, 0.4, 2.0}, fixture.stream, nullptr, fixture.stream, fixture.result, true);
    AVPacket picture = packetOf({0, 0, 1, true});
    EXPECT_TRUE(thumbnail.preparePacket(&picture));
    EXPECT_THROW(thumbnail.preparePacket(&picture), fftrim::Exception);
}

// A 96000 bit rate for AAC is raised to 128000, both in the stream's codec parameters and in the
// encoder's codec context.
TEST(Encoder, AacBelowTheLowestRateIsRaisedAndSaysSo) {
    StreamFixture fixture({1, 48000});
    AVCodecParameters* parameters = fixture.stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_AAC;
    parameters->format = AV_SAMPLE_FMT_FLTP;
    parameters->sample_rate = 48000;
    av_channel_layout_default(&parameters->ch_layout, 2);
    parameters->bit_rate = 96000;
    Encoder encoder(fixture.stream);
    EXPECT_EQ(parameters->bit_rate, 128000);
    EXPECT_EQ(encoder.codecContext->bit_rate, 128000);
    // Flushing is sticky: a frame given afterwards is not sent.
    EXPECT_EQ(encoder.PutFrame(nullptr), 0);
    EXPECT_TRUE(encoder.flushing);
    EXPECT_EQ(encoder.PutFrame(nullptr), AVERROR_EOF);
}

}  // namespace
