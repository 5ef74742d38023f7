/*
 * Finds the groups of pictures of the main video stream that frame the requested start and end
 * frame indices, turns them into a trim window and builds a processor for each kept input stream.
 * scanFramingGops reads main-stream packets into a FramingScan that counts frames and records each
 * group; every keyframe closes the previous record, so startDecision and endDecision can pick the
 * framing keyframes. While jumping is on, jumpOverGops seeks forward by whole groups through
 * GopJump; a failed jump makes getFramingGops rescan from the start without jumping. Results live
 * in Frame members read by initializeParameters and writeInfo.
 */
#include "fftrim/Trimmer.Frame.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <limits>

#include <cjson/cJSON.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "fftrim/StreamProcessor.Audio.h"
#include "fftrim/ffmpegCompat.h"
#include "fftrim/fftrimLog.h"

namespace {

constexpr const char* kScanFunction = "Trimmer::Frame::getFramingGops";
// Bounds both the re-seek passes in jumpToGOPKeyframe and the reads after each seek in
// seekPtsAndUpdatePacket.
constexpr int kJumpGuard = 10000;
// Stands for "no pts seen yet" in GopRecord, so std::min and the < tests in keep need no special
// case.
constexpr int64_t kNoPts = std::numeric_limits<int64_t>::max();
// Markers of the end decision while the scan runs.
constexpr int64_t kEndUndecided = -1;
// While the end is undecided, endMainStreamGopMaxPts holds one of these negative markers.
// kEndAtNextKey lets the next closed group decide, and kEndAtNextGopMin takes that group's lowest
// pts.
constexpr int64_t kEndAtNextKey = -2;
constexpr int64_t kEndAtNextGopMin = -3;

using PacketPtr = std::unique_ptr<AVPacket, void (*)(AVPacket*)>;

// The deleter frees through av_packet_free; a null allocation throws std::bad_alloc instead of
// returning an empty pointer.
PacketPtr newPacket() {
    PacketPtr packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet) throw std::bad_alloc();
    return packet;
}

// What the scan keeps of one group of pictures.
struct GopRecord {
    int64_t keyPts = -1;
    // The key's display position: its decode index plus one for each later-decoded packet of the
    // group with a lower pts. For example, a key decoded at index 10 followed by two such packets
    // gets 12.
    int32_t keyDisplayIndex = -1;
    // The smallest pts above the key's within the group, or kNoPts when nothing in the group is
    // shown after the key.
    int64_t nextPtsAfterKey = kNoPts;
    int64_t minPts = kNoPts;
    // The first and last decode indices of the group, taken from frameCounter.
    int32_t firstFrameIndex = -1;
    int32_t lastFrameIndex = -1;
};

// Profiles of the professional codecs whose profile the container only gives as a tag.
int profileFromTag(uint32_t tag) {
    struct TagProfile {
        const char* tag;
        int profile;
    };
    static constexpr TagProfile kProfiles[] = {{"apco", 0}, {"apcs", 1}, {"apcn", 2}, {"apch", 3},
                                               {"ap4h", 4}, {"ap4q", 5}, {"AVdn", 0}, {"AVdh", 4}};
    // Each entry's four characters are packed with MKTAG and compared to the codec tag; a tag not
    // in the table gives the unknown profile.
    for (const TagProfile& entry : kProfiles) {
        if (tag == MKTAG(entry.tag[0], entry.tag[1], entry.tag[2], entry.tag[3])) return entry.profile;
    }
    return ffmpegCompat::kProfileUnknown;
}

// Copies the container's last "timecode" entry into the stream's own metadata.
void copyContainerTimecode(const AVDictionary* container, AVStream* stream) {
    const AVDictionaryEntry* found = nullptr;
    const AVDictionaryEntry* entry = nullptr;
    // Every entry is walked, so the last key spelled exactly "timecode" (case-sensitive) wins.
    // av_dict_set then replaces any value the stream already has.
    while ((entry = ffmpegCompat::nextDictionaryEntry(container, entry))) {
        if (std::strcmp(entry->key, "timecode") == 0) found = entry;
    }
    if (found) av_dict_set(&stream->metadata, "timecode", found->value, 0);
}

