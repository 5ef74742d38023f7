#pragma once
// The processing settings of one Blackmagic RAW clip as the SDK reports them: tqAttributes holds
// the current values (also carried by every frame request), tqSettingsInitData adds what a
// settings panel needs besides them (lists, per-gamma default tone curves, ranges, read-only
// flags, LUT, sidecar, timecode and immersive facts).
//
// Texts live in zero-filled fixed arrays of 64 or 12 bytes; a full array has no terminating zero,
// so every reader bounds the text by its array (fixedText).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/JsonDocument.h"

// Zero-fills the array and copies at most its size in bytes of text, cut back to a whole UTF-8
// code point.
void setFixedText(char* array, std::size_t size, std::string_view text);
template <std::size_t N>
void setFixedText(char (&array)[N], std::string_view text) {
    setFixedText(array, N, text);
}
// The bytes of the array up to its first zero, at most its size.
template <std::size_t N>
std::string fixedText(const char (&array)[N]) {
    std::size_t length = 0;
    while (length < N && array[length] != '\0')
        ++length;
    return std::string(array, length);
}

struct tqGammaControls {
    float saturation = 1.0f;
    float contrast = 0.5f;
    float midpoint = 0.41f;
    float highlight = 1.0f;
    float shadow = 1.0f;
    float whiteLvl = 1.0f;
    float blackLvl = 0.0f;
    bool useVideoBlackLvl = false;
};

struct tqGammaControlsPreset {
    bool valid = false;  // the SDK delivered this preset's tone curve
    tqGammaControls controls;
};

struct tqAttributes {
    tqAttributes();

    bool setFrameAttributes = false;
    std::uint8_t immersiveTrack = 0;
    std::uint16_t colorScience = 4;
    char gamut[64];
    bool gamutCompressionEnabled = false;
    char gamma[64];
    tqGammaControls toneValues;
    bool highlightRecovery = false;
    char lut[12];
    std::uint32_t iso = 800;
    std::uint32_t colorTemp = 5500;
    std::int16_t tint = 10;
    float exposure = 0.0f;
    char timecode[12];
};

class tqSettingsInitData : public tqAttributes {
public:
    static constexpr std::uint32_t kColorScienceCapacity = 2;
    static constexpr std::uint32_t kGamutCapacity = 16;
    static constexpr std::uint32_t kGammaCapacity = 17;
    static constexpr std::uint32_t kIsoCapacity = 30;

    tqSettingsInitData() = default;
    virtual ~tqSettingsInitData() = default;

    // Appends the record's members to object (no duplicate check). Counts above their array's
    // capacity are cut to it.
    virtual void toJSON(JsonDocument& document, JsonValue& object) const;

    std::uint16_t colorScienceVersions[kColorScienceCapacity] = {0, 0};
    std::uint32_t colorScienceVersionCount = 0;
    char gamutList[kGamutCapacity][64] = {};
    std::uint32_t gamutCount = 0;
    char gammaList[kGammaCapacity][64] = {};
    std::uint32_t gammaCount = 0;
    std::uint32_t isoList[kIsoCapacity] = {};
    std::uint32_t isoCount = 0;
    bool isoIsReadOnly = false;
    tqGammaControlsPreset gammaControlsPerPreset[kColorScienceCapacity][kGammaCapacity];
    std::uint32_t colorTempMax = 0;
    std::uint32_t colorTempMin = 0;
    bool colorTempIsReadOnly = false;
    std::int16_t tintMax = 0;
    std::int16_t tintMin = 0;
    bool tintIsReadOnly = false;
    float exposureMax = 0.0f;
    float exposureMin = 0.0f;
    tqGammaControls gammaControlsMax;
    tqGammaControls gammaControlsMin;
    bool highlightRecoveryIsReadOnly = false;
    bool embeddedLutAvailable = false;
    bool sidecarLutAvailable = false;
    std::int32_t timecodeFrames = -1;
    bool timecodeIsDropFrame = false;
    bool hasSidecar = false;
    std::uint32_t multiCardFiles = 0;
    bool isImmersiveClip = false;
};
