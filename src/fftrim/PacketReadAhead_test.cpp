#include "fftrim/PacketReadAhead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "fftrim/ffmpegLogCapture_testkit.h"
#include "fftrim/fftrimLog.h"
#include "fftrim/pcmWav_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

void freePacket(AVPacket* packet) { av_packet_free(&packet); }
using PacketPtr = std::unique_ptr<AVPacket, decltype(&freePacket)>;

// A file of `packets` packets (stream_index and pts = their number, a payload of 100 bytes),
// then `last` (AVERROR_EOF, an error code, or 1 for an exception). Every read logs through
// fftrimLog and FFmpeg's log; the reads are counted.
struct FakeInput {
    int packets = 0;
    int last = AVERROR_EOF;
    std::atomic<int> reads{0};

    int read(AVPacket* packet) {
        const int n = reads++;
        fftrimLog(LogLevel::Info, "read %d", n);
        av_log(nullptr, AV_LOG_WARNING, "demuxer %d\n", n);
        if (n < packets) {
            if (av_new_packet(packet, 100) < 0) return AVERROR(ENOMEM);
            packet->stream_index = n;
            packet->pts = n;
            return 0;
        }
        if (last == 1) throw std::runtime_error("read failed");
        return last;
    }
};

// The messages of a run in the order they reached their outputs, the caller's own among them.
struct Transcript {
    std::vector<std::string> lines;
    FFmpegLogCapture ffmpeg;

    Transcript() {
        fftrimLogFunction = [this](LogLevel, const std::string& text) {
            flushFFmpeg();
            lines.push_back(text);
        };
    }
    ~Transcript() { resetFftrimLogFunction(); }

    // FFmpeg's lines go to their own capture: they are merged at each of our lines.
    void flushFFmpeg() {
        for (const auto& line : FFmpegLogCapture::lines())
            lines.push_back("ffmpeg " + line.second);
        FFmpegLogCapture::lines().clear();
    }
    void note(const std::string& text) {
        flushFFmpeg();
        lines.push_back(text);
    }
};

std::vector<std::string> expectedLines(int taken, bool endTaken) {
    std::vector<std::string> lines;
    const int reads = taken + (endTaken ? 1 : 0);
    for (int n = 0; n < reads; ++n) {
        lines.push_back("read " + std::to_string(n));
        lines.push_back("ffmpeg demuxer " + std::to_string(n) + "\n");
        lines.push_back("took " + std::to_string(n));
    }
    return lines;
}

TEST(PacketReadAhead, HandsEveryReadOverInOrderWithItsMessagesOnTheCallersThread) {
    struct Case {
        const char* name;
        int packets;
        int last;
        size_t depth;
        int wanted;  // packets the caller takes before it stops; -1: up to the end
        int expectedOutcome;
    };
    const Case cases[] = {
        {"whole file, end", 40, AVERROR_EOF, 16, -1, AVERROR_EOF},
        {"depth of one", 7, AVERROR_EOF, 1, -1, AVERROR_EOF},
        {"empty file", 0, AVERROR_EOF, 16, -1, AVERROR_EOF},
        {"read error after five", 5, AVERROR(EIO), 4, -1, AVERROR(EIO)},
        {"caller stops early", 100, AVERROR_EOF, 8, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInput input;
        input.packets = c.packets;
        input.last = c.last;
        Transcript transcript;
        PacketPtr packet(av_packet_alloc(), freePacket);
        int taken = 0;
        int outcome = 0;
        {
            PacketReadAhead reads([&input](AVPacket* into) { return input.read(into); }, c.depth);
            while (c.wanted < 0 || taken < c.wanted) {
                outcome = reads.next(packet.get());
                transcript.note("took " + std::to_string(taken));
                if (outcome < 0) break;
                EXPECT_EQ(packet->stream_index, taken);
                EXPECT_EQ(packet->pts, taken);
                EXPECT_EQ(packet->size, 100);
                ++taken;
            }
            if (outcome < 0) {
                // The end is given again, without another read.
                const int readsSoFar = input.reads.load();
                EXPECT_EQ(reads.next(packet.get()), outcome);
                EXPECT_EQ(input.reads.load(), readsSoFar);
            }
        }
        transcript.flushFFmpeg();
        EXPECT_EQ(outcome, c.expectedOutcome);
        EXPECT_EQ(taken, c.wanted < 0 ? c.packets : c.wanted);
        // Reads done ahead and never taken leave no message behind.
        EXPECT_EQ(transcript.lines, expectedLines(taken, outcome < 0));
        // Reading stops at the end, or a depth (and the read in hand) past the caller.
        if (outcome < 0) {
            EXPECT_EQ(input.reads.load(), c.packets + 1);
        } else {
            EXPECT_LE(input.reads.load(), taken + static_cast<int>(c.depth) + 1);
        }
    }
}

TEST(PacketReadAhead, AnExceptionOfAReadIsThrownAtItsPlace) {
    FakeInput input;
    input.packets = 3;
    input.last = 1;
    Transcript transcript;
    PacketPtr packet(av_packet_alloc(), freePacket);
    PacketReadAhead reads([&input](AVPacket* into) { return input.read(into); });
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(reads.next(packet.get()), 0);
        EXPECT_EQ(packet->pts, n);
    }
    EXPECT_THROW(reads.next(packet.get()), std::runtime_error);
    EXPECT_LT(reads.next(packet.get()), 0);
    EXPECT_EQ(input.reads.load(), 4);
}

struct PacketRecord {
    int64_t pts = 0;
    int size = 0;
    std::string data;
    bool operator==(const PacketRecord&) const = default;
};

// Every packet of the file, read on this thread or through a read-ahead.
std::vector<PacketRecord> readAll(const std::string& path, bool ahead) {
    AVFormatContext* input = nullptr;
    EXPECT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
    if (!input) return {};
    std::vector<PacketRecord> records;
    PacketPtr packet(av_packet_alloc(), freePacket);
    const auto keep = [&records](const AVPacket* p) {
        records.push_back({p->pts, p->size, std::string(reinterpret_cast<const char*>(p->data), p->size)});
    };
    if (ahead) {
        PacketReadAhead reads([input](AVPacket* into) { return av_read_frame(input, into); }, 4);
        while (reads.next(packet.get()) >= 0) {
            // What the routing reads of the input while the reader works: fixed since the opening.
            EXPECT_EQ(input->streams[packet->stream_index]->time_base.den, 48000);
            keep(packet.get());
        }
    } else {
        while (av_read_frame(input, packet.get()) >= 0) {
            keep(packet.get());
            av_packet_unref(packet.get());
        }
    }
    avformat_close_input(&input);
    return records;
}

TEST(PacketReadAhead, GivesTheSamePacketsAsReadingInPlaceFromARealDemuxer) {
    ScratchFolder scratch{"wf_readahead_"};
    const std::string path = writePcmWav(scratch, "in.wav", 2);  // a real demuxer to read from
    const std::vector<PacketRecord> inPlace = readAll(path, false);
    ASSERT_GT(inPlace.size(), 10u);
    EXPECT_EQ(readAll(path, true), inPlace);
}

}  // namespace
