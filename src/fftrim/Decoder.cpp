/*
 * Implements Decoder over FFmpeg's send/receive decoding calls. The constructor opens a codec
 * context from the stream's parameters and allocates one frame that every GetFrame reuses.
 * PutPacket feeds packets or starts draining, and GetFrame maps each receive result to kFrame,
 * kNeedMore or kEnded. Once flushing is set it stays set; GetFrame then treats EAGAIN as an error
 * and EOF as the end. Close frees the frame and the context, and FFmpeg's free calls null both
 * pointers, so calling it again does nothing.
 */
#include "fftrim/Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "fftrim/fftrimLog.h"

Decoder::Decoder(const AVStream* stream) {
    static constexpr const char* kFunction = "Decoder::Decoder";
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw fftrim::Exception2(__FILE__, __LINE__, kFunction, "avcodec_find_decoder() for stream %i.", stream->index);
    codecContext = avcodec_alloc_context3(codec);
    if (!codecContext)
        throw fftrim::Exception2(__FILE__, __LINE__, kFunction, "NULL from avcodec_alloc_context3() for decoder.");
    try {
        const int copied = avcodec_parameters_to_context(codecContext, stream->codecpar);
        if (copied < 0)
            throw fftrim::Exception2(__FILE__, __LINE__, kFunction, copied,
                                     "avcodec_parameters_to_context() for decoder.");
        // Without it the decoder cannot move frame times past the samples it skips (priming,
        // edit lists), and sample positions would be off by the codec delay.
        codecContext->pkt_timebase = stream->time_base;
        const int opened = avcodec_open2(codecContext, codec, nullptr);
        if (opened != 0)
            throw fftrim::Exception2(__FILE__, __LINE__, kFunction, opened, "avcodec_open2() for decoder.");
        frame = av_frame_alloc();
        if (!frame) throw fftrim::Exception2(__FILE__, __LINE__, kFunction, "av_frame_alloc()");
    } catch (...) {
        // Frees whatever was allocated before rethrowing, since the destructor does not run for a
        // constructor that throws.
        Close();
        throw;
    }
}

Decoder::~Decoder() {
    try {
        Close();
    } catch (...) {
        fftrim::reportCurrentException(__FILE__, __LINE__, "Decoder::~Decoder", "Close()");
    }
}

void Decoder::PutPacket(const AVPacket* packet) {
    // flushing is never cleared, so after one empty packet every later call sends null. The
    // AVERROR_EOF that FFmpeg returns for a repeated drain request is accepted.
    if (!packet || !packet->data) flushing = true;
    const int sent = avcodec_send_packet(codecContext, flushing ? nullptr : packet);
    if (sent != 0 && sent != AVERROR_EOF)
        throw fftrim::Exception2(__FILE__, __LINE__, "Decoder::PutPacket", sent, "avcodec_send_packet()");
}

int Decoder::GetFrame() {
    static constexpr const char* kFunction = "Decoder::GetFrame";
    const int received = avcodec_receive_frame(codecContext, frame);
    if (received == 0) return kFrame;
    if (received == AVERROR(EAGAIN)) {
        if (flushing)
            throw fftrim::Exception2(__FILE__, __LINE__, kFunction, received, "avcodec_receive_frame() when flushing.");
        return kNeedMore;
    }
    if (received == AVERROR_EOF) {
        // Outside flushing, EOF is reported as kNeedMore, not as the end.
        if (!flushing) return kNeedMore;
        ended = true;
        return kEnded;
    }
    throw fftrim::Exception2(__FILE__, __LINE__, kFunction, received, "avcodec_receive_frame()");
}

void Decoder::Close() {
    av_frame_free(&frame);
    avcodec_free_context(&codecContext);
}
