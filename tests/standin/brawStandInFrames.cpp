// Synthetic frames of the stand-in library: the bytes of a frame's bit stream, decoded buffer
// and processed image, derived from the clip, the frame index, the resource format and the
// resolution scale. Each stage touches every byte of its output once, so its cost grows with
// its buffer as a real decoder's does. BrawStandIn_DecodeFrameRaw runs the same stages on the
// calling thread, for the tests' and benchmarks' reference.

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "brawStandIn.h"
#include "brawStandInClip.h"

namespace standin {
namespace {

// Added to the generator state before each mix in readStage and multiplied into the word index in
// decodeStage, so neighbouring words get different inputs.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// Scrambles a 64-bit value with alternating xor-shifts and multiplications, so close inputs such
// as frame 1 and frame 2 give unrelated outputs; every stage builds its bytes and salts from it.
std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 31;
    value *= 0xBF58476D1CE4E5B9ull;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

enum class Channel { U8, U16, F32 };

// Picks the sample type processStage writes; any code not listed falls to U16, so callers check
// formatBytes first.
Channel channelOf(std::uint32_t format) {
    if (format == brawFourCC("rgba") || format == brawFourCC("bgra")) return Channel::U8;
    if (format == brawFourCC("f32s") || format == brawFourCC("f32p") || format == brawFourCC("f32a"))
        return Channel::F32;
    return Channel::U16;
}

}  // namespace

// Each count is channels times sample size: 6 and 8 are three or four 16-bit samples, 12 and 16
// three or four floats. processStage divides by 2 or 4 to get its channel count, and a 0 here is
// how makeFrameSpec and Frame::SetResourceFormat refuse a format.
std::uint32_t formatBytes(std::uint32_t format) {
    if (format == brawFourCC("rgba") || format == brawFourCC("bgra")) return 4;
    if (format == brawFourCC("16il") || format == brawFourCC("16pl")) return 6;
    if (format == brawFourCC("16al") || format == brawFourCC("16la")) return 8;
    if (format == brawFourCC("f32s") || format == brawFourCC("f32p")) return 12;
    if (format == brawFourCC("f32a")) return 16;
    return 0;
}

// Searches the four codes in order, so the index found is the number of halvings that
// makeFrameSpec applies to the clip's size; shift is left untouched on failure.
bool scaleShift(std::uint32_t scale, std::uint32_t& shift) {
    const std::uint32_t scales[] = {brawFourCC("full"), brawFourCC("half"), brawFourCC("qrtr"), brawFourCC("eith")};
    for (std::uint32_t i = 0; i < 4; ++i)
        if (scales[i] == scale) {
            shift = i;
            return true;
        }
    return false;
}

// Hashes the path one byte at a time, xor then multiply, so the same path string always yields the
// same seed and so the same frames; two spellings of one file give different frames.
std::uint64_t clipSeed(const std::string& path) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool makeFrameSpec(const ClipFile& clip, std::uint64_t frame, std::uint32_t format, std::uint32_t scale,
                   FrameSpec& spec) {
    std::uint32_t shift = 0;
    if (!scaleShift(scale, shift) || formatBytes(format) == 0) return false;
    spec.seed = clipSeed(clip.path);
    spec.frame = frame;
    // Each halving rounds down and a zero side becomes 1: a width of 4096 at qrtr (shift 2) is
    // 1024, while a width of 5 at eith (shift 3) gives 0 and so 1.
    spec.width = clip.width >> shift ? clip.width >> shift : 1;
    spec.height = clip.height >> shift ? clip.height >> shift : 1;
    spec.format = format;
    spec.scale = scale;
    // Copied from the clip unscaled: every scale reads the same bit stream, and only the decoded
    // and processed sizes shrink.
    spec.bitstreamBytes = clip.bitstreamBytes;
    return true;
}

// Four bytes a pixel whatever the output format; 4096x2160 at full gives 35,389,440 bytes.
std::uint64_t decodedBytes(const FrameSpec& spec) { return std::uint64_t(spec.width) * spec.height * 4; }

std::uint64_t processedBytes(const FrameSpec& spec) {
    return std::uint64_t(spec.width) * spec.height * formatBytes(spec.format);
}

// Fills size bytes from a counter sequence started from the clip seed and frame + 1, so the bytes
// depend on seed and frame only, not on format or scale. Whole 8-byte words come first, then the
// tail from one more mixed value: with size 20 that is two words and 4 tail bytes.
void readStage(const FrameSpec& spec, std::uint8_t* bitStream, std::uint32_t size) {
    std::uint64_t state = mix(spec.seed ^ (spec.frame + 1) * kGolden);
    std::uint32_t at = 0;
    for (; at + 8 <= size; at += 8) {
        state += kGolden;
        const std::uint64_t word = mix(state);
        std::memcpy(bitStream + at, &word, 8);
    }
    const std::uint64_t tail = mix(state + kGolden);
    std::memcpy(bitStream + at, &tail, size - at);
}

// Cycles through the bit stream's whole 8-byte words and xors each with (i + salt) * kGolden: with
// a 16-byte stream the sources go 0, 1, 0, 1, yet every output word differs. A stream under 8
// bytes contributes nothing, leaving only the xor term, and the salt from the scale makes each
// scale's decoded bytes differ.
void decodeStage(const FrameSpec& spec, const std::uint8_t* bitStream, std::uint8_t* decoded) {
    const std::uint64_t words = decodedBytes(spec) / 8;
    const std::uint64_t streamWords = spec.bitstreamBytes / 8;
    const std::uint64_t salt = mix(spec.scale);
    std::uint64_t source = 0;
    for (std::uint64_t i = 0; i < words; ++i) {
        std::uint64_t word = 0;
        if (streamWords) std::memcpy(&word, bitStream + 8 * source, 8);
        if (++source == streamWords) source = 0;
        word ^= (i + salt) * kGolden;
        std::memcpy(decoded + 8 * i, &word, 8);
    }
}

// Turns each 4-byte decoded pixel, xored with a salt taken from the low 32 bits of the mixed
// format, into formatBytes(format) output bytes; channel c takes byte c % 4 of that word.
void processStage(const FrameSpec& spec, const std::uint8_t* decoded, std::uint8_t* processed) {
    const std::uint64_t pixels = std::uint64_t(spec.width) * spec.height;
    const std::uint32_t bytes = formatBytes(spec.format);
    const std::uint32_t salt = static_cast<std::uint32_t>(mix(spec.format));
    switch (channelOf(spec.format)) {
        case Channel::U8: {
            // The salt fills both halves so two pixels go through per 8-byte step; an odd pixel
            // count leaves one pixel for the 4-byte loop below.
            const std::uint64_t wide = (std::uint64_t(salt) << 32) | salt;
            std::uint64_t i = 0;
            for (; i + 2 <= pixels; i += 2) {
                std::uint64_t word;
                std::memcpy(&word, decoded + 4 * i, 8);
                word ^= wide;
                std::memcpy(processed + 4 * i, &word, 8);
            }
            for (; i < pixels; ++i) {
                std::uint32_t word;
                std::memcpy(&word, decoded + 4 * i, 4);
                word ^= salt;
                std::memcpy(processed + 4 * i, &word, 4);
            }
            break;
        }
        case Channel::U16:
            for (std::uint64_t i = 0; i < pixels; ++i) {
                std::uint32_t word;
                std::memcpy(&word, decoded + 4 * i, 4);
                word ^= salt;
                for (std::uint32_t c = 0; c < bytes / 2; ++c) {
                    const std::uint16_t value =
                        static_cast<std::uint16_t>(((word >> (8 * (c % 4))) & 0xFF) * 257u ^ (c * 0x55u));
                    std::memcpy(processed + i * bytes + 2 * c, &value, 2);
                }
            }
            break;
        case Channel::F32:
            for (std::uint64_t i = 0; i < pixels; ++i) {
                std::uint32_t word;
                std::memcpy(&word, decoded + 4 * i, 4);
                word ^= salt;
                for (std::uint32_t c = 0; c < bytes / 4; ++c) {
                    // Bytes map to floats in [0, 1]: 0xFF gives 1.0, 0x80 about 0.502.
                    const float value = static_cast<float>((word >> (8 * (c % 4))) & 0xFF) / 255.0f;
                    std::memcpy(processed + i * bytes + 4 * c, &value, 4);
                }
            }
            break;
    }
}

namespace {

// Scratch buffers of the calling-thread decode, kept for the next call. A pool rather than
// thread-local buffers, for the reason given at onWorkerThread.
struct Scratch {
    // Resized on each call and not shrunk, so a later call at the same size needs no new
    // allocation.
    std::vector<std::uint8_t> bitStream;
    std::vector<std::uint8_t> decoded;
};

// Hands out idle scratch pairs under a mutex, the most recently returned first, and makes a new
// one when none is idle, so it ends up holding as many as were ever in use at once.
class ScratchPool {
public:
    std::unique_ptr<Scratch> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty()) return std::make_unique<Scratch>();
        std::unique_ptr<Scratch> scratch = std::move(m_free.back());
        m_free.pop_back();
        return scratch;
    }
    void give(std::unique_ptr<Scratch> scratch) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(scratch));
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Scratch>> m_free;
};

