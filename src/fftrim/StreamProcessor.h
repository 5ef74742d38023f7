#pragma once
// One output stream of a trim: receives the packets of its input stream from the render loop,
// keeps those inside the trim window and writes them to the output container.

#include <cstdint>

struct AVPacket;
struct AVStream;

namespace StreamProcessor {

class Base {
public:
    virtual ~Base() = default;

    // Takes one packet of the input stream; true when it was written to the output.
    virtual bool outputPacket(AVPacket* packet) = 0;
    // End of input: writes what the processor still holds.
    virtual void Flush() = 0;
    // Releases the processor's codecs; called once before deletion.
    virtual void Close() = 0;

    static constexpr int32_t kActive = 0;
    static constexpr int32_t kFinished = 1;

    int32_t state = kActive;
    AVStream* inputStream = nullptr;
    AVStream* outputStream = nullptr;
    // Factor from the input to the output time base, known once the header is written.
    double timeScale = -1.0;
};

}  // namespace StreamProcessor
