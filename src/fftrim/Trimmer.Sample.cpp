/*
 * Sample mode of the trimmer: checks the requested cut points, turns sample indices of the main
 * audio stream into times by decoding it from the start, and builds an audio processor for each
 * audio stream while video and other streams are dropped. initializeParameters is the first step
 * of a render and ends with trimStartPts and trimEndPts set; writeInfo instead only reports the
 * times found into the result object. Both rely on getFramingFrames, which leaves startTime and
 * endTime at −1 for any index it did not reach.
 */
#include "fftrim/Trimmer.Sample.h"

#include <cinttypes>
#include <cmath>

#include <cjson/cJSON.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "fftrim/Decoder.h"
#include "fftrim/StreamProcessor.Audio.h"
#include "fftrim/ffmpegCompat.h"
#include "fftrim/fftrimLog.h"

namespace Trimmer {

// Times and sample indices exclude each other; from indices the times are found by the scan, and a
// side left at −1 is not trimmed.
void Sample::initializeParameters() {
    openInputForTrim(AVMEDIA_TYPE_AUDIO, "MainStreamIndex %i is index of a non audio stream.");

    const bool timeGiven = startTime >= 0 || endTime >= 0;
    const bool startIndexSet = startMainStreamSampleIndex >= 0;
    const bool endIndexSet = endMainStreamSampleIndex >= 0;
    if (timeGiven && (startIndexSet || endIndexSet))
        throw fftrim::Exception(
            "StartMainStreamSampleIndex or EndMainStreamSampleIndex can only be set "
            "when StartTime and EndTime are not set.");
    if (timeGiven) {
        if (startTime < 0)
            fftrimLog(LogLevel::Warning, "StartTime is not set. The beginning of the container will not be trimmed.");
        else if (endTime < 0)
            fftrimLog(LogLevel::Warning, "EndTime is not set. The end of the container will not be trimmed.");
    } else {
        if (!startIndexSet && !endIndexSet)
            throw fftrim::Exception(
                "Neither StartTime and EndTime nor StartMainStreamSampleIndex and "
                "EndMainStreamSampleIndex are set.");
        if (!startIndexSet)
            fftrimLog(LogLevel::Warning,
                      "StartMainStreamSampleIndex is not set. The beginning of "
                      "the container will not be trimmed.");
        else if (!endIndexSet)
            fftrimLog(LogLevel::Warning,
                      "EndMainStreamSampleIndex is not set. The end of the "
                      "container will not be trimmed.");
        // Only reached when at least one index is set; any index the scan did not reach stops the
        // render here.
        getFramingFrames();
        if (startIndexSet && startTime < 0)
            throw fftrim::Exception("StartTime was not found for StartMainStreamSampleIndex=%" PRId64,
                                    startMainStreamSampleIndex);
        if (endIndexSet && endTime < 0)
            throw fftrim::Exception("EndTime was not found for EndMainStreamSampleIndex=%" PRId64,
                                    endMainStreamSampleIndex);
    }

    // A negative time means that side is open and becomes 0.0, which the checks below and
    // endPtsFor treat as no cut.
    trimStartSeconds = startTime < 0 ? 0.0 : startTime;
    trimEndSeconds = endTime < 0 ? 0.0 : endTime;
    if (trimEndSeconds > 0 && trimStartSeconds >= trimEndSeconds) throw fftrim::Exception("startTime > endTime");
    if (trimStartSeconds == 0 && trimEndSeconds == 0)
        throw fftrim::Exception("Neither startTime nor endTime indicates to trim anything.");
    const AVStream* main = inputContext->streams[mainStreamIndex];
    trimStartPts = secondsToStreamTime(main, trimStartSeconds, false);
    // An end of 0.0 makes endPtsFor use the main stream's duration, or a largest timestamp when
    // that is unknown.
    trimEndPts = endPtsFor(trimEndSeconds);
}

// Decodes the main stream from the start, counting samples frame by frame, until the frame holding
// each requested index is found; the time inside a frame is interpolated linearly from its
// duration. A start index of 0 alone asks for nothing, since the first sample is the start anyway.
void Sample::getFramingFrames() {
    static constexpr const char* kFunction = "Trimmer::Sample::getFramingFrames";
    if (mainStreamIndex < 0) throw fftrim::Exception("MainStreamIndex is not set.");
    const int64_t first = startMainStreamSampleIndex;
    const int64_t last = endMainStreamSampleIndex;
    if (first <= 0 && last < 0)
        throw fftrim::Exception(
            "Neither StartMainStreamSampleIndex nor EndMainStreamSampleIndex is set "
            "to trim anything.");
    if (last >= 0 && first >= last) throw fftrim::Exception("StartMainStreamSampleIndex >= EndMainStreamSampleIndex");
    // Cleared first so that a side the scan does not reach stays at −1 for the caller to test.
    startTime = -1.0;
    endTime = -1.0;

    // Seeks every stream back to the earliest timestamp, so counting starts at the first sample of
    // the file.
    const int sought = av_seek_frame(inputContext, -1, INT64_MIN, AVSEEK_FLAG_BACKWARD);
    if (sought < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, kFunction, sought,
                                 "Failed to get the stream's begining by av_seek_frame().");
    const AVStream* main = inputContext->streams[mainStreamIndex];
    const AVRational tb = main->time_base;
    Decoder decoder(main);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet) throw std::bad_alloc();