// The stream's sample aspect ratio, else that of its codec parameters, else none (0/1).
void copySampleAspectRatio(const AVStream* input, AVStream* output) {
    // Only the first case sets both places. The second fills only the output codec parameters, and
    // the third only the output stream, leaving the output codec parameters as they were.
    if (input->sample_aspect_ratio.num != 0) {
        output->codecpar->sample_aspect_ratio = input->sample_aspect_ratio;
        output->sample_aspect_ratio = input->sample_aspect_ratio;
    } else if (input->codecpar->sample_aspect_ratio.num != 0) {
        output->codecpar->sample_aspect_ratio = input->codecpar->sample_aspect_ratio;
    } else {
        output->sample_aspect_ratio = AVRational{0, 1};
    }
}

void progress(float fraction) {
    // The callback's first argument is always 0 here; nothing is reported when no callback is set.
    if (fftrimProgressFunction) fftrimProgressFunction(0, fraction);
}

}  // namespace

namespace Trimmer {

// Takes either GOP pts bounds directly or frame indices, never both. Frame indices are turned into
// pts bounds by the framing scan and then cleared.
void Frame::initializeParameters() {
    openInputForTrim(AVMEDIA_TYPE_VIDEO, "MainStreamIndex %i is index of a non video stream.");

    const bool startIndexSet = startMainStreamFrameIndex >= 0;
    const bool endIndexSet = endMainStreamFrameIndex >= 0;
    if (startMainStreamGopMinPts >= 0 || endMainStreamGopMaxPts >= 0) {
        if (startIndexSet || endIndexSet)
            throw fftrim::Exception(
                "StartMainStreamFrameIndex or EndMainStreamFrameIndex can only be set "
                "when StartMainStreamGopMinPts and EndMainStreamGopMaxPts are not set.");
        if (startMainStreamGopMinPts < 0)
            fftrimLog(LogLevel::Warning,
                      "StartMainStreamGopMinPts is not set. The beginning of "
                      "the container will not be trimmed.");
        else if (endMainStreamGopMaxPts < 0)
            fftrimLog(LogLevel::Warning,
                      "EndMainStreamGopMaxPts is not set. The end of the container will not be "
                      "trimmed.");
    } else {
        // With no bound of either kind, only removeAudioStream lets this check pass.
        if (!startIndexSet && !endIndexSet && !removeAudioStream)
            throw fftrim::Exception(
                "Neither StartMainStreamGopMinPts and EndMainStreamGopMaxPts nor "
                "StartMainStreamFrameIndex and EndMainStreamFrameIndex are set.");
        if (!startIndexSet)
            fftrimLog(LogLevel::Warning,
                      "StartMainStreamFrameIndex is not set. The beginning of "
                      "the container will not be trimmed.");
        else if (!endIndexSet)
            fftrimLog(LogLevel::Warning,
                      "EndMainStreamFrameIndex is not set. The end of the "
                      "container will not be trimmed.");
        getFramingGops();
        // Once the scan has turned the indices into pts bounds, the indices are reset to -1.
        startMainStreamFrameIndex = -1;
        endMainStreamFrameIndex = -1;
    }

    // A negative bound becomes 0, which leaves that side open. toSeconds maps 0 straight to 0 s
    // instead of converting it.
    startMainStreamGopMinPts = std::max<int64_t>(startMainStreamGopMinPts, 0);
    endMainStreamGopMaxPts = std::max<int64_t>(endMainStreamGopMaxPts, 0);
    const AVStream* main = inputContext->streams[mainStreamIndex];
    const AVRational tb = main->time_base;
    const auto toSeconds = [tb](int64_t pts) { return pts == 0 ? 0.0 : ptsToSeconds(pts, tb); };
    trimStartSeconds = toSeconds(startMainStreamGopMinPts);
    trimEndSeconds = toSeconds(endMainStreamGopMaxPts);
    // The order check applies only when an end is set. For example, a start of 2.0 s with an open
    // end of 0 passes.
    if (trimEndSeconds > 0 && trimStartSeconds >= trimEndSeconds) throw fftrim::Exception("startTime >= endTime");
    if (trimStartSeconds == 0 && trimEndSeconds == 0)
        throw fftrim::Exception("Neither startTime nor endTime indicates to trim anything.");
    // A start of 0 stays pts 0 without a conversion.
    trimStartPts = trimStartSeconds == 0 ? 0 : secondsToStreamTime(main, trimStartSeconds, false);
    trimEndPts = endPtsFor(trimEndSeconds);
}

void Frame::checkTimeBaseConsistencyBetweenStreams() {
    if (trimStartSeconds < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Frame::checkTimeBaseConsistencyBetweenStreams",
                                 "startTime is not set.");
    // The converted value is discarded. Only what the conversion reports or throws for each video
    // and audio stream, called with its last argument true, makes up this check.
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        const AVStream* stream = inputContext->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)
            secondsToStreamTime(stream, trimStartSeconds, true);
    }
}

