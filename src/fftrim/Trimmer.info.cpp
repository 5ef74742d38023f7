// The "info" action: container and stream information of the input file.

#include <cinttypes>
#include <cstring>
#include <memory>

#include <cjson/cJSON.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "fftrim/FrameInfo.h"
#include "fftrim/Trimmer.h"
#include "fftrim/ffmpegCompat.h"
#include "fftrim/fftrimLog.h"

namespace {

using PacketPtr = std::unique_ptr<AVPacket, void (*)(AVPacket*)>;

// Allocates a packet owned by the returned pointer, whose deleter frees it. An allocation failure
// becomes std::bad_alloc, so callers never get a null packet.
PacketPtr newPacket() {
    PacketPtr packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet) throw std::bad_alloc();
    return packet;
}

// Stream -1 with INT64_MIN and AVSEEK_FLAG_BACKWARD asks the demuxer for the earliest position in
// the file. Both scans call this first, so their results do not depend on where earlier reading
// left the context. A failure throws and carries the caller's function name.
void seekToBeginning(AVFormatContext* context, const char* function) {
    const int sought = av_seek_frame(context, -1, INT64_MIN, AVSEEK_FLAG_BACKWARD);
    if (sought < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, function, sought,
                                 "Failed to get the stream's begining by av_seek_frame().");
}

// The next packet of one stream; false at the end of the file.
bool readStreamPacket(AVFormatContext* context, int streamIndex, AVPacket* packet, const char* function) {
    // Reads packets of every stream and unreferences those of other streams before the next read,
    // so only the wanted stream's packet stays referenced. On true, the caller must unreference
    // that packet. Any negative result other than end of file throws.
    for (;;) {
        const int read = av_read_frame(context, packet);
        if (read == AVERROR_EOF) return false;
        if (read < 0) throw fftrim::Exception2(__FILE__, __LINE__, function, read, "av_read_frame()");
        if (packet->stream_index == streamIndex) return true;
        av_packet_unref(packet);
    }
}

// Codecs whose frames the scans can count and whose leading B-frames they can find.
bool isScannedCodec(AVCodecID id) {
    // Only these four codecs are scanned. For any other codec, "nb_frames" comes from the
    // container, and no leading B-frame count is written.
    return id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_HEVC;
}

bool isPictureStream(const AVStream* stream) {
    // Attached pictures such as cover art are video streams, but they fail this test and end up in
    // the data branch of writeInfo.
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// A 64-bit value; an unknown timestamp or duration is written as null, never as a number.
void addTimeValue(cJSON* object, const char* name, int64_t value) {
    // AV_NOPTS_VALUE becomes a JSON null. Any other value is written as a double.
    if (value == AV_NOPTS_VALUE)
        cJSON_AddNullToObject(object, name);
    else
        cJSON_AddNumberToObject(object, name, static_cast<double>(value));
}

// Writes the rational as an object with separate "num" and "den" members, so 30000/1001 is written
// as {"num":30000,"den":1001}.
void addRational(cJSON* object, const char* name, AVRational value) {
    cJSON* rational = cJSON_AddObjectToObject(object, name);
    cJSON_AddNumberToObject(rational, "num", value.num);
    cJSON_AddNumberToObject(rational, "den", value.den);
}

void addName(cJSON* object, const char* name, const char* ffmpegName) {
    // A null name from FFmpeg is written as "unknown", so each of these members is always present.
    cJSON_AddStringToObject(object, name, ffmpegName ? ffmpegName : "unknown");
}

const char* fieldOrderText(AVFieldOrder order) {
    switch (order) {
        case AV_FIELD_PROGRESSIVE:
            return "Progressive";
        case AV_FIELD_TT:
        case AV_FIELD_TB:
            return "Top field first";
        case AV_FIELD_BB:
        case AV_FIELD_BT:
            return "Bottom field first";
        default:
            return "Unknown";
    }
}

void addMetadata(cJSON* object, const AVDictionary* dictionary) {
    addDictionaryToJson(cJSON_AddObjectToObject(object, "Metadata"), dictionary);
}

// Takes bytes from the least significant end and stops at the first zero byte. The bytes
// 'a','v','c','1' from low to high give "avc1", and a zero tag gives an empty text.
std::string codecTagText(uint32_t tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char byte = static_cast<char>((tag >> (8 * i)) & 0xFF);
        if (byte == '\0') break;
        text += byte;
    }
    return text;
}

