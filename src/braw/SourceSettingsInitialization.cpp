#include "braw/SourceSettingsInitialization.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Clip.h"
#include "braw/SettingsInitData.h"
#include "braw/qvTimedLock.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

// The reading steps log under the name of the step that runs them.
#define LOG_READ(level, message) QV_LOG_AS((level), __FILE__, "operator ()", (message))

namespace {

// More entries than any clip offers; a larger count is refused before an array is made.
constexpr std::uint32_t kMaxListCount = 4096;
const char* const kReadOnlySuffix =
    " is Read Only for this clip - We didn't know it could happen and that would need to be handled !";

std::string escapedForLog(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string floatText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// A variant emptied before use and released through the library afterwards.
struct ScopedVariant {
    Variant value;
    ScopedVariant() { brawVariantInit(&value); }
    ~ScopedVariant() { brawVariantClear(&value); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// Payloads are read only under the type tag the SDK documents for them.
bool readU16(const Variant& value, std::uint16_t& out) {
    if (value.vt != VT_UI2) return false;
    out = value.uiVal;
    return true;
}
bool readFloat(const Variant& value, float& out) {
    if (value.vt != VT_R4) return false;
    out = value.fltVal;
    return true;
}
bool readString(const Variant& value, std::string& out) {
    if (value.vt != VT_BSTR) return false;
    out = value.bstrVal ? value.bstrVal : "";
    return true;
}

struct ListTexts {
    const char* lengthError;
    const char* readOnlyName;
    const char* listError;
    const char* tooLong;
    const char* title;
    const char* sizeError;
    bool numbers;  // colour science versions rather than names
};

constexpr ListTexts kColorScienceTexts = {"BM Query Color Science List length error",
                                          "Color Science",
                                          "BM Query Color Science List error",
                                          "Color Version list length is superior to the max length allowed. Length : ",
                                          "Color Science List :",
                                          "BM Color Science List Size error",
                                          true};
constexpr ListTexts kGamutTexts = {"BM Query Gamut List Length error",
                                   "Gamut",
                                   "BM Query Gamut List error",
                                   "Gamut list length is superior to the max length allowed. Length : ",
                                   "Gamut List :",
                                   "BM Gamut List Size error",
                                   false};
constexpr ListTexts kGammaTexts = {"BM Query Gamma List length error",
                                   "Gamma",
                                   "BM Query Gamma List error",
                                   "Gamma list length is superior to the max length allowed. Length : ",
                                   "Gamma List :",
                                   "BM Gamma List Size error",
                                   false};

class AttributeReader {
public:
    AttributeReader(IBlackmagicRawClipProcessingAttributes* attributes) : m_attributes(attributes) {}

    // The list of attribute: numbers or texts, at most capacity of them; count gets the SDK's count.
    QvResult readList(std::uint32_t attribute, std::uint32_t capacity, const ListTexts& texts, std::uint32_t& count,
                      std::vector<std::uint16_t>& numbers, std::vector<std::string>& names) {
        bool readOnly = false;
        count = 0;
        if (m_attributes->GetClipAttributeList(attribute, nullptr, &count, &readOnly) != S_OK)
            return QvResult(texts.lengthError);
        if (readOnly) {
            const std::string text = std::string(texts.readOnlyName) + kReadOnlySuffix;
            LOG_READ(qvLogLevels::ERR, text);
            return QvResult(text);
        }
        if (count > kMaxListCount) {
            LOG_READ(qvLogLevels::ERR, texts.tooLong + std::to_string(count));
            return QvResult(texts.sizeError);
        }
        std::vector<Variant> values(count);
        for (Variant& value : values)
            brawVariantInit(&value);
        std::uint32_t filled = count;
        bool typed =
            m_attributes->GetClipAttributeList(attribute, values.data(), &filled, &readOnly) == S_OK && filled == count;
        for (std::uint32_t i = 0; typed && i < count; ++i) {
            std::uint16_t number = 0;
            std::string name;
            typed = texts.numbers ? readU16(values[i], number) : readString(values[i], name);
            numbers.push_back(number);
            names.push_back(name);
        }
        for (Variant& value : values)
            brawVariantClear(&value);
        if (!typed) return QvResult(texts.listError);
        if (count > capacity) {
            LOG_READ(qvLogLevels::ERR, texts.tooLong + std::to_string(count));
            LOG_READ(qvLogLevels::INFO, texts.title);
            for (std::uint32_t i = 0; i < count; ++i)
                LOG_READ(qvLogLevels::INFO, texts.numbers
                                                ? "    - Version " + std::to_string(numbers[i])
                                                : "    - " + std::to_string(i) + " : " + escapedForLog(names[i]));
            return QvResult(texts.sizeError);
        }
        return QvResult();
    }

    QvResult readU16Value(std::uint32_t attribute, const char* failure, std::uint16_t& out) {
        ScopedVariant value;
        if (m_attributes->GetClipAttribute(attribute, &value.value) != S_OK || !readU16(value.value, out))
            return QvResult(failure);
        return QvResult();
    }

    QvResult readStringValue(std::uint32_t attribute, const char* failure, std::string& out) {
        ScopedVariant value;
        if (m_attributes->GetClipAttribute(attribute, &value.value) != S_OK || !readString(value.value, out))
            return QvResult(failure);
        return QvResult();
    }

    bool hasValue(std::uint32_t attribute) {
        ScopedVariant value;
        return m_attributes->GetClipAttribute(attribute, &value.value) == S_OK;
    }

    // A flag with its read-only answer in readOnly (kept even when the read fails).
    QvResult switchRead(std::uint32_t attribute, const std::string& label, bool& flag, bool& readOnly) {
        readOnly = false;
        {
            ScopedVariant minimum;
            ScopedVariant maximum;
            if (m_attributes->GetClipAttributeRange(attribute, &minimum.value, &maximum.value, &readOnly) != S_OK)
                return QvResult("Impossible to get " + label + " Range from BM");
        }
        std::uint16_t value = 0;
        const QvResult read = readU16Value(attribute, ("Impossible to get " + label + " from BM").c_str(), value);
        if (!read.error) flag = value != 0;
        return read;
    }

    QvResult rangedRead(std::uint32_t attribute, const std::string& label, float expectedMinimum, float expectedMaximum,
                        float& minimum, float& maximum, float& value) {
        bool readOnly = false;
        {
            ScopedVariant low;
            ScopedVariant high;
            if (m_attributes->GetClipAttributeRange(attribute, &low.value, &high.value, &readOnly) != S_OK ||
                !readFloat(low.value, minimum) || !readFloat(high.value, maximum))
                return QvResult("Impossible to get " + label + " Range from BM");
        }
        if (!(minimum == expectedMinimum) || !(maximum == expectedMaximum))
            return QvResult("BM " + label + " Range different than usual : [" + floatText(minimum) + " - " +
                            floatText(maximum));
        if (readOnly) {
            const std::string text = label + kReadOnlySuffix;
            LOG_READ(qvLogLevels::ERR, text);
            return QvResult(text);
        }
        ScopedVariant current;
        if (m_attributes->GetClipAttribute(attribute, &current.value) != S_OK || !readFloat(current.value, value))
            return QvResult("Impossible to get " + label + " from BM");
        return QvResult();
    }

private:
    IBlackmagicRawClipProcessingAttributes* m_attributes;
};

struct ToneRange {
    const char* label;
    const char* code;
    float tqGammaControls::*field;
    float minimum;
    float maximum;
};

const ToneRange kToneRanges[] = {
    {"Constrast", "tcon", &tqGammaControls::contrast, 0.002f, 1.998f},
    {"Saturation", "tsat", &tqGammaControls::saturation, 0.0f, 4.0f},
    {"Midpoint", "tmid", &tqGammaControls::midpoint, 0.0f, 1.0f},
    {"Highlights", "thih", &tqGammaControls::highlight, 0.0f, 1.998f},
    {"Shadows", "tsha", &tqGammaControls::shadow, 0.002f, 2.0f},
    {"WhiteLevel", "twit", &tqGammaControls::whiteLvl, 0.0f, 2.0f},
    {"BlackLevel", "tblk", &tqGammaControls::blackLvl, -1.0f, 1.0f},
};

std::uint32_t code(const char* text) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

QvResult readSharedPrefs(tqSettingsInitData& record, IBlackmagicRawClipProcessingAttributes* attributes,
                         IBlackmagicRaw* codec, const char* cameraType) {
    AttributeReader reader(attributes);
    std::vector<std::uint16_t> numbers;
    std::vector<std::string> names;

    QvResult result = reader.readList(brawFourCC("csgn"), tqSettingsInitData::kColorScienceCapacity, kColorScienceTexts,
                                      record.colorScienceVersionCount, numbers, names);
    if (result.error) return result;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        record.colorScienceVersions[i] = numbers[i];
    result = reader.readU16Value(brawFourCC("csgn"), "Impossible to get ColorScienceGen from BM", record.colorScience);
    if (result.error) return result;

    numbers.clear();
    names.clear();
    result = reader.readList(brawFourCC("gamt"), tqSettingsInitData::kGamutCapacity, kGamutTexts, record.gamutCount,
                             numbers, names);
    if (result.error) return result;
    for (std::size_t i = 0; i < names.size(); ++i)
        setFixedText(record.gamutList[i], names[i]);
    std::string text;
    result = reader.readStringValue(brawFourCC("gamt"), "Impossible to get Gamut from BM", text);
    if (result.error) return result;
    setFixedText(record.gamut, text);

    std::uint16_t compression = 0;
    result =
        reader.readU16Value(brawFourCC("gace"), "Impossible to get Gamut Compression Enabled from BM", compression);
    if (result.error) return result;
    record.gamutCompressionEnabled = compression != 0;

    numbers.clear();
    names.clear();
    result = reader.readList(brawFourCC("gama"), tqSettingsInitData::kGammaCapacity, kGammaTexts, record.gammaCount,
                             numbers, names);
    if (result.error) return result;

    void* object = nullptr;
    codec->QueryInterface(IID_IBlackmagicRawToneCurve, &object);
    auto* toneCurve = static_cast<IBlackmagicRawToneCurve*>(object);
    if (!toneCurve) return QvResult("BM Query Tone Curve error");
    const std::uint32_t versions = std::min(record.colorScienceVersionCount, tqSettingsInitData::kColorScienceCapacity);
    for (std::size_t g = 0; g < names.size(); ++g) {
        setFixedText(record.gammaList[g], names[g]);
        for (std::uint32_t v = 0; v < versions; ++v) {
            tqGammaControlsPreset& preset = record.gammaControlsPerPreset[v][g];
            tqGammaControls& c = preset.controls;
            std::uint16_t videoBlackLevel = 0;
            preset.valid = toneCurve->GetToneCurve(cameraType, names[g].c_str(), record.colorScienceVersions[v],
                                                   &c.contrast, &c.saturation, &c.midpoint, &c.highlight, &c.shadow,
                                                   &c.blackLvl, &c.whiteLvl, &videoBlackLevel) == S_OK;
            c.useVideoBlackLvl = videoBlackLevel != 0;
        }
    }
    toneCurve->Release();

    result = reader.readStringValue(brawFourCC("gama"), "Impossible to get Gamma from BM", text);
    if (result.error) return result;
    setFixedText(record.gamma, text);

    result = reader.switchRead(brawFourCC("hlry"), "Highlight Recovery", record.highlightRecovery,
                               record.highlightRecoveryIsReadOnly);
    if (result.error) return result;

    for (const ToneRange& range : kToneRanges) {
        result = reader.rangedRead(code(range.code), range.label, range.minimum, range.maximum,
                                   record.gammaControlsMin.*range.field, record.gammaControlsMax.*range.field,
                                   record.toneValues.*range.field);
        if (result.error) return result;
    }

    bool videoBlackReadOnly = false;
    result =
        reader.switchRead(brawFourCC("tvbl"), "Video BlackLvl", record.toneValues.useVideoBlackLvl, videoBlackReadOnly);
    if (videoBlackReadOnly) {
        const std::string failure = std::string("Video BlackLvl") + kReadOnlySuffix;
        QV_LOG(qvLogLevels::ERR, failure);
        return QvResult(failure);
    }
    if (result.error) return result;

    result = reader.readStringValue(brawFourCC("lutm"), "Impossible to get LUT Mode from BM", text);
    if (result.error) return result;
    setFixedText(record.lut, text);
    record.embeddedLutAvailable = reader.hasValue(brawFourCC("emln"));
    record.sidecarLutAvailable = reader.hasValue(brawFourCC("scln"));
    return QvResult();
}

}  // namespace

QvResult initClipSourceSettingsInitDataSharedPrefs(qvBRAW_Clip& clip, IBlackmagicRaw* codec, const char* cameraType) {
    IBlackmagicRawClipProcessingAttributes* attributes = nullptr;
    if (clip.m_bmClip) clip.m_bmClip->CloneClipProcessingAttributes(&attributes);
    if (!attributes) return QvResult("BM Query Clip Processing Attributes error");
    QvResult result;
    try {
        result = readSharedPrefs(*clip.m_sourceSettingsInitData, attributes, codec, cameraType);
    } catch (const std::exception& error) {
        result = QvResult(std::string("Exception raised : ") + error.what());
    } catch (...) {
        result = QvResult("Unknown Error raised");
    }
    attributes->Release();
    return result;
}

QvResult initClipSourceSettingsInitData(qvBRAW_Clip& clip, IBlackmagicRaw* codec) {
    if (!codec) return QvResult("initClipSSInitData - in_codec is nullptr");
    if (!clip.m_sourceSettingsInitData)
        return QvResult("initClipSSInitData - m_sourceSettingsInitData should have already been allocated");

    QV_TIMED_LOCK(clip.m_bmClipMutex, "io_clip.m_bmClipMutex");
    QvResult result;
    try {
        tqSettingsInitData& record = *clip.m_sourceSettingsInitData;
        const char* cameraType = nullptr;
        const char* timecode = nullptr;
        bool sidecar = false;
        HRESULT sidecarResult = S_OK;
        if (!clip.m_bmClip) {
            result = QvResult("initClipSSInitData - Clip is not opened");
        } else if (clip.m_bmClip->GetCameraType(&cameraType) != S_OK) {
            result = QvResult("BM Get Camera Name error");
        } else if (clip.m_bmClip->GetTimecodeForFrame(0, &timecode) != S_OK) {
            result = QvResult("BM Get Timecode error");
        } else {
            setFixedText(record.timecode, timecode ? timecode : "");
            record.timecodeFrames = clip.getTimecodeFrames(record.timecodeIsDropFrame);
            if ((sidecarResult = clip.m_bmClip->GetSidecarFileAttached(&sidecar)) != S_OK) {
                result = QvResult("BM GetSidecarFileAttached error : " + getHRESULTMessage(sidecarResult));
            } else {
                record.hasSidecar = sidecar;
                record.isImmersiveClip = clip.m_isImmersive;
                result = initClipSourceSettingsInitDataSharedPrefs(clip, codec, cameraType ? cameraType : "");
                if (result.error) QV_LOG(qvLogLevels::ERR, "Error raised in initClipSourceSettingsInitDataSharedPrefs");
            }
        }
    } catch (const std::exception& error) {
        result = QvResult(std::string("Exception raised in initClipSourceSettingsInitData : ") + error.what());
    } catch (...) {
        result = QvResult("Unknown Error raised in initClipSourceSettingsInitData");
    }
    if (result.error) clip.m_sourceSettingsInitData.reset();
    clip.m_bmClipMutex.unlock();
    return result;
}

// ---- Frame-level settings ----

namespace {

constexpr std::uint32_t kIsoCapacity = tqSettingsInitData::kIsoCapacity;

bool readU32(const Variant& value, std::uint32_t& out) {
    if (value.vt != VT_UI4) return false;
    out = value.uintVal;
    return true;
}
bool readI16(const Variant& value, std::int16_t& out) {
    if (value.vt != VT_I2) return false;
    out = value.iVal;
    return true;
}

#define FRAME_LOG(level, message) QV_LOG_AS((level), __FILE__, "getFrameInfosFromBM", (message))

QvResult readFrameSettings(IBlackmagicRawFrameProcessingAttributes& attributes, tqSettingsInitData& record) {
    bool readOnly = false;
    std::uint32_t count = 0;
    if (attributes.GetISOList(nullptr, &count, &readOnly) != S_OK) return QvResult("BM Query ISO List length error");
    record.isoCount = count;
    if (count > kIsoCapacity) {
        FRAME_LOG(qvLogLevels::ERR,
                  "ISO list length is superior to the max length allowed. Length : " + std::to_string(count));
        return QvResult("BM ISO List Size error");
    }
    std::uint32_t isos[kIsoCapacity] = {};
    std::uint32_t filled = count;
    if (attributes.GetISOList(isos, &filled, &readOnly) != S_OK || filled != count)
        return QvResult("BM Query ISO List error");
    record.isoIsReadOnly = readOnly;
    for (std::uint32_t i = 0; i < count; ++i)
        record.isoList[i] = isos[i];
    {
        ScopedVariant iso;
        if (attributes.GetFrameAttribute(brawFourCC("fiso"), &iso.value) != S_OK || !readU32(iso.value, record.iso))
            return QvResult("Impossible to get ISO from BM");
    }
    {
        ScopedVariant minimum, maximum;
        bool rangeReadOnly = false;
        std::uint32_t low = 0, high = 0;
        if (attributes.GetFrameAttributeRange(brawFourCC("wbkv"), &minimum.value, &maximum.value, &rangeReadOnly) !=
                S_OK ||
            !readU32(minimum.value, low) || !readU32(maximum.value, high))
            return QvResult("Impossible to get ColorTemp Range from BM");
        record.colorTempMin = low;
        record.colorTempMax = high;
        if (low != 2000 || high != 50000)
            return QvResult("BM ColorTemp Range different than usual : [" + std::to_string(low) + " - " +
                            std::to_string(high));
        record.colorTempIsReadOnly = rangeReadOnly;
    }
    {
        ScopedVariant temperature;
        if (attributes.GetFrameAttribute(brawFourCC("wbkv"), &temperature.value) != S_OK ||
            !readU32(temperature.value, record.colorTemp))
            return QvResult("Impossible to get ColorTemp from BM");
    }
    {
        ScopedVariant minimum, maximum;
        bool rangeReadOnly = false;
        std::int16_t low = 0, high = 0;
        if (attributes.GetFrameAttributeRange(brawFourCC("wbtn"), &minimum.value, &maximum.value, &rangeReadOnly) !=
                S_OK ||
            !readI16(minimum.value, low) || !readI16(maximum.value, high))
            return QvResult("Impossible to get Tint Range from BM");
        record.tintMin = low;
        record.tintMax = high;
        if (low != -150 || high != 150)
            return QvResult("BM Tint Range different than usual : [" + std::to_string(low) + " - " +
                            std::to_string(high));
        record.tintIsReadOnly = rangeReadOnly;
    }
    {
        ScopedVariant tint;
        if (attributes.GetFrameAttribute(brawFourCC("wbtn"), &tint.value) != S_OK || !readI16(tint.value, record.tint))
            return QvResult("Impossible to get Tint from BM");
    }
    {
        ScopedVariant minimum, maximum;
        bool rangeReadOnly = false;
        float low = 0, high = 0;
        if (attributes.GetFrameAttributeRange(brawFourCC("expo"), &minimum.value, &maximum.value, &rangeReadOnly) !=
                S_OK ||
            !readFloat(minimum.value, low) || !readFloat(maximum.value, high))
            return QvResult("Impossible to get Exposure Range from BM");
        record.exposureMin = low;
        record.exposureMax = high;
        if (low != -5.0f || high != 5.0f)
            return QvResult("BM Exposure Range different than usual : [" + floatText(low) + " - " + floatText(high));
        if (rangeReadOnly) {
            const std::string text = std::string("Exposure") + kReadOnlySuffix;
            FRAME_LOG(qvLogLevels::ERR, text);
            return QvResult(text);
        }
    }
    {
        ScopedVariant exposure;
        if (attributes.GetFrameAttribute(brawFourCC("expo"), &exposure.value) != S_OK ||
            !readFloat(exposure.value, record.exposure))
            return QvResult("Impossible to get Exposure from BM");
    }
    return QvResult();
}

}  // namespace

QvResult getFrameInfosFromBM(IBlackmagicRawFrame* frame, std::shared_ptr<tqSettingsInitData> data) {
    if (!frame || !data) return QvResult("Querying interface IID_IBlackmagicRawClipProcessingAttributes failed !");
    void* object = nullptr;
    if (frame->QueryInterface(IID_IBlackmagicRawFrameProcessingAttributes, &object) != S_OK || !object) {
        if (object) static_cast<IBlackmagicRawFrameProcessingAttributes*>(object)->Release();
        return QvResult("Querying interface IID_IBlackmagicRawClipProcessingAttributes failed !");
    }
    auto* attributes = static_cast<IBlackmagicRawFrameProcessingAttributes*>(object);
    QvResult result;
    try {
        result = readFrameSettings(*attributes, *data);
    } catch (const std::exception& error) {
        result = QvResult(std::string("Exception raised : ") + error.what());
    } catch (...) {
        result = QvResult("Unknown exception raised");
    }
    attributes->Release();
    return result;
}