// A timecode data stream yields null and gets no output stream. Every other stream that is neither
// video nor audio goes to dropUnsupportedStream.
std::unique_ptr<StreamProcessor::Base> Frame::newStreamProcessor(AVStream* input) {
    switch (input->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            return newVideoProcessor(input);
        case AVMEDIA_TYPE_AUDIO:
            return newAudioProcessor(input);
        case AVMEDIA_TYPE_DATA:
            if (readTimecodeDataStream(input)) return nullptr;
            break;
        default:
            break;
    }
    return dropUnsupportedStream(input->index);
}

std::unique_ptr<StreamProcessor::Base> Frame::newVideoProcessor(AVStream* input) {
    const int index = input->index;
    const bool attachedPicture = input->disposition & AV_DISPOSITION_ATTACHED_PIC;
    // An attached picture without dimensions is dropped before any output stream is created for
    // it.
    if (attachedPicture && (input->codecpar->width == 0 || input->codecpar->height == 0)) {
        fftrimLog(LogLevel::Warning, "Disposition Pic Stream %i removed because dimensions not set", index);
        return nullptr;
    }
    // The container timecode is written into the input stream's metadata, before newKeptOutStream
    // creates the output stream.
    if (mxfToMov) copyContainerTimecode(inputContext->metadata, input);
    AVStream* output = newKeptOutStream(input);
    // The profile is filled from the codec tag only when the output's own profile is unknown.
    if (output->codecpar->profile == ffmpegCompat::kProfileUnknown)
        output->codecpar->profile = profileFromTag(output->codecpar->codec_tag);
    copySampleAspectRatio(input, output);
    // An attached picture keeps the input disposition and gets frame rates of 1/1. It is copied as
    // a thumbnail by Raw.
    if (attachedPicture) {
        output->disposition = input->disposition;
        output->r_frame_rate = AVRational{1, 1};
        output->avg_frame_rate = AVRational{1, 1};
        return std::make_unique<StreamProcessor::Raw>(trimWindow(), input, outputContext, output, result, true);
    }
    if (index != mainStreamIndex) {
        fftrimLog(LogLevel::Warning,
                  "The video stream %i is not the main one so it will be trimmed in the raw "
                  "manner.",
                  index);
        return std::make_unique<StreamProcessor::Raw>(trimWindow(), input, outputContext, output, result, false);
    }
    // Only the main video stream gets the Video processor. It receives the dtsOffset that
    // startDecision took from the scan, and a nonzero value there makes it generate DTS.
    return std::make_unique<StreamProcessor::Video>(trimWindow(), input, outputContext, output, result, dtsOffset);
}

std::unique_ptr<StreamProcessor::Base> Frame::newAudioProcessor(AVStream* input) {
    if (removeAudioStream) return nullptr;
    // The output stream is created before the decoder lookup, so it exists also when raw copy
    // follows or the exception is thrown.
    AVStream* output = newKeptOutStream(input);
    const AVCodecID codec = input->codecpar->codec_id;
    if (avcodec_find_decoder(codec))
        return std::make_unique<StreamProcessor::Audio>(trimWindow(), input, outputContext, output, result);
    if (failOnUnsupportedStream)
        throw fftrim::Exception("Decoder was not found for codec_id %i in audio stream %i.", static_cast<int>(codec),
                                input->index);
    fftrimLog(LogLevel::Warning,
              "Decoder was not found for codec_id %i in audio stream %i. This stream will be "
              "trimmed in the raw manner.",
              static_cast<int>(codec), input->index);
    return std::make_unique<StreamProcessor::Raw>(trimWindow(), input, outputContext, output, result, false);
}

