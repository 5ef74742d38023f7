/*
 * Reads the synthetic clip format: a "BRAW-STANDIN 1" header line followed by "key = value" lines.
 * The lines become the clip's settings, and "meta." lines also become its ordered metadata. The
 * clip's fields are derived from the settings with defaults. Timecodes convert to and from frame
 * counts using a whole-number frame base. writeTrimmedClip writes a copy of the settings with a
 * new length, start timecode and source offset, and can pause inside the write through signal and
 * gate files.
 */
#include "brawStandInClip.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "standInGates.h"

namespace standin {

namespace {

// Packs the first four characters big-endian and pads short text with spaces: "hd" becomes "hd  ".
// Longer text is cut to four characters.
std::uint32_t fourCC(const std::string& text) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i)
        code = (code << 8) | static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
    return code;
}

// Items are separated by whitespace and take the form "WxH:scale", as in "1920x1080:full
// 960x540:half". Malformed items are skipped, and %4s keeps the scale to four characters.
std::vector<Resolution> parseResolutions(const std::string& text) {
    std::vector<Resolution> list;
    std::istringstream items(text);
    for (std::string item; items >> item;) {
        unsigned width = 0, height = 0;
        char scale[8] = {};
        if (std::sscanf(item.c_str(), "%ux%u:%4s", &width, &height, scale) == 3)
            list.push_back({width, height, fourCC(scale)});
    }
    return list;
}

}  // namespace

// Returns false when the file cannot be opened or the header does not match; a trailing CR is
// stripped so CRLF files also load. Width, height, start timecode and camera type fall back to the
// values already in clip. Frame rate, frame count and source offset fall back to fixed defaults.
bool readClipFile(const std::string& path, ClipFile& clip) {
    std::ifstream in(path, std::ios::binary);
    std::string header;
    if (!in || !std::getline(in, header)) return false;
    if (!header.empty() && header.back() == '\r') header.pop_back();
    if (header != "BRAW-STANDIN 1") return false;
    std::ostringstream rest;
    rest << in.rdbuf();
    clip.path = path;
    clip.settings = parseSettings(rest.str());
    // Read separately from the settings map so that entries keep their file order and duplicate
    // keys.
    std::istringstream lines(rest.str());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("meta.", 0) != 0) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto trimmed = [](std::string text) {
            const auto first = text.find_first_not_of(" \t\r");
            const auto last = text.find_last_not_of(" \t\r");
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        clip.metadata.emplace_back(trimmed(line.substr(5, equals - 5)), trimmed(line.substr(equals + 1)));
    }
    const Settings& s = clip.settings;
    clip.width = static_cast<std::uint32_t>(numberSetting(s, "width", clip.width));
    clip.height = static_cast<std::uint32_t>(numberSetting(s, "height", clip.height));
    clip.frameRate = std::strtof(settingOr(s, "frame_rate", "24").c_str(), nullptr);
    clip.frameCount = std::strtoull(settingOr(s, "frame_count", "48").c_str(), nullptr, 10);
    clip.startTimecode = settingOr(s, "start_timecode", clip.startTimecode);
    clip.dropFrame = numberSetting(s, "drop_frame", 0) != 0;
    clip.cameraType = settingOr(s, "camera_type", clip.cameraType);
    // Defaults to width × height, computed in long: 4096×2160 gives 8847360.
    clip.bitstreamBytes =
        static_cast<std::uint32_t>(numberSetting(s, "bitstream_bytes", static_cast<long>(clip.width) * clip.height));
    clip.sourceFirst = std::strtoull(settingOr(s, "source_first", "0").c_str(), nullptr, 10);
    clip.resolutions = parseResolutions(settingOr(s, "resolutions", ""));
    // The built-in ladder of four halvings is used only when there is no resolutions key at all.
    // For 4096×2160 it gives 4096×2160, 2048×1080, 1024×540 and 512×270. A key that is present but
    // malformed leaves the list empty.
    if (clip.resolutions.empty() && s.find("resolutions") == s.end()) {
        const char* scales[] = {"full", "half", "qrtr", "eith"};
        for (std::uint32_t i = 0; i < 4; ++i)
            clip.resolutions.push_back({clip.width >> i, clip.height >> i, fourCC(scales[i])});
    }
    clip.recordedResolutions = parseResolutions(settingOr(s, "recorded_resolutions", ""));
    if (clip.recordedResolutions.empty()) clip.recordedResolutions = clip.resolutions;
    clip.immersive = numberSetting(s, "immersive", 0) != 0;
    clip.fieldOfViewMillidegrees = static_cast<std::uint32_t>(numberSetting(s, "fov_millideg", 180000));
    const std::string audio = settingOr(s, "audio", "");
    if (!audio.empty()) {
        unsigned channels = 0, rate = 0, bits = 0;
        unsigned long long samples = 0;
        // All four numbers are needed; otherwise the audio fields keep their previous values.
        if (std::sscanf(audio.c_str(), "%u,%u,%u,%llu", &channels, &rate, &bits, &samples) == 4) {
            clip.audioChannels = channels;
            clip.audioRate = rate;
            clip.audioBits = bits;
            clip.audioSamples = samples;
        }
    }
    return true;
}