    const auto seconds = [tb](int64_t pts) { return ptsToSeconds(pts, tb); };
    // counter holds the samples of all earlier frames with samples, i.e. the index of the first
    // sample of the current frame.
    int64_t counter = 0;
    int64_t previousDts = INT64_MIN;
    for (;;) {
        av_packet_unref(packet.get());
        const int read = av_read_frame(inputContext, packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) throw fftrim::Exception2(__FILE__, __LINE__, kFunction, read, "av_read_frame()");
        if (packet->stream_index != mainStreamIndex) continue;
        // DTS must rise strictly; the first packet passes because AV_NOPTS_VALUE is tested on its
        // own before the comparison.
        if (packet->dts == AV_NOPTS_VALUE || previousDts >= packet->dts)
            throw fftrim::Exception(
                "Unsupported container format: DTS does not increase monotonously in "
                "stream %i",
                mainStreamIndex);
        previousDts = packet->dts;
        // Kept before the packet goes to the decoder, as the last fallback time for a frame that
        // has none of its own.
        const int64_t packetPts = packet->pts;
        decoder.PutPacket(packet.get());
        while (decoder.GetFrame() == Decoder::kFrame) {
            const AVFrame* frame = decoder.frame;
            const int64_t n = frame->nb_samples;
            // The frame's own time: the decoder has moved it past the samples it skipped
            // (encoder priming), which the packet's time does not show.
            int64_t p = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            if (p == AV_NOPTS_VALUE) p = packetPts;
            const int64_t d = ffmpegCompat::frameDuration(frame);
            // A frame without samples neither moves the counter nor can hold an index.
            if (n <= 0) continue;
            if (p == AV_NOPTS_VALUE)
                throw fftrim::Exception("Frame PTS Input is not set for stream %i", mainStreamIndex);
            // Start: the frame covers [counter, counter + n). With counter 1024, n 1024, d 1024
            // and first 1536, the time is p + 512 × 1024 / 1024 = p + 512.
            if (counter <= first && first < counter + n) {
                startTime = seconds(
                    p + static_cast<int64_t>(static_cast<double>(first - counter) * static_cast<double>(d) / n));
                // With no end index the scan ends as soon as the start is known.
                if (last < 0) return;
            }
            // The end frame is the one with counter + n > last; every earlier frame only adds its
            // samples.
            if (last < 0 || counter + n <= last) {
                counter += n;
                continue;
            }
            // The end time lies just after sample last, hence last − counter + 1: with counter
            // 2048, n 1024 and last 2559, 512 samples are kept from this frame, giving p + 512 × d
            // / n.
            endTime =
                seconds(p + static_cast<int64_t>(static_cast<double>(last - counter + 1) * static_cast<double>(d) / n));
            return;
        }
    }
}