bool Frame::readTimecodeDataStream(const AVStream* input) {
    const uint32_t tag = input->codecpar->codec_tag;
    // Only mov-family inputs whose data stream carries one of these two tags count as timecode
    // streams.
    if (!isMovFamilyInput() || (tag != MKTAG('r', 't', 'm', 'd') && tag != MKTAG('t', 'm', 'c', 'd'))) return false;
    fftrimLog(LogLevel::Info, "Found Timecode Data Stream");
    const AVDictionaryEntry* value = av_dict_get(input->metadata, "timecode", nullptr, AV_DICT_MATCH_CASE);
    // The text is taken only when no timecode is set yet. The stream is dropped, through the true
    // result, even when its metadata holds no timecode.
    if (!timecode && value) setTimecodeText(value->value);
    return true;
}

void Frame::writeInfo() {
    const MainStreamTexts texts = {
        "The file contains more than 1 video streams. Be careful in choosing the main one.",
        "MainStreamIndex %i does not point to a video stream in the file.",
        "The file cannot be processed in the given mode because it contains no video stream."};
    // Reports the framing without trimming. It returns early when no main video stream can be
    // chosen.
    if (!chooseMainStream(AVMEDIA_TYPE_VIDEO, texts)) return;
    // At least one index must be above -1.
    if (startMainStreamFrameIndex <= -1 && endMainStreamFrameIndex <= -1) {
        fftrimLog(LogLevel::Error, "StartMainStreamFrameIndex and EndMainStreamFrameIndex are not set ..");
        return;
    }
    getFramingGops();
    cJSON_AddNumberToObject(result, "StartMainStreamGopMinPts", static_cast<double>(startMainStreamGopMinPts));
    cJSON_AddNumberToObject(result, "EndMainStreamGopMaxPts", static_cast<double>(endMainStreamGopMaxPts));
    cJSON_AddNumberToObject(result, "StartMainStreamGopMinFrameIndex", startMainStreamGopMinFrameIndex);
    cJSON_AddNumberToObject(result, "EndMainStreamGopMaxFrameIndex", endMainStreamGopMaxFrameIndex);
    if (containsDiscardedFrames) cJSON_AddNumberToObject(result, "contains_discarded_frames", 1);
    if (dtsOffset != 0) cJSON_AddNumberToObject(result, "dtsOffset", static_cast<double>(dtsOffset));
    const AVRational tb = inputContext->streams[mainStreamIndex]->time_base;
    // settleFramingResults leaves pts 0 when no start group was found, which gives 0 s here.
    trimStartSeconds = ptsToSeconds(startMainStreamGopMinPts, tb);
    checkTimeBaseConsistencyBetweenStreams();
}

void Frame::getFramingGops() {
    if (mainStreamIndex < 0) throw fftrim::Exception("MainStreamIndex is not set.");
    // A start at or below 0 trims nothing at the front, so a positive start or a non-negative end
    // is required.
    if (startMainStreamFrameIndex <= 0 && endMainStreamFrameIndex < 0)
        throw fftrim::Exception(
            "Neither StartMainStreamFrameIndex nor EndMainStreamFrameIndex is set to "
            "trim anything.");
    if (endMainStreamFrameIndex >= 0 && startMainStreamFrameIndex >= endMainStreamFrameIndex)
        throw fftrim::Exception("StartMainStreamFrameIndex >= EndMainStreamFrameIndex");
    // scanFramingGops fails only when a jump fails. Clearing the member flag makes the next pass
    // read every packet from the start, so at most two passes run.
    while (!scanFramingGops())
        jumpWhenGettingFramingGop = false;
}

