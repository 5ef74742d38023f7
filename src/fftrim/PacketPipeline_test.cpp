#include "fftrim/PacketPipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "fftrim/StreamProcessor.Audio.h"
#include "fftrim/ffmpegLogCapture_testkit.h"
#include "fftrim/fftrimLog.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrameSize = 1024;

void freePacket(AVPacket* packet) { av_packet_free(&packet); }
using PacketPtr = std::unique_ptr<AVPacket, decltype(&freePacket)>;

// AAC packets of a tone and the codec parameters that describe them, made once.
struct AacStream {
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    std::vector<PacketPtr> packets;

    explicit AacStream(int frames) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = kRate;
        context->bit_rate = 128000;
        context->time_base = {1, kRate};
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_channel_layout_default(&context->ch_layout, 2);
        EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
        AVFrame* frame = av_frame_alloc();
        for (int i = 0; i <= frames; ++i) {
            if (i < frames) {
                frame->nb_samples = kFrameSize;
                frame->format = context->sample_fmt;
                frame->sample_rate = kRate;
                av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
                EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
                for (int channel = 0; channel < 2; ++channel) {
                    auto* samples = reinterpret_cast<float*>(frame->extended_data[channel]);
                    for (int n = 0; n < kFrameSize; ++n)
                        samples[n] = 0.3f * std::sin(0.05f * static_cast<float>(i * kFrameSize + n) * (channel + 1));
                }
                frame->pts = static_cast<int64_t>(i) * kFrameSize;
            }
            avcodec_send_frame(context, i < frames ? frame : nullptr);
            av_frame_unref(frame);
            for (;;) {
                PacketPtr packet(av_packet_alloc(), freePacket);
                if (avcodec_receive_packet(context, packet.get()) != 0) break;
                packets.push_back(std::move(packet));
            }
        }
        av_frame_free(&frame);
        avcodec_parameters_from_context(parameters, context);
        avcodec_free_context(&context);
    }
    ~AacStream() { avcodec_parameters_free(&parameters); }
};

const AacStream& aac() {
    static const AacStream stream(120);
    return stream;
}

// An audio processor that notes every packet it decodes and every frame it encodes in the log,
// and fails at the ones a case names.
class NotingAudio : public StreamProcessor::Audio {
public:
    using Audio::Audio;
    int failDecodingAt = -1;
    int failEncodingAt = -1;

    bool encodeFrame(AVFrame* frame, AVPacket* packet) override {
        fftrimLog(LogLevel::Info, "stream %d encodes frame %d", inputStream->index, encoded);
        if (encoded++ == failEncodingAt) throw fftrim::Exception("stream %d cannot encode", inputStream->index);
        return Audio::encodeFrame(frame, packet);
    }

protected:
    bool preparePacket(AVPacket* packet) override {
        if (packet->data) {
            fftrimLog(LogLevel::Info, "stream %d decodes packet %d", inputStream->index, decoded);
            if (decoded++ == failDecodingAt) throw fftrim::Exception("stream %d cannot decode", inputStream->index);
        }
        return Audio::preparePacket(packet);
    }

private:
    int decoded = 0;
    int encoded = 0;
};

// What a trim wrote (one line per packet, in the order of writing), its log and its failure.
struct Outcome {
    std::string packets;
    std::vector<std::string> log;
    std::string failure;
};

// A trim of two AAC streams beside a copied stream, packets interleaved as in a file, into
// FFmpeg's frame checksum format. With `pipelined` the packets go through the pipeline,
// else straight to their processors; `routed` stops the pipeline after that many packets.
class Trim {
public:
    Trim(int failDecodingAt, int failEncodingAt) {
        input = avformat_alloc_context();
        avformat_alloc_output_context2(&output, nullptr, "framecrc", nullptr);
        avio_open_dyn_buf(&output->pb);
        const TrimWindow window{0, -1.0, -1.0};
        for (int index = 0; index < 3; ++index) {
            AVStream* in = avformat_new_stream(input, nullptr);
            AVStream* out = avformat_new_stream(output, nullptr);
            in->time_base = out->time_base = {1, kRate};
            if (index == 0) {
                in->codecpar->codec_type = out->codecpar->codec_type = AVMEDIA_TYPE_DATA;
                processors.push_back(std::make_unique<StreamProcessor::Raw>(window, in, output, out, nullptr, false));
                continue;
            }
            avcodec_parameters_copy(in->codecpar, aac().parameters);
            avcodec_parameters_copy(out->codecpar, aac().parameters);
            auto audio = std::make_unique<NotingAudio>(window, in, output, out, nullptr);
            audio->failDecodingAt = index == 1 ? failDecodingAt : -1;
            audio->failEncodingAt = index == 2 ? failEncodingAt : -1;
            processors.push_back(std::move(audio));
        }
        result = cJSON_CreateObject();
        for (auto& processor : processors) {
            processor->result = result;
            processor->timeScale = 1.0;
        }
        EXPECT_GE(avformat_write_header(output, nullptr), 0);
    }
    ~Trim() {
        processors.clear();
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(output->pb, &bytes);
        av_free(bytes);
        avformat_free_context(output);
        avformat_free_context(input);
        cJSON_Delete(result);
    }