// The picture members of a video stream's entry: size, field order, format, aspect, colour.
void writePictureInfo(cJSON* info, AVStream* stream, AVFormatContext* inputContext) {
    const AVCodecParameters* parameters = stream->codecpar;
    FrameInfo::Resolution size{parameters->width, parameters->height};
    // The picture is only probed when both dimensions are zero. If only one is zero, the codec
    // parameters are written as they are.
    if (size.width == 0 && size.height == 0) size = FrameInfo::DetectResolution(inputContext, stream);
    cJSON_AddNumberToObject(info, "width", size.width);
    cJSON_AddNumberToObject(info, "height", size.height);
    cJSON_AddStringToObject(info, "field_order", fieldOrderText(parameters->field_order));
    // Members whose value is unset are left out here: a zero bit depth, a negative pixel format,
    // or an aspect ratio or time base with a zero numerator.
    if (parameters->bits_per_raw_sample != 0)
        cJSON_AddNumberToObject(info, "bits_per_raw_sample", parameters->bits_per_raw_sample);
    if (parameters->format >= 0)
        addName(info, "pixel_format", av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format)));
    if (stream->sample_aspect_ratio.num != 0) addRational(info, "stream_aspect_ratio", stream->sample_aspect_ratio);
    if (parameters->sample_aspect_ratio.num != 0)
        addRational(info, "codec_aspect_ratio", parameters->sample_aspect_ratio);
    if (stream->time_base.num != 0) addRational(info, "time_base", stream->time_base);
    addName(info, "color_range", av_color_range_name(parameters->color_range));
    addName(info, "color_primaries", av_color_primaries_name(parameters->color_primaries));
    addName(info, "color_space", av_color_space_name(parameters->color_space));
    addName(info, "color_trc", av_color_transfer_name(parameters->color_trc));
    addName(info, "chroma_location", av_chroma_location_name(parameters->chroma_location));
    // Profile and level are written even when unknown, as FFmpeg's raw numbers.
    cJSON_AddNumberToObject(info, "profile", parameters->profile);
    cJSON_AddNumberToObject(info, "level", parameters->level);
}

void writeAudioStreamInfo(cJSON* info, const AVStream* stream, int index) {
    const AVCodecParameters* parameters = stream->codecpar;
    const bool decodable = avcodec_find_decoder(parameters->codec_id) != nullptr;
    cJSON_AddNumberToObject(info, "Supported", decodable ? 1 : 0);
    cJSON_AddStringToObject(info, "Type", "Audio");
    cJSON_AddNumberToObject(info, "Index", index);
    addMetadata(info, stream->metadata);
    // The value is a sample count, not a time: 100 frames of 1024 samples give 102400. It is only
    // written when both numbers are non-zero.
    if (stream->nb_frames != 0 && parameters->frame_size != 0)
        cJSON_AddNumberToObject(info, "CalculatedDuration",
                                static_cast<double>(stream->nb_frames) * parameters->frame_size);
    addTimeValue(info, "duration", stream->duration);
    cJSON_AddNumberToObject(info, "sample_rate", parameters->sample_rate);
    cJSON_AddNumberToObject(info, "channels", ffmpegCompat::channelCount(parameters));
    cJSON_AddNumberToObject(info, "bits_per_coded_sample", parameters->bits_per_coded_sample);
    char layout[1024] = {};
    // The buffer starts zeroed. On failure it is emptied again so that a partly written text never
    // reaches the response.
    if (av_channel_layout_describe(&parameters->ch_layout, layout, sizeof layout) < 0) layout[0] = '\0';
    cJSON_AddStringToObject(info, "channel_layout", layout);
}