// What the framing scan keeps across packets; a jump moves the counters forward.
struct Frame::FramingScan {
    int32_t start = -1;  // the requested frame indices
    int32_t end = -1;
    bool hevc = false;
    // The divisor for progress; startFramingScan keeps it at 1 or more.
    int64_t progressTotal = 1;
    // Decode index of the last counted packet, -1 before the first. gopCounter is the number of
    // keyframes seen minus one.
    int32_t frameCounter = -1;
    int32_t gopCounter = -1;
    // DTS of the previous main-stream packet, discarded ones included. AV_NOPTS_VALUE here skips
    // the step and order checks for the next packet.
    int64_t previousDts = AV_NOPTS_VALUE;
    bool variableFrameRate = false;
    bool startReached = false;
    bool endReached = false;
    bool jumping = false;
    // Lowered for each packet without DTS; startDecision copies it into dtsOffset.
    int64_t dtsAccumulator = 0;
    GopRecord record;
    // The key of the record before the current one, used when the start frame is shown before the
    // current group's key.
    int64_t previousKeyPts = -1;
    int32_t previousKeyDisplayIndex = -1;

    // Checks the packet's DTS and counts it in decode order; false when it is a discarded frame,
    // which is not counted.
    bool count(const AVPacket& packet, int mainStreamIndex);
    // Opens the record of the group of pictures that the keyframe in hand begins.
    void openRecord(const AVPacket& key);
    // Adds a packet of the group of pictures, its keyframe included, to the record.
    void keep(const AVPacket& packet);
};

bool Frame::FramingScan::count(const AVPacket& packet, int mainStreamIndex) {
    int64_t step = 0;
    // Variable frame rate is flagged when the DTS step differs from this packet's duration or the
    // subtraction overflows. For example, DTS 0 then 2 with duration 1 sets it.
    if (previousDts != AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE &&
        (__builtin_sub_overflow(packet.dts, previousDts, &step) || step != packet.duration))
        variableFrameRate = true;
    // DTS must rise strictly; an equal DTS throws as well.
    if (packet.dts != AV_NOPTS_VALUE && previousDts != AV_NOPTS_VALUE && previousDts >= packet.dts)
        throw fftrim::Exception(
            "Unsupported container format: DTS does not increase "
            "monotonously in stream %i",
            mainStreamIndex);
    previousDts = packet.dts;

    const bool key = packet.flags & AV_PKT_FLAG_KEY;
    // Discarded packets are not counted. For HEVC, neither are non-key packets before the first
    // keyframe. readFramingPacket still hands both to the scan.
    if ((packet.flags & AV_PKT_FLAG_DISCARD) || (hevc && !key && gopCounter < 0)) return false;
    ++frameCounter;
    return true;
}

void Frame::FramingScan::openRecord(const AVPacket& key) {
    // The closing record's key becomes the previous one before the reset. firstFrameIndex and
    // keyDisplayIndex both start at the key's decode index, which keep then raises.
    previousKeyPts = record.keyPts;
    previousKeyDisplayIndex = record.keyDisplayIndex;
    record = GopRecord{};
    record.keyPts = key.pts;
    record.minPts = key.pts;
    record.firstFrameIndex = frameCounter;
    record.keyDisplayIndex = frameCounter;
}

void Frame::FramingScan::keep(const AVPacket& packet) {
    // Each packet without DTS lowers the accumulator by its duration plus 1: two such packets of
    // duration 1 give -4.
    if (packet.dts == AV_NOPTS_VALUE) dtsAccumulator -= packet.duration + 1;
    record.minPts = std::min(record.minPts, packet.pts);
    // Counts later-decoded packets shown before the key; the key itself never matches, so it is
    // not counted.
    if (packet.pts < record.keyPts) ++record.keyDisplayIndex;
    if (packet.pts > record.keyPts && packet.pts < record.nextPtsAfterKey) record.nextPtsAfterKey = packet.pts;
    record.lastFrameIndex = frameCounter;
    // Both "reached" tests compare the requested index with the decode count, not with display
    // order.
    if (start >= 0 && frameCounter >= start) startReached = true;
    if (end >= 0 && frameCounter >= end) endReached = true;
}

