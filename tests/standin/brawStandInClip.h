#pragma once
// The synthetic clip file of the stand-in: first line "BRAW-STANDIN 1", then "key = value".

#include <cstdint>
#include <string>
#include <vector>

#include "brawStandIn.h"

namespace standin {

struct Resolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t scale = 0;  // four-character code
};

struct ClipFile {
    std::string path;
    Settings settings;  // every line, written back by a trim
    std::uint32_t width = 4096;
    std::uint32_t height = 2160;
    float frameRate = 24.0f;
    std::uint64_t frameCount = 48;
    std::string startTimecode = "01:00:00:00";
    bool dropFrame = false;
    std::string cameraType = "Stand-in Camera";
    std::uint32_t bitstreamBytes = 0;  // by default width x height
    std::uint32_t audioChannels = 2;
    std::uint32_t audioRate = 48000;
    std::uint32_t audioBits = 24;
    std::uint64_t audioSamples = 96000;
    std::uint64_t sourceFirst = 0;
    // "6144x3456:full 3072x1728:half ..."; by default full, half, quarter and eighth of the size.
    std::vector<Resolution> resolutions;
    std::vector<Resolution> recordedResolutions;  // by default the same as resolutions
    // meta.<key> = <type>:<value> lines in file order, the key without "meta.".
    std::vector<std::pair<std::string, std::string>> metadata;
    bool immersive = false;
    std::uint32_t fieldOfViewMillidegrees = 180000;
};

// A frame's metadata iterator over the clip's meta.* lines (one reference).
IBlackmagicRawMetadataIterator* newMetadataIterator(const ClipFile& clip, Faults* faults);
// Fills a variant from "<type>:<value>", the type numbered as OLE numbers variant types
// (2, 3, 4, 5, 8, 17, 18, 19; 27:<element type>:a,b,c for an array), in this library's tags.
void fillMetadataVariant(Variant* variant, const std::string& typedValue);

// False when the file cannot be read or is not a stand-in clip.
bool readClipFile(const std::string& path, ClipFile& clip);

// Frames per second used for timecodes: the rate rounded up, at least 1.
std::uint32_t timecodeBase(float frameRate);
// Frame number of "HH:MM:SS:FF" (";" accepted before the frames); -1 when malformed.
std::int64_t timecodeToFrames(const std::string& timecode, std::uint32_t base);
std::string framesToTimecode(std::uint64_t frames, std::uint32_t base, bool dropFrame);

// Writes the frames [first, first + count) of clip as a new clip file at path.
bool writeTrimmedClip(const ClipFile& clip, const std::string& path, std::uint64_t first, std::uint64_t count);

// ---- Synthetic frames ----

struct FrameSpec {
    std::uint64_t seed = 0;  // from the clip's path
    std::uint64_t frame = 0;
    std::uint32_t width = 0;  // at the resolution scale
    std::uint32_t height = 0;
    std::uint32_t format = 0;  // resource format
    std::uint32_t scale = 0;
    std::uint32_t bitstreamBytes = 0;
};

// Bytes of one pixel of a resource format; 0 for one the library does not make.
std::uint32_t formatBytes(std::uint32_t format);
// 0 for full, 1 half, 2 quarter, 3 eighth; false for another scale.
bool scaleShift(std::uint32_t scale, std::uint32_t& shift);
std::uint64_t clipSeed(const std::string& path);
// False for a format or scale the library does not make.
bool makeFrameSpec(const ClipFile& clip, std::uint64_t frame, std::uint32_t format, std::uint32_t scale,
                   FrameSpec& spec);
std::uint64_t decodedBytes(const FrameSpec& spec);
std::uint64_t processedBytes(const FrameSpec& spec);
void readStage(const FrameSpec& spec, std::uint8_t* bitStream, std::uint32_t size);
void decodeStage(const FrameSpec& spec, const std::uint8_t* bitStream, std::uint8_t* decoded);
void processStage(const FrameSpec& spec, const std::uint8_t* decoded, std::uint8_t* processed);

}  // namespace standin