ScratchPool& scratchPool() {
    static ScratchPool pool;
    return pool;
}

// One scratch for the length of a call.
class ScratchLease {
public:
    // Takes from the pool on construction and gives back in the destructor, so the scratch returns
    // to the pool on the -1 exits as well.
    ScratchLease() : m_scratch(scratchPool().take()) {}
    ~ScratchLease() { scratchPool().give(std::move(m_scratch)); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch* operator->() { return m_scratch.get(); }

private:
    std::unique_ptr<Scratch> m_scratch;
};

}  // namespace
}  // namespace standin

extern "C" {

// Runs the stages of one frame (1 read, 2 + decode, 3 + process) on the calling thread, with
// scratch buffers that stay for the next call, and copies the last stage's bytes into out when
// size allows. Returns that stage's byte count, or -1 for a clip, format or scale it cannot use.
__attribute__((visibility("default"))) long long BrawStandIn_DecodeFrameRaw(const char* clipPath, std::uint64_t frame,
                                                                            std::uint32_t format, std::uint32_t scale,
                                                                            int stages, void* out, std::uint64_t size) {
    standin::ScratchLease scratch;
    std::vector<std::uint8_t>& bitStream = scratch->bitStream;
    std::vector<std::uint8_t>& decoded = scratch->decoded;
    standin::ClipFile clip;
    standin::FrameSpec spec;
    if (!clipPath || stages < 1 || stages > 3 || !standin::readClipFile(clipPath, clip) ||
        !standin::makeFrameSpec(clip, frame, format, scale, spec))
        return -1;
    bitStream.resize(spec.bitstreamBytes);
    standin::readStage(spec, bitStream.data(), spec.bitstreamBytes);
    const std::uint8_t* result = bitStream.data();
    std::uint64_t bytes = spec.bitstreamBytes;
    if (stages >= 2) {
        decoded.resize(standin::decodedBytes(spec));
        standin::decodeStage(spec, bitStream.data(), decoded.data());
        result = decoded.data();
        bytes = decoded.size();
    }
    // Stage 3 returns its byte count whether or not it ran, so a call with a null or short out
    // learns the size to allocate, and the process stage runs only when out can hold it.
    if (stages == 3) {
        bytes = standin::processedBytes(spec);
        // The process stage writes straight into the caller's memory, as the library's does.
        if (out && size >= bytes) standin::processStage(spec, decoded.data(), static_cast<std::uint8_t*>(out));
        return static_cast<long long>(bytes);
    }
    // For stages 1 and 2 the result sits in scratch and is copied only when it fits; stages 2 at
    // 4096x2160 needs 35,389,440 bytes.
    if (out && size >= bytes) std::memcpy(out, result, bytes);
    return static_cast<long long>(bytes);
}
}
