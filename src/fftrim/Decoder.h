#pragma once
// Decoder wrapper of the trimming tool: FFmpeg's send/receive protocol as small operations with
// a sticky flushing mode; every FFmpeg failure becomes an Exception2.

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

class Decoder {
public:
    // What GetFrame found.
    static constexpr int kFrame = 0;
    static constexpr int kNeedMore = 1;
    static constexpr int kEnded = 2;

    // Opens a decoder for the stream's codec parameters. The packets' time base is the
    // stream's, so decoded frames carry their presentation time after priming is skipped.
    explicit Decoder(const AVStream* stream);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // A null packet or one without data switches to flushing mode for good.
    void PutPacket(const AVPacket* packet);
    // kFrame: a frame is in `frame`; kNeedMore: feed more input; kEnded: no more frames.
    int GetFrame();
    void Close();

    AVFrame* frame = nullptr;
    AVCodecContext* codecContext = nullptr;
    bool flushing = false;
    bool ended = false;
};
