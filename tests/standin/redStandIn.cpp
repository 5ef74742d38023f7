// Stand-in RED R3D library for the tests: implements the operation table of media/r3dSdk.h over a
// synthetic clip file. First line "R3D-STANDIN 1", then "key = value" lines (blank lines and "#"
// comments skipped):
//   kind, frame_count, frame_rate, timecode_rate, width, height, start_timecode, video_tracks,
//   audio_channels, audio_samples, audio_block_max, meta.<name> (items in file order, duplicates
//   kept), frame_bytes, load_status, start_status, final_status, has_rmd, delay_ms.trim
// A line "payload" ends the header; frame_count x frame_bytes bytes of frames follow it. A file
// that cannot be read, has another first line, or holds an unknown key opens with load status 2.
// With R3D_STANDIN_BANNER set in the environment, the library prints a line on standard output when
// its table is taken and when a clip opens, as vendor libraries are known to do.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "media/r3dSdk.h"

namespace {

constexpr std::int32_t kUnreadableClip = 2;

struct ClipFile {
    std::int32_t kind = kR3dFileKindR3d;
    std::uint64_t frameCount = 1;
    float frameRate = 24.0f;
    float timecodeRate = 0.0f;  // 0: the frame rate rounded up
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::string startTimecode = "00:00:00:00";
    std::uint64_t videoTracks = 1;
    std::uint32_t audioChannels = 0;
    std::uint64_t audioSamples = 0;
    std::uint64_t audioBlockMax = 0;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::uint64_t frameBytes = 0;
    std::int32_t loadStatus = 0;
    std::int32_t startStatus = 0;
    std::int32_t finalStatus = 2;
    bool hasRmd = false;
    std::uint64_t trimDelayMs = 0;
    std::uint64_t payloadOffset = 0;  // 0: no payload
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool toUnsigned(const std::string& text, std::uint64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, 10);
    return *end == '\0';
}

bool toSigned(const std::string& text, std::int32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = static_cast<std::int32_t>(std::strtol(text.c_str(), &end, 10));
    return *end == '\0';
}

bool toFloat(const std::string& text, float& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    return *end == '\0';
}

bool toU32(const std::string& text, std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!toUnsigned(text, value)) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// One key of the clip file: false when the key is unknown or its value does not parse.
bool applyKey(ClipFile& clip, const std::string& key, const std::string& value) {
    if (key.rfind("meta.", 0) == 0) {
        clip.metadata.emplace_back(key.substr(5), value);
        return true;
    }
    if (key == "kind") return toSigned(value, clip.kind);
    if (key == "frame_count") return toUnsigned(value, clip.frameCount);
    if (key == "frame_rate") return toFloat(value, clip.frameRate);
    if (key == "timecode_rate") return toFloat(value, clip.timecodeRate);
    if (key == "width") return toU32(value, clip.width);
    if (key == "height") return toU32(value, clip.height);
    if (key == "start_timecode") {
        clip.startTimecode = value;
        return true;
    }
    if (key == "video_tracks") return toUnsigned(value, clip.videoTracks);
    if (key == "audio_channels") return toU32(value, clip.audioChannels);
    if (key == "audio_samples") return toUnsigned(value, clip.audioSamples);
    if (key == "audio_block_max") return toUnsigned(value, clip.audioBlockMax);
    if (key == "frame_bytes") return toUnsigned(value, clip.frameBytes);
    if (key == "load_status") return toSigned(value, clip.loadStatus);
    if (key == "start_status") return toSigned(value, clip.startStatus);
    if (key == "final_status") return toSigned(value, clip.finalStatus);
    if (key == "has_rmd") {
        std::uint64_t flag = 0;
        if (!toUnsigned(value, flag)) return false;
        clip.hasRmd = flag != 0;
        return true;
    }
    if (key == "delay_ms.trim") return toUnsigned(value, clip.trimDelayMs);
    return false;
}

// False for anything that is not a well-formed stand-in clip.
bool readClipFile(const char* path, ClipFile& clip) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || trimmed(line) != "R3D-STANDIN 1") return false;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        if (text == "payload") {
            clip.payloadOffset = static_cast<std::uint64_t>(in.tellg());
            return true;
        }
        const auto equals = text.find('=');
        if (equals == std::string::npos) return false;
        if (!applyKey(clip, trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)))) return false;
    }
    return in.eof();
}

std::uint32_t timecodeBase(const ClipFile& clip) {
    const float rate = clip.timecodeRate > 0.0f ? clip.timecodeRate : clip.frameRate;
    if (!(rate >= 1.0f) || !std::isfinite(rate)) return 1;
    return static_cast<std::uint32_t>(std::ceil(rate));
}

