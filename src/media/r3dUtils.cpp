#include "media/r3dUtils.h"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/qvLogging.h"
#include "media/r3dSdkLoader.h"

namespace {

struct KindNames {
    const char* videoCodec;
    const char* videoTag;
    const char* audioCodec;
    const char* audioTag;
    unsigned supported;
};

// Logged under the describing function, whose lines these are.
#define R3D_INFOS_LOG(level, message) QV_LOG_AS((level), __FILE__, "getR3DInfos", (message))

KindNames kindNames(std::int32_t kind) {
    if (kind == kR3dFileKindR3d) return {"RED", "r3d", "R3D", "r3d", 1};
    if (kind == kR3dFileKindNev) {
        R3D_INFOS_LOG(qvLogLevels::INFO, "REV RAW (Nikon RAW) file detected - Trim not supported by R3D SDK");
        return {"NEV", "nev", "R3D NE (Nikon)", "r3d_ne", 0};
    }
    if (kind == kR3dFileKindR3dNe) {
        R3D_INFOS_LOG(qvLogLevels::INFO, "R3D NE file detected (Nikon ZR) - Trim not supported by R3D SDK");
        return {"R3D NE (Nikon)", "r3d ne", "R3D NE (Nikon)", "r3d_ne", 0};
    }
    return {"R3D Unknown", "unknown", "R3D NE (Nikon)", "r3d_ne", 0};
}

std::string fixedSixDecimals(float value) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

using MetadataList = std::vector<std::pair<std::string, std::string>>;

// "r_frame_rate" from the first numerator and denominator items; {0, 0} when not found.
std::pair<int, int> frameRateItems(const MetadataList& pairs) {
    int num = 0;
    int den = 0;
    for (const auto& [key, value] : pairs) {
        if (key == "framerate_numerator") {
            if (!parseR3DIntegerText(value, num)) num = -1;
            if (den != 0) break;
        } else if (key == "framerate_denominator") {
            if (!parseR3DIntegerText(value, den)) den = -1;
            if (num != 0) break;
        }
    }
    return {num, den};
}

// Sample rate and sample size from their items; 0 for one that is missing or not a number.
std::pair<int, int> audioItems(const MetadataList& pairs) {
    int sampleRate = 0;
    int sampleSize = 0;
    for (const auto& [key, value] : pairs) {
        if (key == "samplerate") {
            (void)parseR3DIntegerText(value, sampleRate);
            if (sampleSize != 0) break;
        } else if (key == "sample_size") {
            (void)parseR3DIntegerText(value, sampleSize);
            if (sampleRate != 0) break;
        }
    }
    return {sampleRate, sampleSize};
}

void addStreamHead(JsonDocument& document, JsonValue& stream, const char* type, unsigned index, const char* codec,
                   const char* tag, unsigned supported) {
    document.addString(stream, "Type", type);
    document.addUint(stream, "Index", index);
    document.addString(stream, "Codec", codec);
    document.addString(stream, "codec_tag", tag);
    document.addInt(stream, "codec_id", -2);
    document.addUint(stream, "Supported", supported);
}

}  // namespace

bool parseR3DIntegerText(const std::string& text, int& value) {
    const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits) return false;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    int parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

QvResult getR3DInfos(const std::string& path, JsonDocument& document, JsonValue& clipObject) {
    const R3dSdkTable* sdk = r3dSdk();
    QV_LOG(qvLogLevels::INFO, "Opening R3D at : " + path);
    if (!sdk) return QvResult("Error while loading Clip. Status : -1");
    R3dClip* clip = sdk->openClip(path.c_str());
    // A library that gives no handle has not loaded the clip either.
    const std::int32_t status = clip ? sdk->loadStatus(clip) : -1;
    if (status != 0) {
        if (clip) sdk->destroyClip(clip);
        return QvResult("Error while loading Clip. Status : " + std::to_string(status));
    }
    QV_LOG(qvLogLevels::INFO, "R3D Clip loaded with success");
    const KindNames names = kindNames(sdk->fileKind(path.c_str()));

    JsonValue result(rapidjson::kObjectType);
    document.addUint(result, "MainStreamIndex", 0);
    document.addValue(clipObject, "Result", result);

    QV_LOG(qvLogLevels::INFO, "Getting R3D Metadata");
    MetadataList pairs;
    pairs.emplace_back("timecode", textOf(sdk->timecodeOfFrame(clip, 0)));
    // The count is asked again after every item, as the SDK may grow its list while it reads.
    for (std::uint64_t index = 0; index < sdk->metadataCount(clip); ++index)
        pairs.emplace_back(textOf(sdk->metadataKey(clip, index)), textOf(sdk->metadataValue(clip, index)));
    if (isLogLevelEnabled(qvLogLevels::INFO)) {
        QV_LOG(qvLogLevels::INFO, "R3D Metadata infos : ");
        for (const auto& [key, value] : pairs)
            QV_LOG(qvLogLevels::INFO, "    - " + key + " : " + value);
    }
    pairs.emplace_back("videoTrackCount", std::to_string(sdk->videoTrackCount(clip)));
    pairs.emplace_back("timecodeFrameRate", fixedSixDecimals(sdk->timecodeFrameRate(clip)));
    std::uint64_t blockMax = 0;
    sdk->audioBlocksMaxSize(clip, &blockMax);
    pairs.emplace_back("audioBlocksMaxSize", std::to_string(blockMax));
    JsonValue metadata(rapidjson::kObjectType);
    for (const auto& [key, value] : pairs)
        document.addString(metadata, key, value);
    document.addValue(clipObject, "metadata", metadata);

    JsonValue streams(rapidjson::kArrayType);
    JsonValue video(rapidjson::kObjectType);
    addStreamHead(document, video, "Video", 0, names.videoCodec, names.videoTag, names.supported);
    document.addUint64(video, "nb_frames", sdk->videoFrameCount(clip));
    document.addDouble(video, "frameRateFloat", static_cast<double>(sdk->videoFrameRate(clip)));
    document.addUint(video, "width", sdk->width(clip));
    document.addUint(video, "height", sdk->height(clip));
    if (const auto [num, den] = frameRateItems(pairs); num > 0 && den > 0) {
        JsonValue rate(rapidjson::kObjectType);
        document.addInt(rate, "num", num);
        document.addInt(rate, "den", den);
        document.addValue(video, "r_frame_rate", rate);
    }
    document.pushValue(streams, video);

    const auto [sampleRate, sampleSize] = audioItems(pairs);
    if (const std::uint64_t samples = sdk->audioSampleCount(clip); samples != 0) {
        JsonValue audio(rapidjson::kObjectType);
        addStreamHead(document, audio, "Audio", 1, names.audioCodec, names.audioTag, names.supported);
        document.addUint(audio, "channels", sdk->audioChannelCount(clip));
        document.addUint64(audio, "duration", samples);
        document.addUint(audio, "sample_rate", static_cast<std::uint32_t>(sampleRate));
        document.addUint(audio, "bits_per_coded_sample", static_cast<std::uint32_t>(sampleSize));
        document.pushValue(streams, audio);
    }
    document.addValue(clipObject, "Streams", streams);
    sdk->finishFirst(clip);
    sdk->destroyClip(clip);
    return QvResult();
}