bool Frame::scanFramingGops() {
    FramingScan scan = startFramingScan();
    PacketPtr packet = newPacket();
    bool decided = false;
    while (readFramingPacket(packet.get(), scan)) {
        if (packet->flags & AV_PKT_FLAG_KEY) {
            // The keyframe closes the record of the group of pictures before it.
            decided = startDecision(scan) || endDecision(scan);
            // A decision ends the scan before the keyframe opens a new record. startDecision is
            // true only when no end is wanted; otherwise endDecision also runs on the record just
            // closed.
            if (decided) break;
            ++scan.gopCounter;
            // The closing group's length in decode order. For the first key the empty record gives
            // -1 - (-1) + 1 = 1.
            const int32_t gopLength = scan.record.lastFrameIndex - scan.record.firstFrameIndex + 1;
            // A jump may replace the packet with the landing keyframe, which then opens the
            // record. A failed jump returns false so getFramingGops rescans.
            if (scan.jumping && !jumpOverGops(packet.get(), gopLength, scan)) return false;
            scan.openRecord(*packet);
        }
        scan.keep(*packet);
    }
    // The end of the file closes the last group of pictures.
    if (!decided && !startDecision(scan) && scan.end >= 0) endDecision(scan);
    // Open sides are settled and progress is completed only when the scan ran without a failed
    // jump.
    settleFramingResults();
    return true;
}

Frame::FramingScan Frame::startFramingScan() {
    // Every framing result is reset to -1, so each pass starts undecided; this also puts
    // endMainStreamGopMaxPts at kEndUndecided.
    startMainStreamGopMinPts = endMainStreamGopMaxPts = -1;
    startMainStreamGopMinFrameIndex = endMainStreamGopMaxFrameIndex = -1;
    // With stream index -1 the target is in AV_TIME_BASE units. When seeking to INT64_MIN fails, 0
    // is tried before giving up.
    if (av_seek_frame(inputContext, -1, INT64_MIN, AVSEEK_FLAG_BACKWARD) < 0) {
        fftrimLog(LogLevel::Warning, "av_seek_frame failed when LLONG_MIN asked - trying with 0");
        const int sought = av_seek_frame(inputContext, -1, 0, AVSEEK_FLAG_BACKWARD);
        if (sought < 0)
            throw fftrim::Exception2(__FILE__, __LINE__, kScanFunction, sought,
                                     "Failed to get the stream's begining by av_seek_frame().");
    }
    FramingScan scan;
    scan.start = startMainStreamFrameIndex;
    scan.end = endMainStreamFrameIndex;
    fftrimLog(LogLevel::Info, "GetFramingGops with %d and %d", scan.start, scan.end);

    const AVStream* main = inputContext->streams[mainStreamIndex];
    // The total is the end index, else the frame count, else the stream duration. It is kept at 1
    // or more, so the progress division never divides by 0.
    const int64_t total = scan.end != -1 ? scan.end : (main->nb_frames != 0 ? main->nb_frames : main->duration);
    scan.progressTotal = total > 0 ? total : 1;
    progress(0.0f);
    scan.jumping = jumpWhenGettingFramingGop;
    scan.hevc = main->codecpar->codec_id == AV_CODEC_ID_HEVC;
    return scan;
}

bool Frame::readFramingPacket(AVPacket* packet, FramingScan& scan) {
    for (;;) {
        av_packet_unref(packet);
        const int read = av_read_frame(inputContext, packet);
        if (read == AVERROR_EOF) return false;
        if (read < 0) throw fftrim::Exception2(__FILE__, __LINE__, kScanFunction, read, "av_read_frame()");
        // Packets of other streams are skipped by refilling the same packet.
        if (packet->stream_index != mainStreamIndex) continue;
        // Groups of pictures are placed by presentation time; without it there is no cut.
        if (packet->pts == AV_NOPTS_VALUE)
            throw fftrim::Exception("Frame PTS Input is not set for stream %i", mainStreamIndex);
        if (!scan.count(*packet, mainStreamIndex)) containsDiscardedFrames = true;
        // The fraction is capped at 1 when the counter passes the total.
        if (scan.frameCounter >= 0)
            progress(static_cast<float>(std::min<int64_t>(scan.frameCounter, scan.progressTotal)) /
                     static_cast<float>(scan.progressTotal));
        return true;
    }
}