// Streams the tool does not trim, a cover picture among them.
void writeDataStreamInfo(cJSON* info, const AVStream* stream, int index) {
    cJSON_AddNumberToObject(info, "Supported", 0);
    cJSON_AddStringToObject(info, "Type", "Data");
    cJSON_AddNumberToObject(info, "Index", index);
    // Other video streams were already taken by the picture branch of writeInfo, so a video stream
    // here is an attached picture.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) cJSON_AddTrueToObject(info, "isThumbnailVideoStream");
    addMetadata(info, stream->metadata);
}

// The codec members every stream's entry ends with.
void writeCodecInfo(cJSON* info, const AVCodecParameters* parameters, int index) {
    cJSON_AddNumberToObject(info, "codec_id", parameters->codec_id);
    cJSON_AddStringToObject(info, "codec_tag", codecTagText(parameters->codec_tag).c_str());
    // Without a codec id, the entry holds only "codec_id" and "codec_tag", with no "Codec" member.
    if (parameters->codec_id == AV_CODEC_ID_NONE) return;
    if (const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id)) {
        // The long name is preferred; the short name is used when there is no long name.
        cJSON_AddStringToObject(info, "Codec", decoder->long_name ? decoder->long_name : decoder->name);
    } else {
        cJSON_AddStringToObject(info, "Codec", "-not found-");
        fftrimLog(LogLevel::Warning, "No codec was found for stream %i.", index);
    }
}

}  // namespace

// Iteration starts from a null entry and ends when the compat helper returns null. A duplicate key
// adds a second member with the same name.
void addDictionaryToJson(cJSON* object, const AVDictionary* dictionary) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = ffmpegCompat::nextDictionaryEntry(dictionary, entry)))
        cJSON_AddStringToObject(object, entry->key, entry->value);
}