// For each audio stream, converts the start time with warnShift set, so a start that its time base
// cannot hold within 1 ms is logged; the converted values are not kept.
void Sample::checkTimeBaseConsistencyBetweenStreams() {
    if (trimStartSeconds < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Sample::checkTimeBaseConsistencyBetweenStreams",
                                 "startTime is not set.");
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        const AVStream* stream = inputContext->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) secondsToStreamTime(stream, trimStartSeconds, true);
    }
}

std::unique_ptr<StreamProcessor::Base> Sample::newStreamProcessor(AVStream* input) {
    const int index = input->index;
    const AVCodecParameters* parameters = input->codecpar;
    // Video cannot be cut by this mode: it either fails the run or is dropped with a warning.
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (failOnUnsupportedStream)
            throw fftrim::Exception(
                "Input file contains video stream %i which is not supported in the "
                "given mode.",
                index);
        fftrimLog(LogLevel::Warning,
                  "Input file contains video stream %i which is not supported in the given mode. "
                  "The stream will be dropped.",
                  index);
        return nullptr;
    }
    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
        // Audio streams are decoded by their processor, so a missing decoder ends the run instead
        // of dropping the stream.
        if (!avcodec_find_decoder(parameters->codec_id))
            throw fftrim::Exception(
                "Decoder was not found for codec_id %i in audio stream %i. It is "
                "fatal in the given mode.",
                static_cast<int>(parameters->codec_id), index);
        AVStream* output = newKeptOutStream(input);
        // The processor gets the window in seconds, and the result object for its reports.
        return std::make_unique<StreamProcessor::Audio>(trimWindow(), input, outputContext, output, result);
    }
    return dropUnsupportedStream(index);
}

// Info mode: picks the main audio stream, warns once for each video stream met, runs the scan and
// writes StartTime and EndTime into the result; a value not found goes out as −1 with a warning.
void Sample::writeInfo() {
    const MainStreamTexts texts = {
        "The file contains more than 1 audio streams. Be careful in choosing the main one.",
        "MainStreamIndex %i does not point to an audio stream in the file.",
        "The file cannot be processed in the given mode because it contains no audio stream."};
    const auto warnAboutVideo = [](AVMediaType type) {
        if (type == AVMEDIA_TYPE_VIDEO)
            fftrimLog(LogLevel::Warning, "The file contains video streams. In the given mode, they will be dropped.");
    };
    if (!chooseMainStream(AVMEDIA_TYPE_AUDIO, texts, warnAboutVideo)) return;
    // Without any index there is nothing to scan for.
    if (startMainStreamSampleIndex <= -1 && endMainStreamSampleIndex <= -1) {
        fftrimLog(LogLevel::Error, "StartMainStreamFrameIndex and EndMainStreamFrameIndex are not set ..");
        return;
    }
    getFramingFrames();
    cJSON_AddNumberToObject(result, "StartTime", startTime);
    cJSON_AddNumberToObject(result, "EndTime", endTime);
    if (startMainStreamSampleIndex >= 0 && startTime < 0)
        fftrimLog(LogLevel::Warning, "StartTime was not found for StartMainStreamSampleIndex=%" PRId64,
                  startMainStreamSampleIndex);
    if (endMainStreamSampleIndex >= 0 && endTime < 0)
        fftrimLog(LogLevel::Warning, "EndTime was not found for EndMainStreamSampleIndex=%" PRId64,
                  endMainStreamSampleIndex);
    // A start the scan did not find leaves startTime at −1, and the check below then throws.
    trimStartSeconds = startTime;
    checkTimeBaseConsistencyBetweenStreams();
}

}  // namespace Trimmer