bool Frame::startDecision(const FramingScan& scan) {
    // The start is decided once, and only in the group where the start index was reached.
    if (startMainStreamGopMinPts >= 0 || !scan.startReached) return false;
    if (scan.start < scan.record.keyDisplayIndex) {
        // The start frame shows before this group's key: it depends on the group before.
        startMainStreamGopMinPts = std::max<int64_t>(scan.previousKeyPts, 0);
        startMainStreamGopMinFrameIndex = scan.previousKeyDisplayIndex;
    } else {
        startMainStreamGopMinPts = scan.record.keyPts;
        startMainStreamGopMinFrameIndex = scan.record.keyDisplayIndex;
    }
    // The accumulator then covers every packet without DTS read through the end of the chosen
    // record.
    dtsOffset = scan.dtsAccumulator;
    return scan.end < 0;
}

bool Frame::endDecision(const FramingScan& scan) {
    if (!scan.endReached) return false;
    int64_t& ep = endMainStreamGopMaxPts;
    // When the end frame is shown after this group's key, the decision waits for the next closed
    // group.
    if (ep == kEndUndecided && scan.end > scan.record.keyDisplayIndex) {
        ep = kEndAtNextKey;
        return false;
    }
    if (ep == kEndUndecided || ep == kEndAtNextKey) {
        endMainStreamGopMaxFrameIndex = scan.record.keyDisplayIndex;
        // The window ends at the first presentation time after the chosen key, so frames up to
        // that key in display order stay. Without such a time, the next group's lowest pts
        // decides.
        ep = scan.record.nextPtsAfterKey;
        if (ep < kNoPts) return true;
        ep = kEndAtNextGopMin;
        return false;
    }
    if (ep == kEndAtNextGopMin) {
        ep = scan.record.minPts;
        return true;
    }
    return false;
}

void Frame::settleFramingResults() {
    // Open sides become pts 0 with index -1, the value initializeParameters reads as "not
    // trimmed".
    if (startMainStreamGopMinPts < 0) {
        startMainStreamGopMinPts = 0;
        startMainStreamGopMinFrameIndex = -1;
    }
    if (endMainStreamGopMaxPts < 0) {
        endMainStreamGopMaxPts = 0;
        endMainStreamGopMaxFrameIndex = -1;
    }
    progress(1.0f);
}

bool Frame::jumpOverGops(AVPacket* packet, int32_t gopLength, FramingScan& scan) {
    const int32_t s = startMainStreamFrameIndex;
    const int32_t e = endMainStreamFrameIndex;
    // A jump toward the start is tried only at the third keyframe, once two groups have given a
    // length. A jump toward the end needs a decided start (or start index 0), an undecided end and
    // a counter still below it.
    const bool towardStart = scan.gopCounter == 2 && startMainStreamGopMinPts < 0 && !scan.startReached;
    const bool towardEnd = !towardStart && scan.gopCounter >= 2 && (startMainStreamGopMinPts > 0 || s == 0) &&
                           endMainStreamGopMaxPts == kEndUndecided && scan.frameCounter < e;
    if (!towardStart && !towardEnd) return true;
    // Variable frame rate prevents the jump; toward the end it also stops further tries.
    if (scan.variableFrameRate) {
        fftrimLog(LogLevel::Warning, "Impossible to Jump : File is Variable Framerate");
        if (towardEnd) scan.jumping = false;
        return true;
    }
    if (gopLength <= 0) return true;

    GopJump jump;
    jump.keyPts = packet->pts;
    jump.keyDts = packet->dts;
    jump.keyDuration = packet->duration;
    jump.gopLength = gopLength;
    // One group short of the target: target 1000 from frame 100 in groups of 30 gives 900/30 - 1 =
    // 29 groups.
    jump.gops = GopJump::gopsToward(towardStart ? s : e, scan.frameCounter, gopLength);
    if (jump.gops > 0) {
        // A failed seek or end of file returns nonzero and aborts the pass.
        if (seekPtsAndUpdatePacket(packet, jump.targetPts()) != 0) return false;
        if (!jumpToGOPKeyframe(packet, jump, scan)) return false;
    }
    // Toward the end one jump is enough, or none was possible.
    if (towardEnd) scan.jumping = false;
    return true;
}

