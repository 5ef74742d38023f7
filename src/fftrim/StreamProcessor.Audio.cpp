/*
 * Re-encodes one audio stream inside the trim window. preparePacket takes each input packet (an
 * empty one starts drain) and decodes it, and prepareFrame cuts the decoded frame at the window
 * edges to the sample. Any frame that is cut, is not exactly nominalFrameSize long, or arrives
 * while samples are queued goes into slidingFrames, a queue of frames whose buffers hold
 * nominalFrameSize samples. Every frame is restamped by stampOutputFrame on a counter starting at
 * 0 before it reaches encode. After the end, getFinalPacketIfNeeded and drain empty the queue and
 * then the encoder; with deferEncoding set, encode parks the frame in frameToEncode instead.
 */
#include "fftrim/StreamProcessor.Audio.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "fftrim/ffmpegCompat.h"
#include "fftrim/fftrimLog.h"

namespace {

// Guard of the regrouping loop: no decoded frame spreads over this many output frames.
constexpr int kSlidingGuard = 100001;
// Samples per output frame of codecs that do not impose their own.
constexpr int32_t kDefaultFrameSize = 1024;

// Share of duration covered by samples out of total, rounded to nearest: 300 of 1024 samples over
// a duration of 1920 gives 562.5, so 563. Each share is rounded on its own, so the shares of one
// frame need not add up exactly to its duration.
int64_t roundedShare(int64_t samples, int64_t total, int64_t duration) {
    return static_cast<int64_t>(std::llround(static_cast<double>(samples) / static_cast<double>(total) * duration));
}

// Lets std::unique_ptr free an AVPacket, as getFinalPacketIfNeeded relies on for its exits by
// exception.
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

// Offsets and count are in samples per channel and become bytes through the destination's format,
// so the source must have that same format and channel count; memmove lets the ranges overlap.
void copySamples(AVFrame* destination, int destinationOffset, uint8_t* const* sourcePlanes, int sourceOffset,
                 int count) {
    const auto format = static_cast<AVSampleFormat>(destination->format);
    const int bytes = av_get_bytes_per_sample(format);
    const int channels = destination->ch_layout.nb_channels;
    if (av_sample_fmt_is_planar(format)) {
        for (int channel = 0; channel < channels; ++channel)
            std::memmove(destination->extended_data[channel] + destinationOffset * bytes,
                         sourcePlanes[channel] + sourceOffset * bytes, static_cast<size_t>(count) * bytes);
    } else {
        // Packed audio interleaves the channels, so one sample step covers all of them: stereo
        // 16-bit gives 4 bytes, and an offset of 10 samples is 40 bytes.
        const int frameBytes = bytes * channels;
        std::memmove(destination->extended_data[0] + destinationOffset * frameBytes,
                     sourcePlanes[0] + sourceOffset * frameBytes, static_cast<size_t>(count) * frameBytes);
    }
}

namespace StreamProcessor {

Audio::Audio(const TrimWindow& trimWindow, AVStream* input, AVFormatContext* output, AVStream* outStream,
             cJSON* resultObject)
    : Base(trimWindow, input, output, outStream, resultObject) {
    decoder = std::make_unique<Decoder>(inputStream);
    // The flag handed to Encoder is set only when an output context exists and its format asks for
    // a global header.
    const bool globalHeader = output && (output->oformat->flags & AVFMT_GLOBALHEADER);
    encoder = std::make_unique<Encoder>(outputStream, globalHeader);
    // Only a decoder that reports a fixed (nonzero) frame size is compared; a mismatch is logged
    // and construction goes on.
    if (decoder->codecContext->frame_size != 0 &&
        decoder->codecContext->frame_size != encoder->codecContext->frame_size)
        fftrimLog(LogLevel::Error, "Frame Size is not the same in Audio Encoder and Decoder for stream Index %i..",
                  inputStream->index);
    // The muxer must describe what the encoder writes (its extradata, delay and rate), not what
    // the input held.
    const uint32_t tag = outputStream->codecpar->codec_tag;
    // The copy overwrites codec_tag as well, so the tag saved just before is put back afterwards;
    // a failed copy throws with FFmpeg's error code.
    const int copied = avcodec_parameters_from_context(outputStream->codecpar, encoder->codecContext);
    if (copied < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Audio::Audio", copied,
                                 "avcodec_parameters_from_context()");
    outputStream->codecpar->codec_tag = tag;
}

Audio::~Audio() {
    // Queued frames here hold samples never encoded: they are logged and freed, as is an untaken
    // deferred frame. Base's destructor then closes the decoder and encoder.
    freeSlidingFrameIfNeeded();
    av_frame_free(&frameToEncode);
}

void Audio::freeSlidingFrameIfNeeded() {
    if (slidingFrames.empty()) return;
    fftrimLog(LogLevel::Error, "Sliding Frames should be empty ! %i frame remaining in stream Index %i ..",
              static_cast<int>(slidingFrames.size()), inputStream->index);
    for (AVFrame* frame : slidingFrames)
        av_frame_free(&frame);
    slidingFrames.clear();
}

bool Audio::preparePacket(AVPacket* packet) {
    // A packet without data marks the end of input; Flush keeps sending such packets until this
    // returns false.
    if (!packet->data) return drain(packet);

    // Once a frame at or past endPts has been seen, later packets are dropped without decoding.
    if (state == kFinished) return false;
    // pts must be present and strictly greater than the previous packet's; the first packet is
    // compared with INT64_MIN.
    if (packet->pts == AV_NOPTS_VALUE || lastPacketPts >= packet->pts)
        throw fftrim::Exception(
            "Unsupported container format: PTS does not increase monotonously in "
            "audio stream %i",
            inputStream->index);
    lastPacketPts = packet->pts;
    int64_t duration = packet->duration;
    // A zero duration is taken as one second in the stream time base (48000 ticks at 1/48000),
    // warned about once per stream; it only decides whether the packet can be skipped below.
    if (duration == 0) {
        if (!durationWarningGiven) {
            fftrimLog(LogLevel::Warning,
                      "As packet duration is unknown in stream %i, it is assumed to be <= %f "
                      "seconds. Otherwise, the beginning of the output stream will be lost.",
                      inputStream->index, 1.0);
            durationWarningGiven = true;
        }
        duration = secondsToTimeBase(1.0, inputStream->time_base.num, inputStream->time_base.den);
    }
    // A packet ending before startPts cannot hold kept samples and is never decoded.
    if (packet->pts + duration < startPts) return false;

    decoder->PutPacket(packet);
    // Emptying the input packet once the decoder has it lets the same packet carry the encoded
    // result back to the caller.
    av_packet_unref(packet);
    // Only a decoded frame goes on to prepareFrame; any other decoder result makes this packet
    // yield nothing.
    if (decoder->GetFrame() != Decoder::kFrame) return false;
    return prepareFrame(decoder->frame, packet);
}

bool Audio::drain(AVPacket* packet) {
    // Every decoded frame still in the decoder goes through the window first, so that the
    // samples keep their order; a refused frame does not end the drain.
    if (!decoder->ended) {
        // Each call yields at most one packet, and Flush calls again while this returns true; a
        // null packet puts the decoder into draining.
        decoder->PutPacket(nullptr);
        while (decoder->GetFrame() == Decoder::kFrame) {
            if (prepareFrame(decoder->frame, packet)) return true;
        }
    }
    // Next, every queued frame, oldest first, is stamped and encoded even if shorter than
    // nominalFrameSize; the frame shell is freed whether or not a packet came out.
    while (!slidingFrames.empty()) {
        AVFrame* frame = slidingFrames.front();
        slidingFrames.pop_front();
        stampOutputFrame(frame);
        const bool got = encode(frame, packet);
        av_frame_free(&frame);
        if (got) return true;
    }
    // Last, a null frame asks the encoder for the packets it still holds.
    encoder->PutFrame(nullptr);
    return encoder->GetPacket(packet);
}

bool Audio::prepareFrame(AVFrame* frame, AVPacket* packet) {
    if (state == kFinished) return false;
    const int32_t n = frame->nb_samples;
    // The frame's time is its pts, else the decoder's best-effort timestamp; its duration falls
    // back to the sample count.
    const int64_t f = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    const int64_t frameDuration = ffmpegCompat::frameDuration(frame);
    const int64_t d = frameDuration != 0 ? frameDuration : n;
    // A frame without any time cannot be placed in the window.
    if (f == AV_NOPTS_VALUE) return false;
    // The first frame starting at or after endPts finishes the stream, so preparePacket drops
    // every later packet.
    if (f >= endPts) {
        state = kFinished;
        return false;
    }
    // Fixed by the first frame that gets this far: 1024 for AAC, otherwise the larger of its
    // sample count and 1024, so a first frame of 1152 gives 1152 and one of 512 gives 1024.
    if (nominalFrameSize == -1)
        nominalFrameSize =
            inputStream->codecpar->codec_id == AV_CODEC_ID_AAC ? kDefaultFrameSize : std::max(n, kDefaultFrameSize);
    // Frames ending before startPts, or carrying no samples, are dropped.
    if (f + d < startPts || n <= 0) return false;
    // copySamples needs the sample size for its byte offsets; an unknown size stops the run with
    // an exception after the warning.
    if (av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) == 0) {
        fftrimLog(LogLevel::Warning,
                  "Sample size is unknown for the start point frame in audio stream %i. The "
                  "frame will be excluded from the output.",
                  inputStream->index);
        throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Audio::prepareFrame",
                                 "Sample size is unknown for a frame in the audio stream %i.", inputStream->index);
    }
    // Leading samples before startPts, rounded down: f 0, startPts 300, d 1024, n 1024 gives 300.
    // tailLimit below is the sample index where endPts falls, rounded up: f 1000, endPts 1500 with
    // the same d and n gives 500; a frame ending before endPts keeps all n.
    const int32_t headCut =
        f < startPts ? static_cast<int32_t>(std::floor(static_cast<double>(startPts - f) / d * n)) : 0;
    const int32_t tailLimit =
        f + d < endPts ? n : static_cast<int32_t>(std::ceil(static_cast<double>(endPts - f) / d * n));

