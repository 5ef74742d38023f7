/*
 * Holds the work shared by the stream processors and the two that pass packets on without
 * decoding. Base turns the trim window into startPts and endPts in the input time base, checks
 * that dts rises and hands each packet to the subclass's preparePacket before writing kept packets
 * to the output stream. Flush then writes the final packets and feeds emptied packets until
 * preparePacket refuses. Raw and Video keep packets whose pts falls in the window and move their
 * timestamps so the window starts at 0, scaled by timeScale; Video also requires a key frame first
 * and can build dts itself.
 */
#include "fftrim/StreamProcessor.h"

#include <cinttypes>
#include <cmath>

#include <cjson/cJSON.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "fftrim/fftrimLog.h"

namespace {

// At most this many packets per run of the final-packet loop of Flush.
constexpr int kFlushGuard = 100001;

// 2^63 is the first value past INT64_MAX; doubles at or above it, or below its negative, cannot be
// cast to int64_t.
constexpr double kTwoPow63 = 9223372036854775808.0;

// Timestamps of kept packets move between time bases by truncation toward zero; a value
// beyond the 64-bit range saturates.
int64_t scaled(int64_t value, double scale) {
    // 1000 at a scale of 0.5 gives 500 and -3 gives -1, toward zero; a NaN product gives 0.
    const double result = static_cast<double>(value) * scale;
    if (std::isnan(result)) return 0;
    if (result >= kTwoPow63) return INT64_MAX;
    if (result < -kTwoPow63) return INT64_MIN;
    return static_cast<int64_t>(result);
}

}  // namespace

// Seconds become ticks of a num/den time base, rounded to nearest: 1.5 s at 1/48000 gives 72000.
// Results out of range saturate with a warning.
int64_t secondsToTimeBase(double seconds, int num, int den) {
    const double t = seconds * den / num;
    if (t >= kTwoPow63 || t < -kTwoPow63) {
        fftrimLog(LogLevel::Warning,
                  "[stream time] > LLONG_MAX with [time in seconds]=%f. It means that the "
                  "container is longer than the app can cope with. Trimming might be incorrect.",
                  seconds);
        return t < 0 ? INT64_MIN : INT64_MAX;
    }
    return static_cast<int64_t>(std::round(t));
}

