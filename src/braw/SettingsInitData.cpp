/*
 * Writes texts into fixed arrays, zero-filled and cut at a UTF-8 boundary, gives tqAttributes its
 * default texts, and serialises a settings record as JSON members. The members are the ISO list,
 * read-only and availability flags, per-preset tone curves keyed by gamma index, timecode and
 * sidecar facts, and a nested cameraMetadata object with the current values. The gamut, gamma and
 * colour-science lists, the ranges and the max/min controls are not written.
 */
#include "braw/SettingsInitData.h"

#include <algorithm>
#include <cstring>
#include <utility>

void setFixedText(char* array, std::size_t size, std::string_view text) {
    // Zeroing the whole array first means a shorter text is always followed by zeros and nothing
    // of an earlier text survives.
    std::memset(array, 0, size);
    // A text exactly the array's size fills it with no terminating zero, which fixedText
    // tolerates.
    std::size_t length = std::min(size, text.size());
    // Never keep the first bytes of a character whose last bytes do not fit.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(array, text.data(), length);
}

tqAttributes::tqAttributes() {
    setFixedText(gamut, "Blackmagic Design");
    setFixedText(gamma, "Blackmagic Design Film");
    setFixedText(lut, "Disabled");
    setFixedText(timecode, "00:00:00:00");
}

namespace {

// Flags go out as unsigned 0 or 1 rather than JSON booleans.
unsigned flag(bool value) { return value ? 1u : 0u; }

// The tone values of a gamma's controls, in the order the result lists them.
constexpr std::pair<const char*, float tqGammaControls::*> kToneValues[] = {
    {"saturation", &tqGammaControls::saturation}, {"contrast", &tqGammaControls::contrast},
    {"midpoint", &tqGammaControls::midpoint},     {"highlight", &tqGammaControls::highlight},
    {"shadow", &tqGammaControls::shadow},         {"whiteLvl", &tqGammaControls::whiteLvl},
    {"blackLvl", &tqGammaControls::blackLvl}};

void addToneValues(JsonDocument& document, JsonValue& object, const tqGammaControls& controls) {
    for (const auto& [name, member] : kToneValues)
        document.addFloat(object, name, controls.*member);
}

JsonValue gammaControlsObject(JsonDocument& document, const tqGammaControls& controls) {
    JsonValue object(rapidjson::kObjectType);
    addToneValues(document, object, controls);
    // Here useVideoBlackLvl is a JSON boolean, unlike the 0/1 number written for it in
    // cameraMetadata.
    document.addBool(object, "useVideoBlackLvl", controls.useVideoBlackLvl);
    return object;
}

}  // namespace

void tqSettingsInitData::toJSON(JsonDocument& document, JsonValue& object) const {
    auto& allocator = document.getAllocator();
    JsonValue isos(rapidjson::kArrayType);
    // An isoCount above 30 is cut to 30 so the loop stays inside isoList.
    for (std::uint32_t i = 0; i < std::min(isoCount, kIsoCapacity); ++i)
        isos.PushBack(isoList[i], allocator);
    document.addValue(object, "isoList", isos);
    document.addUint(object, "isoIsReadOnly", flag(isoIsReadOnly));
    document.addUint(object, "highlightRecoveryIsReadOnly", flag(highlightRecoveryIsReadOnly));
    document.addUint(object, "colorTempIsReadOnly", flag(colorTempIsReadOnly));
    document.addUint(object, "tintIsReadOnly", flag(tintIsReadOnly));

    JsonValue presets(rapidjson::kArrayType);
    // One array entry per colour-science slot, two in all, each an object keyed by the gamma index
    // as text and holding only presets marked valid; a slot with none gives an empty object.
    for (const auto& slot : gammaControlsPerPreset) {
        JsonValue perGamma(rapidjson::kObjectType);
        for (std::uint32_t g = 0; g < kGammaCapacity; ++g) {
            if (!slot[g].valid) continue;
            JsonValue controls = gammaControlsObject(document, slot[g].controls);
            document.addValue(perGamma, std::to_string(g), controls);
        }
        presets.PushBack(perGamma, allocator);
    }
    document.addValue(object, "gammaControlsPerPreset", presets);

    document.addUint(object, "embeddedLutAvailable", flag(embeddedLutAvailable));
    document.addUint(object, "sidecarLutAvailable", flag(sidecarLutAvailable));
    // fixedText bounds each text by its array, since a full array has no terminating zero.
    document.addString(object, "timecode", fixedText(timecode));
    document.addInt64(object, "timecodeFrames", timecodeFrames);
    document.addUint(object, "timecodeIsDropFrame", flag(timecodeIsDropFrame));
    document.addUint(object, "hasSidecar", flag(hasSidecar));
    document.addUint(object, "multiCardFiles", multiCardFiles);
    document.addUint(object, "isImmersiveClip", flag(isImmersiveClip));

    JsonValue camera(rapidjson::kObjectType);
    document.addUint(camera, "colorScience", colorScience);
    document.addString(camera, "gamut", fixedText(gamut));
    document.addUint(camera, "gamutCompressionEnabled", flag(gamutCompressionEnabled));
    document.addString(camera, "gamma", fixedText(gamma));
    document.addUint(camera, "iso", iso);
    document.addFloat(camera, "exposure", exposure);
    document.addUint(camera, "highlightRecovery", flag(highlightRecovery));
    document.addString(camera, "lut", fixedText(lut));
    document.addUint(camera, "colorTemp", colorTemp);
    document.addInt(camera, "tint", tint);
    addToneValues(document, camera, toneValues);
    document.addUint(camera, "useVideoBlackLvl", flag(toneValues.useVideoBlackLvl));
    document.addValue(object, "cameraMetadata", camera);
}