    // With nothing queued, an uncut frame of exactly the nominal size is encoded as it is.
    if (slidingFrames.empty() && n == nominalFrameSize && headCut == 0 && tailLimit == n) {
        stampOutputFrame(frame);
        return encode(frame, packet);
    }
    // Otherwise the kept range is appended to the queue, its end held within the frame by the min.
    AddFrameToSlidingFrame(frame, headCut, std::min(tailLimit, n));
    // Only a front frame that has reached nominalFrameSize is encoded here, one per call; shorter
    // ones wait for more samples or for the end, and further full ones stay queued.
    if (slidingFrames.empty() || slidingFrames.front()->nb_samples != nominalFrameSize) return false;
    AVFrame* full = slidingFrames.front();
    slidingFrames.pop_front();
    stampOutputFrame(full);
    const bool got = encode(full, packet);
    av_frame_free(&full);
    return got;
}

// Appends samples headCut up to tailLimit: first it tops up the newest queued frame if it is
// short, then it opens new frames of at most nominalFrameSize samples each.
void Audio::AddFrameToSlidingFrame(AVFrame* frame, int32_t headCut, int32_t tailLimit) {
    const int32_t n = frame->nb_samples;
    const int64_t frameDuration = ffmpegCompat::frameDuration(frame);
    const int64_t f = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    uint8_t* const* planes = frame->extended_data;
    int32_t remaining = tailLimit - headCut;
    int32_t sampleStartCursorOnFrame = headCut;

    // The newest frame keeps its pts; k samples fill it up to nominalFrameSize, and its duration
    // grows by their share of the source frame's duration.
    if (!slidingFrames.empty() && slidingFrames.back()->nb_samples < nominalFrameSize && remaining > 0) {
        AVFrame* newest = slidingFrames.back();
        const int32_t k = std::min(nominalFrameSize - newest->nb_samples, remaining);
        copySamples(newest, newest->nb_samples, planes, sampleStartCursorOnFrame, k);
        newest->nb_samples += k;
        if (frameDuration > 0)
            ffmpegCompat::setFrameDuration(newest,
                                           ffmpegCompat::frameDuration(newest) + roundedShare(k, n, frameDuration));
        remaining -= k;
        sampleStartCursorOnFrame += k;
    }

    // Each pass opens one new frame; the pass count and cursor checks throw when the loop could no
    // longer make progress.
    for (int passes = 0; remaining > 0; ++passes) {
        if (passes >= kSlidingGuard)
            throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Audio::AddFrameToSlidingFrame",
                                     "SHOULD NOT HAPPEN - AddFrameToSlidingFrame While loop infinite");
        if (sampleStartCursorOnFrame > n || sampleStartCursorOnFrame > tailLimit)
            throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Audio::AddFrameToSlidingFrame",
                                     "SHOULD NOT HAPPEN - AddFrameToSlidingFrame sampleStartCursorOnFrame "
                                     "too big ! Cursor %i - Frame %i - sampleEnd %i",
                                     sampleStartCursorOnFrame, n, tailLimit);
        AVFrame* sliding = av_frame_alloc();
        if (!sliding) {
            fftrimLog(LogLevel::Error, "Impossible to Alloc new Frame for Last Frame Handling in Audio Stream %i",
                      inputStream->index);
            throw std::bad_alloc();
        }
        sliding->format = frame->format;
        sliding->width = frame->width;
        sliding->height = frame->height;
        // The full nominal size is set before av_frame_get_buffer so every queued frame has room
        // for nominalFrameSize samples; it is lowered to k below so later top-ups append after the
        // copied ones.
        sliding->nb_samples = nominalFrameSize;
        sliding->sample_rate = frame->sample_rate;
        // On a failed copy of layout or properties the new frame is freed before the throw; the
        // buffer failure below does the same.
        if (av_channel_layout_copy(&sliding->ch_layout, &frame->ch_layout) < 0 ||
            av_frame_copy_props(sliding, frame) < 0) {
            fftrimLog(LogLevel::Error, "Impossible to Copy Frame Props for last Frame on Audio Stream %i",
                      inputStream->index);
            av_frame_free(&sliding);
            throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Audio::AddFrameToSlidingFrame",
                                     "Impossible to Copy Frame Props for last Frame on Audio Stream %i",
                                     inputStream->index);
        }
        if (av_frame_get_buffer(sliding, 0) < 0) {
            fftrimLog(LogLevel::Error, "Impossible to Get Buffer of Cloned Last Audio Frame in Audio Stream %i",
                      inputStream->index);
            av_frame_free(&sliding);
            throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Audio::AddFrameToSlidingFrame",
                                     "Impossible to Get Buffer of Cloned Last Audio Frame in Audio Stream %i",
                                     inputStream->index);
        }
        const int32_t k = std::min(nominalFrameSize, remaining);
        copySamples(sliding, 0, planes, sampleStartCursorOnFrame, k);
        sliding->nb_samples = k;
        // Source time plus the share of the samples before the cursor: a cursor of 300 of 1024
        // over a duration of 1024 gives f + 300. stampOutputFrame replaces this pts before
        // encoding.
        sliding->pts = f + roundedShare(sampleStartCursorOnFrame, n, frameDuration);
        if (frameDuration > 0) ffmpegCompat::setFrameDuration(sliding, roundedShare(k, n, frameDuration));
        slidingFrames.push_back(sliding);
        remaining -= k;
        sampleStartCursorOnFrame += k;
    }
}

