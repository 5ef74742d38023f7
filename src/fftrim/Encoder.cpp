/*
 * Implements Encoder over FFmpeg's send/receive encoding calls, mirroring Decoder. The constructor
 * opens an encoder for the output stream's codec with the stream's time base and frame rate.
 * PutFrame sends frames, or a null frame to drain, and GetPacket pulls the resulting packets.
 * Flushing is sticky; after it, an EAGAIN from the encoder is an error. The destructor calls Close
 * and reports rather than throws any exception.
 */
#include "fftrim/Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "fftrim/fftrimLog.h"

namespace {

// FFmpeg's AAC encoder sounds poor below this rate.
constexpr int64_t kLowestAacBitRate = 128000;

// Frees any entries avcodec_open2 leaves in the options dictionary, on every exit path including a
// throw.
struct DictionaryHolder {
    AVDictionary* dictionary = nullptr;
    ~DictionaryHolder() { av_dict_free(&dictionary); }
};

}  // namespace

Encoder::Encoder(AVStream* outputStream, bool globalHeader) {
    static constexpr const char* kFunction = "Encoder::Encoder";
    AVCodecParameters* parameters = outputStream->codecpar;
    const AVCodec* codec = avcodec_find_encoder(parameters->codec_id);
    if (!codec)
        throw fftrim::Exception2(__FILE__, __LINE__, kFunction, "avcodec_find_encoder() for codec_id %i.",
                                 static_cast<int>(parameters->codec_id));
    // For example, a 96000 bit/s AAC stream becomes 128000. The write goes into the output
    // stream's own parameters, so the stream keeps the raised rate. It happens before those
    // parameters are copied into the context.
    if (codec->id == AV_CODEC_ID_AAC && parameters->bit_rate < kLowestAacBitRate)
        parameters->bit_rate = kLowestAacBitRate;
    codecContext = avcodec_alloc_context3(codec);
    if (!codecContext)
        throw fftrim::Exception2(__FILE__, __LINE__, kFunction, "NULL from avcodec_alloc_context3() for encoder");
    try {
        const int copied = avcodec_parameters_to_context(codecContext, parameters);
        if (copied < 0)
            throw fftrim::Exception2(__FILE__, __LINE__, kFunction, copied,
                                     "avcodec_parameters_to_context() for encoder.");
        // The input's codec set-up is not the encoder's: encoders write their own, and some
        // would leak the copied one.
        av_freep(&codecContext->extradata);
        codecContext->extradata_size = 0;
        codecContext->time_base = outputStream->time_base;
        codecContext->framerate = outputStream->avg_frame_rate;
        if (globalHeader) codecContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        DictionaryHolder options;
        const int opened = avcodec_open2(codecContext, codec, &options.dictionary);
        if (opened != 0)
            throw fftrim::Exception2(__FILE__, __LINE__, kFunction, opened, "avcodec_open2() for encoder.");
    } catch (...) {
        // Frees the context before rethrowing, as the destructor does not run for a throwing
        // constructor.
        Close();
        throw;
    }
}

Encoder::~Encoder() {
    try {
        Close();
    } catch (...) {
        fftrim::reportCurrentException(__FILE__, __LINE__, "Encoder::~Encoder", "Close()");
    }
}

int Encoder::PutFrame(const AVFrame* frame) {
    if (!frame) flushing = true;
    const int sent = avcodec_send_frame(codecContext, flushing ? nullptr : frame);
    if (sent != 0 && sent != AVERROR_EOF)
        throw fftrim::Exception2(__FILE__, __LINE__, "Encoder::PutFrame", sent, "avcodec_send_frame()");
    return sent;
}

bool Encoder::GetPacket(AVPacket* packet) {
    static constexpr const char* kFunction = "Encoder::GetPacket";
    const int received = avcodec_receive_packet(codecContext, packet);
    if (received == 0) return true;
    if (received == AVERROR(EAGAIN)) {
        if (flushing)
            throw fftrim::Exception2(__FILE__, __LINE__, kFunction, received,
                                     "avcodec_receive_packet() when flushing.");
        return false;
    }
    // EOF means the encoder is fully drained; it gives false just as "no packet yet" does.
    if (received == AVERROR_EOF) return false;
    throw fftrim::Exception2(__FILE__, __LINE__, kFunction, received, "avcodec_receive_packet()");
}

void Encoder::Close() { avcodec_free_context(&codecContext); }