// Rounds the rate up: 23.976 gives 24 and 29.97 gives 30. Rates of 1 or less, NaN and infinities
// give 1, so the base is never 0.
std::uint32_t timecodeBase(float frameRate) {
    if (!(frameRate > 1.0f) || !std::isfinite(frameRate)) return 1;
    return static_cast<std::uint32_t>(std::ceil(frameRate));
}

std::int64_t timecodeToFrames(const std::string& timecode, std::uint32_t base) {
    unsigned h = 0, m = 0, s = 0, f = 0;
    char separator = 0;
    // For example, "01:00:00:00" at base 24 gives 86400. A ";" separator is accepted but drops no
    // frames; malformed text gives -1.
    if (std::sscanf(timecode.c_str(), "%u:%u:%u%c%u", &h, &m, &s, &separator, &f) != 5) return -1;
    if (separator != ':' && separator != ';') return -1;
    return ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * base + f;
}

// The inverse of timecodeToFrames: 86400 at base 24 gives "01:00:00:00". Hours wrap at 24, and
// dropFrame changes only the separator.
std::string framesToTimecode(std::uint64_t frames, std::uint32_t base, bool dropFrame) {
    const std::uint64_t f = frames % base;
    const std::uint64_t totalSeconds = frames / base;
    char text[32];
    std::snprintf(
        text, sizeof text, "%02llu:%02llu:%02llu%c%02llu", static_cast<unsigned long long>((totalSeconds / 3600) % 24),
        static_cast<unsigned long long>((totalSeconds / 60) % 60), static_cast<unsigned long long>(totalSeconds % 60),
        dropFrame ? ';' : ':', static_cast<unsigned long long>(f));
    return text;
}

namespace {

// signal_file.write makes a file once the trimmed clip is open and its header written, and
// gate_file.write is then waited for, with the clip still open: a test finds the trim inside its
// write.
void holdInsideWrite() {
    const Settings settings = librarySettings();
    makeSignalFile(settingOr(settings, "signal_file.write", ""));
    waitForGateFile(settingOr(settings, "gate_file.write", ""));
}

}  // namespace

// A start timecode that does not parse counts as frame 0. For example, start "01:00:00:00" at 24
// fps with first = 10 becomes "01:00:00:10". source_first adds to the clip's own offset, so trims
// of trims keep their place in the source. Keys are written in the map's sorted order.
bool writeTrimmedClip(const ClipFile& clip, const std::string& path, std::uint64_t first, std::uint64_t count) {
    Settings settings = clip.settings;
    const std::uint32_t base = timecodeBase(clip.frameRate);
    const std::int64_t start = timecodeToFrames(clip.startTimecode, base);
    settings["frame_count"] = std::to_string(count);
    settings["start_timecode"] =
        framesToTimecode(static_cast<std::uint64_t>(start < 0 ? 0 : start) + first, base, clip.dropFrame);
    settings["source_first"] = std::to_string(clip.sourceFirst + first);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "BRAW-STANDIN 1\n";
    for (const auto& [key, value] : settings)
        out << key << " = " << value << "\n";
    // Flushed before the hold, so a test sees the finished file while it is still open.
    out.flush();
    holdInsideWrite();
    // Reports only the stream's state; the wait inside holdInsideWrite does not affect the result.
    return static_cast<bool>(out);
}

}  // namespace standin