void Audio::stampOutputFrame(AVFrame* frame) {
    // The output time line starts at 0 with the first stamped frame.
    if (nextOutFramePts == -1) {
        nextOutFramePts = 0;
        nextOutFrameDts = 0;
    }
    frame->pts = nextOutFramePts;
    frame->pkt_dts = nextOutFrameDts;
    const int64_t duration = ffmpegCompat::frameDuration(frame);
    // The counter moves by the duration, or the sample count when that is 0, times timeScale and
    // truncated: 1024 samples at a timeScale of 1.0 move it by 1024. pts and dts move together.
    const int64_t step =
        static_cast<int64_t>(static_cast<double>(duration != 0 ? duration : frame->nb_samples) * timeScale);
    nextOutFramePts += step;
    nextOutFrameDts += step;
    // The duration is cleared once the step has used it.
    ffmpegCompat::setFrameDuration(frame, 0);
}

bool Audio::encode(AVFrame* frame, AVPacket* packet) {
    if (!deferEncoding) return encodeFrame(frame, packet);
    // A packet brings at most one frame to the encoder.
    if (frameToEncode)
        throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Audio::encode",
                                 "SHOULD NOT HAPPEN - a frame waits");
    // The frame's data moves into frameToEncode and true is returned with the packet still empty;
    // the caller's frame is left blank, so freeing it afterwards frees only the shell.
    frameToEncode = av_frame_alloc();
    if (!frameToEncode) throw std::bad_alloc();
    av_frame_move_ref(frameToEncode, frame);
    return true;
}