namespace Trimmer {

// The targets are stored before anything can throw. A missing input throws before any progress is
// reported. cleanup runs on both paths: on failure before the rethrow, so the input is always
// released. Progress 1 is only reported after a successful run.
void Base::runInfo(cJSON* responseElement, cJSON* resultObject, bool countFrames) {
    infoTarget = responseElement;
    result = resultObject;
    ensureMainStreamFrameNumber = countFrames;
    if (!inputFile) throw fftrim::Exception("Input file is not set.");
    if (fftrimProgressFunction) fftrimProgressFunction(0, 0.0f);
    try {
        openAndParseInputFile();
        writeInfo();
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
    if (fftrimProgressFunction) fftrimProgressFunction(1, 1.0f);
}

// Counts the stream's packets from the start of the file. A discarded packet sets its own flag and
// is left out of the frame count, but it still takes part in the DTS comparison. For example, DTS
// values 0, 1, 1 report a duplicate.
Base::FrameCount Base::_getVideoStreamFrameNumberAndDetectDTSError(int streamIndex) {
    static constexpr const char* kFunction = "Trimmer::Base::_getVideoStreamFrameNumberAndDetectDTSError";
    seekToBeginning(inputContext, kFunction);
    FrameCount count;
    int64_t previousDts = AV_NOPTS_VALUE;
    PacketPtr packet = newPacket();
    while (readStreamPacket(inputContext, streamIndex, packet.get(), kFunction)) {
        if (packet->flags & AV_PKT_FLAG_DISCARD) {
            fftrimLog(LogLevel::Warning, "Found Discarded Packet at DTS %" PRId64, packet->dts);
            count.discardedFrames = true;
        } else {
            ++count.frames;
        }
        // The previous DTS starts as AV_NOPTS_VALUE: a first packet without DTS is a duplicate.
        if (packet->dts == previousDts) count.dtsDuplicate = true;
        previousDts = packet->dts;
        av_packet_unref(packet.get());
    }
    return count;
}

// The packet's fields are copied before it is unreferenced, because the same packet is reused for
// the next read. Reading stops at the second keyframe or at the end of the file.
int64_t Base::_getVideoStreamStartingBFramesNumber(int streamIndex) {
    static constexpr const char* kFunction = "Trimmer::Base::_getVideoStreamStartingBFramesNumber";
    seekToBeginning(inputContext, kFunction);
    StartingBFrames scan;
    PacketPtr packet = newPacket();
    while (readStreamPacket(inputContext, streamIndex, packet.get(), kFunction)) {
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        const bool discarded = packet->flags & AV_PKT_FLAG_DISCARD;
        const int64_t pts = packet->pts;
        av_packet_unref(packet.get());
        if (!scan.add(key, discarded, pts)) break;
    }
    return scan.count;
}

// Packets before the first keyframe are ignored. For example, a keyframe with pts 2, then packets
// with pts 0, 1 and 3, give a count of 2; the next keyframe returns false.
bool StartingBFrames::add(bool key, bool discarded, int64_t pts) {
    if (key) {
        if (firstKeySeen) return false;
        firstKeySeen = true;
        referencePts = pts;
        return true;
    }
    // A discarded packet never counts, even when it shows before the reference.
    if (firstKeySeen && !discarded && pts < referencePts) ++count;
    return true;
}

// Writes the format names, the container metadata, then one "Streams" entry per stream in file
// order. Each entry is attached to the array before it is filled, so a throw partway through
// leaves it owned by the response. Every entry ends with the codec members.
void Base::writeInfo() {
    if (const AVInputFormat* format = inputContext->iformat) {
        cJSON_AddStringToObject(infoTarget, "FormatName", format->name);
        if (format->long_name) cJSON_AddStringToObject(infoTarget, "FormatLongName", format->long_name);
    }
    addMetadata(infoTarget, inputContext->metadata);
    streamsArray = cJSON_AddArrayToObject(infoTarget, "Streams");

    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        AVStream* stream = inputContext->streams[i];
        const int index = static_cast<int>(i);
        cJSON* info = cJSON_CreateObject();
        // Attaching the entry first also keeps the entry's array position equal to the stream
        // index.
        cJSON_AddItemToArray(streamsArray, info);

        if (isPictureStream(stream))
            writeVideoStreamInfo(info, stream, index);
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            writeAudioStreamInfo(info, stream, index);
        else
            writeDataStreamInfo(info, stream, index);
        writeCodecInfo(info, stream->codecpar, index);
    }
}

void Base::writeVideoStreamInfo(cJSON* info, AVStream* stream, int index) {
    const AVCodecParameters* parameters = stream->codecpar;
    cJSON_AddNumberToObject(info, "Supported", 1);
    cJSON_AddStringToObject(info, "Type", "Video");
    cJSON_AddNumberToObject(info, "Index", index);
    addMetadata(info, stream->metadata);
    addRational(info, "r_frame_rate", stream->r_frame_rate);
    addRational(info, "avg_frame_rate", stream->avg_frame_rate);

    const bool scanned = isScannedCodec(parameters->codec_id);
    // The exact count needs a full read of the stream, so it runs only when the request asked for
    // frame counting.
    if (scanned && ensureMainStreamFrameNumber) {
        const FrameCount count = _getVideoStreamFrameNumberAndDetectDTSError(index);
        cJSON_AddNumberToObject(info, "nb_frames", static_cast<double>(count.frames));
        if (count.dtsDuplicate) cJSON_AddNumberToObject(info, "contains_dts_duplicate", 1);
        if (count.discardedFrames) cJSON_AddNumberToObject(info, "contains_discarded_frames", 1);
    } else {
        // Falls back to the duration, in time-base units, when the container gives no frame count.
        // When both are unknown, the member is null.
        addTimeValue(info, "nb_frames", stream->nb_frames >= 1 ? stream->nb_frames : stream->duration);
    }
    // This scan runs for every scanned codec, whether or not frames were counted, so a stream can
    // be read twice. It seeks to the start itself, so the order of the two scans does not matter.
    if (scanned) {
        const int64_t startingBFrames = _getVideoStreamStartingBFramesNumber(index);
        // The member only appears when leading B-frames were found.
        if (startingBFrames > 0)
            cJSON_AddNumberToObject(info, "numberOfStartingBFrames", static_cast<double>(startingBFrames));
    }
    addTimeValue(info, "duration", stream->duration);
    writePictureInfo(info, stream, inputContext);
}

}  // namespace Trimmer