std::string timecodeAt(const ClipFile& clip, std::uint64_t frame) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    std::sscanf(clip.startTimecode.c_str(), "%u:%u:%u:%u", &h, &m, &s, &f);
    const std::uint64_t base = timecodeBase(clip);
    const std::uint64_t frames = ((static_cast<std::uint64_t>(h) * 60 + m) * 60 + s) * base + f + frame;
    const std::uint64_t seconds = frames / base;
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu:%02llu",
                  static_cast<unsigned long long>((seconds / 3600) % 24),
                  static_cast<unsigned long long>((seconds / 60) % 60), static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(frames % base));
    return text;
}

}  // namespace

extern "C" {

struct R3dClip {
    std::string path;
    ClipFile file;
    std::int32_t status = 0;
    std::string timecode;  // the last answer of timecodeOfFrame
    bool finishedFirst = false;
    bool finishedSecond = false;
};

}  // extern "C"

namespace {

void banner(const char* what) {
    if (std::getenv("R3D_STANDIN_BANNER")) std::printf("R3D stand-in: %s\n", what);
}

R3dClip* openClip(const char* path) {
    banner("opening a clip");
    auto* clip = new R3dClip;
    clip->path = path ? path : "";
    if (!path || !readClipFile(path, clip->file)) {
        clip->file = ClipFile{};
        clip->status = kUnreadableClip;
    } else {
        clip->status = clip->file.loadStatus;
    }
    return clip;
}

std::int32_t loadStatus(const R3dClip* clip) { return clip->status; }
void destroyClip(R3dClip* clip) { delete clip; }
void finishFirst(R3dClip* clip) { clip->finishedFirst = true; }
void finishSecond(R3dClip* clip) { clip->finishedSecond = true; }
std::uint64_t videoFrameCount(const R3dClip* clip) { return clip->file.frameCount; }
std::int32_t hasRmdSidecar(const R3dClip* clip) { return clip->file.hasRmd ? 1 : 0; }

// Trims are not made by this stand-in yet: only a configured refusal is answered, anything else
// is refused with status 1.
std::int32_t startTrim(R3dClip* clip, const char*, std::uint64_t, std::uint64_t, std::int32_t, void*, R3dTrimCallback) {
    return clip->file.startStatus != 0 ? clip->file.startStatus : 1;
}

std::int32_t fileKind(const char* path) {
    ClipFile clip;
    return path && readClipFile(path, clip) ? clip.kind : 0;
}

const char* timecodeOfFrame(R3dClip* clip, std::uint64_t frame) {
    clip->timecode = timecodeAt(clip->file, frame);
    return clip->timecode.c_str();
}

std::uint64_t metadataCount(const R3dClip* clip) { return clip->file.metadata.size(); }
const char* metadataKey(const R3dClip* clip, std::uint64_t index) {
    return index < clip->file.metadata.size() ? clip->file.metadata[index].first.c_str() : "";
}
const char* metadataValue(const R3dClip* clip, std::uint64_t index) {
    return index < clip->file.metadata.size() ? clip->file.metadata[index].second.c_str() : "";
}
std::uint64_t videoTrackCount(const R3dClip* clip) { return clip->file.videoTracks; }
float timecodeFrameRate(const R3dClip* clip) { return static_cast<float>(timecodeBase(clip->file)); }
float videoFrameRate(const R3dClip* clip) { return clip->file.frameRate; }
void audioBlocksMaxSize(const R3dClip* clip, std::uint64_t* size) {
    if (clip->file.audioSamples != 0) *size = clip->file.audioBlockMax;
}
std::uint32_t width(const R3dClip* clip) { return clip->file.width; }
std::uint32_t height(const R3dClip* clip) { return clip->file.height; }
std::uint64_t audioSampleCount(const R3dClip* clip) { return clip->file.audioSamples; }
std::uint32_t audioChannelCount(const R3dClip* clip) { return clip->file.audioChannels; }
void shutdown() {}

const R3dSdkTable operations = {
    kR3dSdkTableVersion,
    sizeof(R3dSdkTable),
    openClip,
    loadStatus,
    destroyClip,
    finishFirst,
    finishSecond,
    videoFrameCount,
    hasRmdSidecar,
    startTrim,
    fileKind,
    timecodeOfFrame,
    metadataCount,
    metadataKey,
    metadataValue,
    videoTrackCount,
    timecodeFrameRate,
    videoFrameRate,
    audioBlocksMaxSize,
    width,
    height,
    audioSampleCount,
    audioChannelCount,
    shutdown,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const R3dSdkTable* WrenfoldR3dSdkTable(std::uint32_t version) {
    banner("table asked");
    return version == kR3dSdkTableVersion ? &operations : nullptr;
}