namespace StreamProcessor {

Base::Base(const TrimWindow& trimWindow, AVStream* input, AVFormatContext* output, AVStream* outStream,
           cJSON* resultObject)
    : window(trimWindow), inputStream(input), outputContext(output), outputStream(outStream), result(resultObject) {
    const AVRational tb = inputStream->time_base;
    // A start at or below 0 means from the beginning; an end at or below 0 means no end
    // (INT64_MAX).
    startPts = window.startSeconds <= 0 ? 0 : secondsToTimeBase(window.startSeconds, tb.num, tb.den);
    endPts = window.endSeconds <= 0 ? INT64_MAX : secondsToTimeBase(window.endSeconds, tb.num, tb.den);
}

Base::~Base() {
    try {
        // Exceptions of Close are reported, not rethrown, as a destructor must not throw; Close
        // resets both codecs, so running it twice does nothing more.
        Base::Close();
    } catch (...) {
        fftrim::reportCurrentException(__FILE__, __LINE__, "StreamProcessor::Base::~Base", "Close()");
    }
}

bool Base::outputPacket(AVPacket* packet) {
    // A refused packet is left untouched and nothing is written.
    if (!takePacket(packet)) return false;
    writePacket(packet);
    return true;
}

bool Base::takePacket(AVPacket* packet) {
    // dts, when present, must rise strictly. A packet without dts stores AV_NOPTS_VALUE, the
    // smallest int64, so the next dts passes whatever its value.
    if (packet->dts != AV_NOPTS_VALUE && lastInputDts >= packet->dts)
        throw fftrim::Exception(
            "Unsupported container format: DTS does not increase monotonously in "
            "stream %i",
            inputStream->index);
    lastInputDts = packet->dts;
    return preparePacket(packet);
}

void Base::writePacket(AVPacket* packet) {
    // The input byte position means nothing in the output, and the stream index becomes the output
    // stream's; a failed write throws with FFmpeg's code and is not counted.
    packet->pos = -1;
    packet->stream_index = outputStream->index;
    const int written = av_interleaved_write_frame(outputContext, packet);
    if (written < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Base::outputPacket", written,
                                 "av_interleaved_write_frame()");
    ++packetsWritten;
    av_packet_unref(packet);
}

void Base::Flush() {
    // Processors without an encoder have nothing to flush.
    if (!encoder) return;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> empty(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!empty) throw std::bad_alloc();
    for (;;) {
        // Each round first writes every final packet the subclass still holds, at most kFlushGuard
        // of them, skipping empty ones.
        for (int count = 0;; ++count) {
            if (count >= kFlushGuard)
                throw fftrim::Exception2(__FILE__, __LINE__, "StreamProcessor::Base::Flush",
                                         "StreamProcessor Flush - Infinite Loop on getFinalPacketIfNeeded");
            AVPacket* final = getFinalPacketIfNeeded();
            if (!final) break;
            std::unique_ptr<AVPacket, void (*)(AVPacket*)> holder(final, [](AVPacket* p) { av_packet_free(&p); });
            // An encoder that had nothing ready gives an empty packet: nothing to write.
            if (final->data || final->size > 0) writePacket(final);
        }
        // Then an emptied packet goes to preparePacket as the end-of-input signal; a packet it
        // gives back is written and the round repeats until it returns false.
        av_packet_unref(empty.get());
        if (!preparePacket(empty.get())) return;
        writePacket(empty.get());
    }
}

void Base::Close() {
    if (decoder) {
        decoder->Close();
        decoder.reset();
    }
    if (encoder) {
        encoder->Close();
        encoder.reset();
    }
}

Raw::Raw(const TrimWindow& trimWindow, AVStream* input, AVFormatContext* output, AVStream* outStream,
         cJSON* resultObject, bool thumbnail)
    : Base(trimWindow, input, output, outStream, resultObject), isThumbnail(thumbnail) {}

bool Raw::preparePacket(AVPacket* packet) {
    // A thumbnail stream takes exactly one packet, unchanged; a second one throws.
    if (isThumbnail) {
        if (state == kFinished) throw fftrim::Exception("Thumbnail should be set on one packet only");
        state = kFinished;
        return true;
    }
    if (state == kFinished) return false;
    // A packet without timestamps cannot be placed in the window.
    if (packet->pts == AV_NOPTS_VALUE) return false;
    if (packet->pts < startPts) return false;
    if (packet->pts >= endPts) {
        // A pts past the end finishes the stream only when the dts is past it too; otherwise later
        // packets are still examined.
        if (packet->dts != AV_NOPTS_VALUE && packet->dts >= endPts) state = kFinished;
        return false;
    }
    // Kept timestamps are shifted so startPts becomes 0, then scaled, and the duration is scaled
    // as well.
    if (packet->dts != AV_NOPTS_VALUE) packet->dts = scaled(packet->dts - startPts, timeScale);
    packet->pts = scaled(packet->pts - startPts, timeScale);
    packet->duration = scaled(packet->duration, timeScale);
    return true;
}

// A nonzero offset selects manual dts.
Video::Video(const TrimWindow& trimWindow, AVStream* input, AVFormatContext* output, AVStream* outStream,
             cJSON* resultObject, int64_t offset)
    : Base(trimWindow, input, output, outStream, resultObject), dtsOffset(offset), manualDts(offset != 0) {}

bool Video::preparePacket(AVPacket* packet) {
    if (state == kFinished) return false;
    if (packet->pts == AV_NOPTS_VALUE)
        throw fftrim::Exception("Frame PTS Input is not set for stream %i", inputStream->index);
    // A packet before the window is dropped and its duration taken off dtsOffset: an offset of 0
    // after two skipped packets of 1000 becomes -2000.
    if (packet->pts < startPts) {
        dtsOffset -= packet->duration;
        return false;
    }
    // Unlike Raw, the first pts at or past endPts finishes the stream.
    if (packet->pts >= endPts) {
        state = kFinished;
        return false;
    }
    // The first kept packet must be a key frame, otherwise the run throws.
    if (waitingForFirstKey) {
        if (!(packet->flags & AV_PKT_FLAG_KEY))
            throw fftrim::Exception("The start output packet of the main video stream %i is not key!",
                                    inputStream->index);
        waitingForFirstKey = false;
    }
    packet->pts = scaled(packet->pts - startPts, timeScale);
    if (manualDts) {
        // The offset is in the input time base like the automatic path's timestamps.
        packet->dts =
            lastOutputDts == INT64_MIN ? scaled(dtsOffset, timeScale) : lastOutputDts + previousOutputDuration;
        lastOutputDts = packet->dts;
    } else {
        if (packet->dts == AV_NOPTS_VALUE)
            throw fftrim::Exception(
                "Frame DTS Input is not set for stream %i and we are not in DTS "
                "Manual Mode",
                inputStream->index);
        // The input dts is shifted like pts and dtsOffset added: dts 5000, startPts 4000 and
        // dtsOffset -1000 give 0 before scaling.
        packet->dts = scaled(packet->dts - startPts + dtsOffset, timeScale);
    }
    const int64_t duration = scaled(packet->duration, timeScale);
    packet->duration = duration;
    // The first change of scaled duration between consecutive kept packets sets
    // isVariableFramerate in the result, once.
    if (!variableFramerateReported && previousOutputDuration > 0 && previousOutputDuration != duration) {
        cJSON_AddTrueToObject(result, "isVariableFramerate");
        variableFramerateReported = true;
    }
    previousOutputDuration = duration;
    return true;
}

}  // namespace StreamProcessor