    Outcome run(bool pipelined, size_t routed = SIZE_MAX) {
        Outcome outcome;
        fftrimLogFunction = [&outcome](LogLevel, const std::string& text) { outcome.log.push_back(text); };
        try {
            if (pipelined) {
                PacketPipeline pipeline(processors, result, nullptr);
                for (size_t i = 0; i < routed && i < 2 * aac().packets.size() && pipeline.wantsMore(); ++i) {
                    PacketPtr packet = packetAt(i);
                    pipeline.route(packet.get());
                }
                if (routed == SIZE_MAX) pipeline.finish();
            } else {
                for (size_t i = 0; i < 2 * aac().packets.size(); ++i)
                    processors[packetAt(i)->stream_index]->outputPacket(packetAt(i).get());
            }
            if (routed == SIZE_MAX) {
                for (auto& processor : processors)
                    processor->Flush();
                av_write_trailer(output);
            }
        } catch (const fftrim::Exception& exception) {
            outcome.failure = exception.message;
        }
        resetFftrimLogFunction();
        avio_flush(output->pb);
        uint8_t* bytes = nullptr;
        const int size = avio_get_dyn_buf(output->pb, &bytes);
        outcome.packets.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
        return outcome;
    }

private:
    // Packet i of the file: the two audio streams take turns, a copied packet after every fourth.
    static PacketPtr packetAt(size_t i) {
        PacketPtr packet(av_packet_alloc(), freePacket);
        av_packet_ref(packet.get(), aac().packets[i / 2].get());
        packet->stream_index = i % 4 == 3 ? 0 : 1 + static_cast<int>(i % 2);
        return packet;
    }

    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    cJSON* result = nullptr;
    std::vector<std::unique_ptr<StreamProcessor::Base>> processors;
};

// Decoding and encoding on two threads write the same packets, log lines and failure, in the
// same order, as the processors do on the calling thread; a failure on either thread ends the
// trim at its place.
TEST(PacketPipeline, WritesAndFailsInTheOrderOfTheCallingThread) {
    struct Case {
        const char* name;
        int failDecodingAt;
        int failEncodingAt;
    };
    for (const Case& c : {Case{"no failure", -1, -1}, Case{"decoding fails", 30, -1}, Case{"encoding fails", -1, 40},
                          Case{"first packet fails", 0, -1}, Case{"first frame fails", -1, 0}}) {
        SCOPED_TRACE(c.name);
        FFmpegLogCapture quiet;  // the encoders' own closing lines
        const Outcome alone = Trim(c.failDecodingAt, c.failEncodingAt).run(false);
        const Outcome pipelined = Trim(c.failDecodingAt, c.failEncodingAt).run(true);
        EXPECT_EQ(pipelined.failure, alone.failure);
        EXPECT_EQ(pipelined.log, alone.log);
        EXPECT_EQ(pipelined.packets, alone.packets);
        EXPECT_EQ(alone.failure.empty(), c.failDecodingAt < 0 && c.failEncodingAt < 0);
        EXPECT_GT(alone.packets.size(), 0u);
    }
}

// A trim that stops early (a failure elsewhere, a caller that gives up) stops both workers with
// frames still queued, and writes nothing beyond what it had written.
TEST(PacketPipeline, StopsCleanlyWithWorkQueued) {
    FFmpegLogCapture quiet;
    const Outcome whole = Trim(-1, -1).run(true);
    for (size_t routed : {size_t{1}, size_t{7}, size_t{60}, size_t{200}}) {
        SCOPED_TRACE(routed);
        const Outcome early = Trim(-1, -1).run(true, routed);
        EXPECT_TRUE(early.failure.empty());
        EXPECT_EQ(whole.packets.compare(0, early.packets.size(), early.packets), 0);
    }
}

}  // namespace
