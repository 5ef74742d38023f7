#pragma once
// Encoder wrapper of the trimming tool, the counterpart of Decoder.

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

class Encoder {
public:
    // Opens an encoder for the output stream's codec, in the output stream's time base.
    // globalHeader: the container keeps the codec's set-up out of band (MP4, MOV).
    explicit Encoder(AVStream* outputStream, bool globalHeader = false);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // A null frame switches to flushing mode for good; returns FFmpeg's 0 or AVERROR_EOF.
    int PutFrame(const AVFrame* frame);
    // True when a packet was received into packet.
    bool GetPacket(AVPacket* packet);
    void Close();

    AVCodecContext* codecContext = nullptr;
    bool flushing = false;
};