AVFrame* Audio::takeFrameToEncode() {
    // Handing over ownership clears the slot, which lets encode accept the next frame.
    AVFrame* frame = frameToEncode;
    frameToEncode = nullptr;
    return frame;
}

bool Audio::encodeFrame(AVFrame* frame, AVPacket* packet) {
    // One frame goes in and at most one packet comes out per call; what the encoder still holds
    // comes out in drain's final flush.
    encoder->PutFrame(frame);
    return encoder->GetPacket(packet);
}

AVPacket* Audio::getFinalPacketIfNeeded() {
    // While the decoder may still hand out samples, the sliding frames are not complete.
    if (slidingFrames.empty() || (state == kActive && !decoder->ended)) return nullptr;
    // The counter stays -1 until stampOutputFrame has run once, so this path needs an earlier
    // output frame.
    if (nextOutFramePts < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Audio::getFinalPacketIfNeeded",
                                 "getFinalPacketIfNeeded - nextOutFramePts is negative");
    AVFrame* frame = slidingFrames.front();
    slidingFrames.pop_front();
    // The packet may come back empty when the encoder had nothing ready or the frame was deferred;
    // Flush checks data and size before writing.
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet) {
        av_frame_free(&frame);
        throw std::bad_alloc();
    }
    stampOutputFrame(frame);
    // On an exception the frame is freed here and the packet by its unique_ptr; otherwise the
    // caller owns the returned packet.
    try {
        encode(frame, packet.get());
    } catch (...) {
        av_frame_free(&frame);
        throw;
    }
    av_frame_free(&frame);
    return packet.release();
}

}  // namespace StreamProcessor