bool Frame::jumpToGOPKeyframe(AVPacket* packet, GopJump& jump, FramingScan& scan) {
    for (int pass = 0;; ++pass) {
        if (pass >= kJumpGuard)
            throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Frame::jumpToGOPKeyframe",
                                     "jumpToGOPKeyframe While Loop Security reached");
        // land divides by the landing duration, which seekPtsAndUpdatePacket never leaves at 0.
        switch (jump.land(packet->dts, packet->duration, packet->flags & AV_PKT_FLAG_KEY)) {
            case GopJump::Landing::SameFrame:
                fftrimLog(LogLevel::Warning,
                          "Impossible to jump: same frame after jumping : fallback "
                          "to classic behavior");
                // The scan goes on with the packet in hand, as if no jump had been made.
                return true;
            case GopJump::Landing::Backward:
                fftrimLog(LogLevel::Warning, "Impossible to jump: negative frameAdded after jumping");
                return false;
            case GopJump::Landing::OnKeyframe:
                // The landing key never went through count, so previousDts and the counters are
                // moved by hand. For example, 87 frames in groups of 30 add 87/30 = 2 groups.
                scan.previousDts = packet->dts;
                scan.frameCounter += static_cast<int32_t>(jump.framesAdded);
                scan.gopCounter += static_cast<int32_t>(jump.framesAdded / jump.gopLength);
                return true;
            case GopJump::Landing::NoGopLeft:
                fftrimLog(LogLevel::Warning, "Impossible to jump: tried but was not able in any GOP");
                return false;
            case GopJump::Landing::EarlierGop:
                // land has already lowered gops by one, so this seek targets one group earlier.
                if (seekPtsAndUpdatePacket(packet, jump.targetPts()) != 0) return false;
                break;
        }
    }
}

// Integer division, so a partial group is dropped before the one-group margin is taken.
int64_t GopJump::gopsToward(int32_t target, int32_t from, int32_t gopLength) { return (target - from) / gopLength - 1; }

// Assumes every frame lasts keyDuration and every group has gopLength frames. For example, keyPts
// 0, 29 groups of 30 and duration 1001 give 870870.
int64_t GopJump::targetPts() const { return keyPts + gops * gopLength * keyDuration; }

GopJump::Landing GopJump::land(int64_t landingDts, int64_t landingDuration, bool keyframe) {
    // Decode-order frames between the two keys, taken from the DTS gap. For example, DTS 0 to
    // 87000 with duration 1000 gives 87.
    framesAdded = (landingDts - keyDts) / landingDuration;
    if (framesAdded == 0) return Landing::SameFrame;
    if (framesAdded < 0) return Landing::Backward;
    if (keyframe) return Landing::OnKeyframe;
    // A non-key landing costs one group; when none is left the jump gives up.
    return --gops <= 0 ? Landing::NoGopLeft : Landing::EarlierGop;
}

int Frame::seekPtsAndUpdatePacket(AVPacket* packet, int64_t target) {
    static constexpr const char* kFunction = "Trimmer::Frame::seekPtsAndUpdatePacket";
    // With a stream index the target is in that stream's time base; AVSEEK_FLAG_BACKWARD asks for
    // a position at or before it.
    const int sought = av_seek_frame(inputContext, mainStreamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (sought < 0) {
        fftrimLog(LogLevel::Error, "Impossible to Jump : av_seek_frame returned error %i : %s", sought,
                  avErrorText(sought).c_str());
        return sought;
    }
    for (int reads = 0;; ++reads) {
        if (reads > kJumpGuard)
            throw fftrim::Exception2(__FILE__, __LINE__, kFunction,
                                     "seekPtsAndUpdatePacket while security Loop reached");
        av_packet_unref(packet);
        const int read = av_read_frame(inputContext, packet);
        // End of file is returned as a nonzero code, which callers treat as a failed jump.
        if (read == AVERROR_EOF) return read;
        if (read < 0) throw fftrim::Exception2(__FILE__, __LINE__, kFunction, read, "av_read_frame()");
        if (packet->stream_index != mainStreamIndex) continue;
        // Checked here because land divides by this packet's duration.
        if (packet->duration == 0)
            throw fftrim::Exception2(__FILE__, __LINE__, kFunction, "packet duration is 0 in MainStreamIndex");
        return 0;
    }
}

}  // namespace Trimmer
