/*
 * Reads a Blackmagic RAW clip's settings through the SDK into a tqSettingsInitData record, in two
 * passes. The clip-level pass holds the clip's mutex: readClipFacts takes the camera type, the
 * timecode of frame 0 and the sidecar and immersive flags, then clones the clip processing
 * attributes and runs the kSharedPrefsSteps table through one AttributeReader. The reader turns
 * SDK variants into typed values only when their type tag matches. The frame-level pass,
 * getFrameInfosFromBM, queries a frame's processing attributes and runs kFrameSettingsSteps in the
 * same way. In both passes steps run in table order, the first failing QvResult stops the rest and
 * exceptions become failure results.
 */
#include "braw/SourceSettingsInitialization.h"

#include <exception>
#include <string>
#include <vector>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Clip.h"
#include "braw/SettingsInitData.h"
#include "braw/logText.h"
#include "braw/qvTimedLock.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

// The reading steps log under the name of the step that runs them.
#define LOG_READ(level, message) QV_LOG_AS((level), __FILE__, "operator ()", (message))

namespace {

// More entries than any clip offers; a larger count is refused before an array is made.
constexpr std::uint32_t kMaxListCount = 4096;
// Appended to a label in every read-only failure; the text is both logged and returned.
const char* const kReadOnlySuffix =
    " is Read Only for this clip - We didn't know it could happen and that would need to be handled !";

// What read returns, or the failure an exception makes of it: exceptionText followed by the
// exception's text, or unknownText for one that is no std::exception.
template <typename Read>
QvResult failureOnException(Read read, const char* exceptionText, const char* unknownText) {
    // A failure result from read passes through unchanged; only a thrown exception is replaced.
    try {
        return read();
    } catch (const std::exception& error) {
        // Starting from std::string lets the C string prefix be concatenated with the exception's
        // text.
        return QvResult(exceptionText + std::string(error.what()));
    } catch (...) {
        return QvResult(unknownText);
    }
}

// A variant emptied before use and released through the library afterwards.
struct ScopedVariant {
    Variant value;
    // The SDK is handed an initialised, empty variant to fill.
    ScopedVariant() { brawVariantInit(&value); }
    // Runs on every exit path, including early returns after a failed SDK call, so string payloads
    // are released through the library.
    ~ScopedVariant() { brawVariantClear(&value); }
    // Copies are refused because two copies would clear the same payload twice.
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// Payloads are read only under the type tag the SDK documents for them.
bool readPayload(const Variant& value, std::uint16_t& out) {
    // Any other type, including an empty variant the SDK left untouched, is a failure and not a
    // conversion; out is written only on a match.
    if (value.vt != VT_UI2) return false;
    out = value.uiVal;
    return true;
}
bool readPayload(const Variant& value, std::uint32_t& out) {
    if (value.vt != VT_UI4) return false;
    out = value.uintVal;
    return true;
}
bool readPayload(const Variant& value, std::int16_t& out) {
    if (value.vt != VT_I2) return false;
    out = value.iVal;
    return true;
}
bool readPayload(const Variant& value, float& out) {
    if (value.vt != VT_R4) return false;
    out = value.fltVal;
    return true;
}
bool readPayload(const Variant& value, std::string& out) {
    if (value.vt != VT_BSTR) return false;
    // A null string payload reads as an empty string.
    out = value.bstrVal ? value.bstrVal : "";
    return true;
}

// How a list that is too long shows its entries: colour science versions by number, the other
// lists by index and name.
std::string listEntryLine(std::size_t, std::uint16_t version) { return "    - Version " + std::to_string(version); }
// index is the entry's position in the SDK list; names are escaped before they go to the log.
std::string listEntryLine(std::size_t index, const std::string& name) {
    return "    - " + std::to_string(index) + " : " + escapedForLog(name);
}

// The messages one readList call uses, one set per list attribute: readOnlyName is put before
// kReadOnlySuffix, tooLong is followed by the count and logged, and sizeError is the returned
// failure for both size limits.
struct ListTexts {
    const char* lengthError;
    const char* readOnlyName;
    const char* listError;
    const char* tooLong;
    const char* title;
    const char* sizeError;
};

constexpr ListTexts kColorScienceTexts = {"BM Query Color Science List length error",
                                          "Color Science",
                                          "BM Query Color Science List error",
                                          "Color Version list length is superior to the max length allowed. Length : ",
                                          "Color Science List :",
                                          "BM Color Science List Size error"};
constexpr ListTexts kGamutTexts = {"BM Query Gamut List Length error",
                                   "Gamut",
                                   "BM Query Gamut List error",
                                   "Gamut list length is superior to the max length allowed. Length : ",
                                   "Gamut List :",
                                   "BM Gamut List Size error"};
constexpr ListTexts kGammaTexts = {"BM Query Gamma List length error",
                                   "Gamma",
                                   "BM Query Gamma List error",
                                   "Gamma list length is superior to the max length allowed. Length : ",
                                   "Gamma List :",
                                   "BM Gamma List Size error"};

// Wraps a clip's processing attributes without owning them; the caller releases them after all
// steps. Every method turns SDK status codes and variant types into a QvResult whose text names
// the attribute.
class AttributeReader {
public:
    AttributeReader(IBlackmagicRawClipProcessingAttributes* attributes) : m_attributes(attributes) {}

    // The list of attribute, at most capacity entries; count gets the SDK's count.
    template <typename T>
    QvResult readList(std::uint32_t attribute, std::uint32_t capacity, const ListTexts& texts, std::uint32_t& count,
                      std::vector<T>& entries) {
        bool readOnly = false;
        // Reset so the count the caller stores is 0 when the first SDK call fails without writing
        // it.
        count = 0;
        // The first call passes no array and asks only for the entry count and the read-only flag.
        if (m_attributes->GetClipAttributeList(attribute, nullptr, &count, &readOnly) != S_OK)
            return QvResult(texts.lengthError);
        // A read-only list ends the read-out, so no entries are read.
        if (readOnly) {
            const std::string text = std::string(texts.readOnlyName) + kReadOnlySuffix;
            LOG_READ(qvLogLevels::ERR, text);
            return QvResult(text);
        }
        // Checked before the vector of variants is made, so a very large SDK count never drives
        // the allocation; this limit fails without listing the entries.
        if (count > kMaxListCount) {
            LOG_READ(qvLogLevels::ERR, texts.tooLong + std::to_string(count));
            return QvResult(texts.sizeError);
        }
        // Each variant is initialised before the SDK fills it and all are cleared below, whether
        // the entries were typed or not.
        std::vector<Variant> values(count);
        for (Variant& value : values)
            brawVariantInit(&value);
        // filled is in and out: the room given and the count written; a count that changed between
        // the two calls fails the list.
        std::uint32_t filled = count;
        bool typed =
            m_attributes->GetClipAttributeList(attribute, values.data(), &filled, &readOnly) == S_OK && filled == count;
        // Stops at the first entry of the wrong type; entries are appended after any the vector
        // already held, so callers pass an empty one to index from 0.
        for (std::uint32_t i = 0; typed && i < count; ++i)
            typed = readPayload(values[i], entries.emplace_back());
        for (Variant& value : values)
            brawVariantClear(&value);
        if (!typed) return QvResult(texts.listError);
        // Unlike the kMaxListCount check, this one runs after reading so the whole list can be
        // logged: with a capacity of 8 and a count of 10, ten entry lines are logged and sizeError
        // is returned, while count still holds 10.
        if (count > capacity) {
            LOG_READ(qvLogLevels::ERR, texts.tooLong + std::to_string(count));
            LOG_READ(qvLogLevels::INFO, texts.title);
            for (std::uint32_t i = 0; i < count; ++i)
                LOG_READ(qvLogLevels::INFO, listEntryLine(i, entries[i]));
            return QvResult(texts.sizeError);
        }
        return QvResult();
    }

    // The attribute's current value; failure is the text when the SDK gives none of type T.
    template <typename T>
    QvResult readValue(std::uint32_t attribute, const std::string& failure, T& out) {
        ScopedVariant value;
        // A failed SDK call and a payload of the wrong type give the same failure text.
        if (m_attributes->GetClipAttribute(attribute, &value.value) != S_OK || !readPayload(value.value, out))
            return QvResult(failure);
        return QvResult();
    }

    // Only the status counts; the value is dropped, and one of any type gives true.
    bool hasValue(std::uint32_t attribute) {
        ScopedVariant value;
        return m_attributes->GetClipAttribute(attribute, &value.value) == S_OK;
    }

    // A flag with its read-only answer in readOnly (kept even when the read fails).
    QvResult switchRead(std::uint32_t attribute, const std::string& label, bool& flag, bool& readOnly) {
        // The range is asked for only for its read-only answer; the bounds are dropped when this
        // scope ends, before the value is read.
        readOnly = false;
        {
            ScopedVariant minimum;
            ScopedVariant maximum;
            if (m_attributes->GetClipAttributeRange(attribute, &minimum.value, &maximum.value, &readOnly) != S_OK)
                return QvResult("Impossible to get " + label + " Range from BM");
        }
        // Read as a 16-bit unsigned value; any non-zero value sets the flag, and flag is left as
        // it was when the read fails.
        std::uint16_t value = 0;
        const QvResult read = readValue(attribute, "Impossible to get " + label + " from BM", value);
        if (!read.error) flag = value != 0;
        return read;
    }

    // minimum and maximum are written by readPayload before they are compared, so they hold the
    // SDK's bounds even when the range is not the expected one.
    QvResult rangedRead(std::uint32_t attribute, const std::string& label, float expectedMinimum, float expectedMaximum,
                        float& minimum, float& maximum, float& value) {
        bool readOnly = false;
        {
            ScopedVariant low;
            ScopedVariant high;
            if (m_attributes->GetClipAttributeRange(attribute, &low.value, &high.value, &readOnly) != S_OK ||
                !readPayload(low.value, minimum) || !readPayload(high.value, maximum))
                return QvResult("Impossible to get " + label + " Range from BM");
        }
        // An exact float comparison: a contrast range of [0.002 - 2.0] instead of [0.002 - 1.998]
        // fails, and a NaN bound fails too.
        if (!(minimum == expectedMinimum) || !(maximum == expectedMaximum))
            return QvResult("BM " + label + " Range different than usual : [" + floatText(minimum) + " - " +
                            floatText(maximum));
        // Checked after the range, so an unusual range is reported before a read-only attribute.
        if (readOnly) {
            const std::string text = label + kReadOnlySuffix;
            LOG_READ(qvLogLevels::ERR, text);
            return QvResult(text);
        }
        ScopedVariant current;
        if (m_attributes->GetClipAttribute(attribute, &current.value) != S_OK || !readPayload(current.value, value))
            return QvResult("Impossible to get " + label + " from BM");
        return QvResult();
    }

private:
    // Not owned; it must stay valid for as long as the reader is used.
    IBlackmagicRawClipProcessingAttributes* m_attributes;
};

// One tone attribute: its label for messages, its four-character code, the tqGammaControls member
// it fills in the minimum, maximum and current controls, and the range every clip is expected to
// report.
struct ToneRange {
    const char* label;
    const char* code;
    float tqGammaControls::*field;
    float minimum;
    float maximum;
};

// Read in this order by readToneValues; the first failing entry stops the rest.
const ToneRange kToneRanges[] = {
    {"Constrast", "tcon", &tqGammaControls::contrast, 0.002f, 1.998f},
    {"Saturation", "tsat", &tqGammaControls::saturation, 0.0f, 4.0f},
    {"Midpoint", "tmid", &tqGammaControls::midpoint, 0.0f, 1.0f},
    {"Highlights", "thih", &tqGammaControls::highlight, 0.0f, 1.998f},
    {"Shadows", "tsha", &tqGammaControls::shadow, 0.002f, 2.0f},
    {"WhiteLevel", "twit", &tqGammaControls::whiteLvl, 0.0f, 2.0f},
    {"BlackLevel", "tblk", &tqGammaControls::blackLvl, -1.0f, 1.0f},
};

// Packs the first four characters big-endian, the first in the top byte, so "abcd" gives
// 0x61626364; text must have at least four characters.
std::uint32_t code(const char* text) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// The attributes being read, the record they fill and what the tone curves need besides.
struct SharedPrefsReadOut {
    AttributeReader reader;
    // A reference: every step writes into the caller's record, and later steps read what earlier
    // ones stored.
    tqSettingsInitData& record;
    // Used only to reach the tone curve interface.
    IBlackmagicRaw* codec;
    // Passed to GetToneCurve; never null here, since a null camera type is replaced by an empty
    // string.
    const char* cameraType;
};

QvResult readColorScience(SharedPrefsReadOut& readOut) {
    tqSettingsInitData& record = readOut.record;
    std::vector<std::uint16_t> versions;
    // The list and the current value come from the same attribute.
    QvResult result = readOut.reader.readList(brawFourCC("csgn"), tqSettingsInitData::kColorScienceCapacity,
                                              kColorScienceTexts, record.colorScienceVersionCount, versions);
    if (result.error) return result;
    // Copying by index cannot overrun: readList has already refused a count above
    // kColorScienceCapacity.
    for (std::size_t i = 0; i < versions.size(); ++i)
        record.colorScienceVersions[i] = versions[i];
    return readOut.reader.readValue(brawFourCC("csgn"), "Impossible to get ColorScienceGen from BM",
                                    record.colorScience);
}

QvResult readGamut(SharedPrefsReadOut& readOut) {
    tqSettingsInitData& record = readOut.record;
    std::vector<std::string> names;
    QvResult result = readOut.reader.readList(brawFourCC("gamt"), tqSettingsInitData::kGamutCapacity, kGamutTexts,
                                              record.gamutCount, names);
    if (result.error) return result;
    // setFixedText cuts each name to whole characters that fit its fixed array.
    for (std::size_t i = 0; i < names.size(); ++i)
        setFixedText(record.gamutList[i], names[i]);
    std::string gamut;
    result = readOut.reader.readValue(brawFourCC("gamt"), "Impossible to get Gamut from BM", gamut);
    if (result.error) return result;
    setFixedText(record.gamut, gamut);
    std::uint16_t compression = 0;
    result = readOut.reader.readValue(brawFourCC("gace"), "Impossible to get Gamut Compression Enabled from BM",
                                      compression);
    // The flag is changed only when the compression value was read; its failure is still returned.
    if (!result.error) record.gamutCompressionEnabled = compression != 0;
    return result;
}

// The default tone curve of every gamma for every colour science version; a curve the SDK does
// not give leaves its preset not valid.
QvResult readDefaultToneCurves(SharedPrefsReadOut& readOut, const std::vector<std::string>& gammas) {
    tqSettingsInitData& record = readOut.record;
    void* object = nullptr;
    // The interface comes from the codec, not the clip; the call's status is not checked, so only
    // a null pointer counts as failure.
    readOut.codec->QueryInterface(IID_IBlackmagicRawToneCurve, &object);
    auto* toneCurve = static_cast<IBlackmagicRawToneCurve*>(object);
    if (!toneCurve) return QvResult("BM Query Tone Curve error");
    // readColorScience succeeded before this runs, so the count is already within capacity and the
    // min changes nothing then.
    const std::uint32_t versions = std::min(record.colorScienceVersionCount, tqSettingsInitData::kColorScienceCapacity);
    for (std::size_t g = 0; g < gammas.size(); ++g) {
        setFixedText(record.gammaList[g], gammas[g]);
        for (std::uint32_t v = 0; v < versions; ++v) {
            // Indexed by colour science version first and gamma second, the nesting the JSON
            // output keeps.
            tqGammaControlsPreset& preset = record.gammaControlsPerPreset[v][g];
            tqGammaControls& c = preset.controls;
            std::uint16_t videoBlackLevel = 0;
            // The controls are written straight into the preset; a curve the SDK refuses marks the
            // preset not valid, and toJSON then leaves it out.
            preset.valid =
                toneCurve->GetToneCurve(readOut.cameraType, gammas[g].c_str(), record.colorScienceVersions[v],
                                        &c.contrast, &c.saturation, &c.midpoint, &c.highlight, &c.shadow, &c.blackLvl,
                                        &c.whiteLvl, &videoBlackLevel) == S_OK;
            // Set whether or not the curve was found; a refused curve leaves videoBlackLevel at 0,
            // so false.
            c.useVideoBlackLvl = videoBlackLevel != 0;
        }
    }
    // Released only on this path; the early return above has nothing to release.
    toneCurve->Release();
    return QvResult();
}

QvResult readGamma(SharedPrefsReadOut& readOut) {
    tqSettingsInitData& record = readOut.record;
    std::vector<std::string> gammas;
    QvResult result = readOut.reader.readList(brawFourCC("gama"), tqSettingsInitData::kGammaCapacity, kGammaTexts,
                                              record.gammaCount, gammas);
    // Tone curves are read only once the gamma list succeeded, and either failure ends the step
    // before the current gamma is read; the gamma names are stored by readDefaultToneCurves.
    if (!result.error) result = readDefaultToneCurves(readOut, gammas);
    if (result.error) return result;
    std::string gamma;
    result = readOut.reader.readValue(brawFourCC("gama"), "Impossible to get Gamma from BM", gamma);
    if (!result.error) setFixedText(record.gamma, gamma);
    return result;
}

// The read-only answer is kept in the record and is not an error.
QvResult readHighlightRecovery(SharedPrefsReadOut& readOut) {
    return readOut.reader.switchRead(brawFourCC("hlry"), "Highlight Recovery", readOut.record.highlightRecovery,
                                     readOut.record.highlightRecoveryIsReadOnly);
}

QvResult readToneValues(SharedPrefsReadOut& readOut) {
    tqSettingsInitData& record = readOut.record;
    for (const ToneRange& range : kToneRanges) {
        // The member pointer picks the same field in the minimum, maximum and current controls:
        // the Saturation entry fills saturation in all three and expects [0 - 4].
        const QvResult result = readOut.reader.rangedRead(
            code(range.code), range.label, range.minimum, range.maximum, record.gammaControlsMin.*range.field,
            record.gammaControlsMax.*range.field, record.toneValues.*range.field);
        if (result.error) return result;
    }
    return QvResult();
}

// Unlike highlight recovery, a read-only video black level is an error.
QvResult readVideoBlackLevel(SharedPrefsReadOut& readOut) {
    // switchRead keeps its read-only answer even when it fails, so read-only is checked first and
    // its failure replaces the read's own result.
    bool readOnly = false;
    const QvResult result = readOut.reader.switchRead(brawFourCC("tvbl"), "Video BlackLvl",
                                                      readOut.record.toneValues.useVideoBlackLvl, readOnly);
    if (readOnly) {
        const std::string failure = std::string("Video BlackLvl") + kReadOnlySuffix;
        // Logged under the public entry's name rather than the one LOG_READ uses.
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "initClipSourceSettingsInitDataSharedPrefs", failure);
        return QvResult(failure);
    }
    return result;
}

QvResult readLut(SharedPrefsReadOut& readOut) {
    std::string mode;
    // On failure neither the LUT text nor the availability flags are touched.
    const QvResult result = readOut.reader.readValue(brawFourCC("lutm"), "Impossible to get LUT Mode from BM", mode);
    if (result.error) return result;
    setFixedText(readOut.record.lut, mode);
    // Availability is only whether the SDK gives a value; a missing one is not an error.
    readOut.record.embeddedLutAvailable = readOut.reader.hasValue(brawFourCC("emln"));
    readOut.record.sidecarLutAvailable = readOut.reader.hasValue(brawFourCC("scln"));
    return QvResult();
}

// The clip-level attributes in the order the SDK is asked; the first failure ends the read-out.
constexpr QvResult (*kSharedPrefsSteps[])(SharedPrefsReadOut&) = {
    readColorScience, readGamut, readGamma, readHighlightRecovery, readToneValues, readVideoBlackLevel, readLut,
};

// One read-out is shared by all steps, so each sees the record as earlier steps left it: readGamma
// relies on the colour science versions stored by readColorScience.
QvResult readSharedPrefs(tqSettingsInitData& record, IBlackmagicRawClipProcessingAttributes* attributes,
                         IBlackmagicRaw* codec, const char* cameraType) {
    SharedPrefsReadOut readOut{AttributeReader(attributes), record, codec, cameraType};
    for (const auto step : kSharedPrefsSteps) {
        const QvResult result = step(readOut);
        if (result.error) return result;
    }
    return QvResult();
}

}  // namespace

// Works on a clone of the clip's processing attributes; the clone is released after the steps,
// also when they throw, since failureOnException returns instead of passing the exception on.
QvResult initClipSourceSettingsInitDataSharedPrefs(qvBRAW_Clip& clip, IBlackmagicRaw* codec, const char* cameraType) {
    IBlackmagicRawClipProcessingAttributes* attributes = nullptr;
    // With no open clip, attributes stays null and the result is the same error as a failed clone.
    if (clip.m_bmClip) clip.m_bmClip->CloneClipProcessingAttributes(&attributes);
    if (!attributes) return QvResult("BM Query Clip Processing Attributes error");
    const QvResult result = failureOnException(
        [&] { return readSharedPrefs(*clip.m_sourceSettingsInitData, attributes, codec, cameraType); },
        "Exception raised : ", "Unknown Error raised");
    attributes->Release();
    return result;
}

namespace {

// Camera type, first timecode, sidecar and immersive facts of the clip, then its attributes; the
// clip's lock is held.
QvResult readClipFacts(qvBRAW_Clip& clip, IBlackmagicRaw* codec) {
    if (!clip.m_bmClip) return QvResult("initClipSSInitData - Clip is not opened");
    tqSettingsInitData& record = *clip.m_sourceSettingsInitData;
    const char* cameraType = nullptr;
    if (clip.m_bmClip->GetCameraType(&cameraType) != S_OK) return QvResult("BM Get Camera Name error");
    const char* timecode = nullptr;
    // Only the timecode of frame 0 is read; a null text is stored as empty.
    if (clip.m_bmClip->GetTimecodeForFrame(0, &timecode) != S_OK) return QvResult("BM Get Timecode error");
    setFixedText(record.timecode, timecode ? timecode : "");
    record.timecodeFrames = clip.getTimecodeFrames(record.timecodeIsDropFrame);
    bool sidecar = false;
    // The HRESULT's message is added to the failure text.
    if (const HRESULT attached = clip.m_bmClip->GetSidecarFileAttached(&sidecar); attached != S_OK)
        return QvResult("BM GetSidecarFileAttached error : " + getHRESULTMessage(attached));
    record.hasSidecar = sidecar;
    record.isImmersiveClip = clip.m_isImmersive;
    // A null camera type is passed as an empty string, so GetToneCurve always gets text.
    const QvResult result = initClipSourceSettingsInitDataSharedPrefs(clip, codec, cameraType ? cameraType : "");
    // The failure is logged here and returned unchanged.
    if (result.error)
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "initClipSourceSettingsInitData",
                  "Error raised in initClipSourceSettingsInitDataSharedPrefs");
    return result;
}

}  // namespace

// The checks run before the lock is taken; any failure under the lock, exception included, drops
// the clip's record, so after a failed call the clip has no record.
QvResult initClipSourceSettingsInitData(qvBRAW_Clip& clip, IBlackmagicRaw* codec) {
    if (!codec) return QvResult("initClipSSInitData - in_codec is nullptr");
    if (!clip.m_sourceSettingsInitData)
        return QvResult("initClipSSInitData - m_sourceSettingsInitData should have already been allocated");
    QV_TIMED_LOCK(clip.m_bmClipMutex, "io_clip.m_bmClipMutex");
    const QvResult result = failureOnException([&] { return readClipFacts(clip, codec); },
                                               "Exception raised in initClipSourceSettingsInitData : ",
                                               "Unknown Error raised in initClipSourceSettingsInitData");
    // The record is reset before the unlock, so it is dropped while the lock is still held.
    if (result.error) clip.m_sourceSettingsInitData.reset();
    clip.m_bmClipMutex.unlock();
    return result;
}

// ---- Frame-level settings ----

namespace {

constexpr std::uint32_t kIsoCapacity = tqSettingsInitData::kIsoCapacity;

// Lets readFrameRange format its bounds for each of its payload types; floats go through
// floatText.
std::string numberText(std::uint32_t value) { return std::to_string(value); }
std::string numberText(std::int16_t value) { return std::to_string(value); }
std::string numberText(float value) { return floatText(value); }

#define FRAME_LOG(level, message) QV_LOG_AS((level), __FILE__, "getFrameInfosFromBM", (message))

// Asks for the count first, then the list, the same two-call pattern readList uses for clip
// attributes.
QvResult readIsoList(IBlackmagicRawFrameProcessingAttributes& attributes, tqSettingsInitData& record) {
    bool readOnly = false;
    std::uint32_t count = 0;
    if (attributes.GetISOList(nullptr, &count, &readOnly) != S_OK) return QvResult("BM Query ISO List length error");
    // Stored before the capacity check, so a count that is too large stays in the record; toJSON
    // then cuts it to the array, as the tests show.
    record.isoCount = count;
    if (count > kIsoCapacity) {
        FRAME_LOG(qvLogLevels::ERR,
                  "ISO list length is superior to the max length allowed. Length : " + std::to_string(count));
        return QvResult("BM ISO List Size error");
    }
    // A fixed local buffer; the capacity check above keeps the SDK from being asked for more than
    // it holds.
    std::uint32_t isos[kIsoCapacity] = {};
    std::uint32_t filled = count;
    // filled != count catches a list whose length changed between the two calls.
    if (attributes.GetISOList(isos, &filled, &readOnly) != S_OK || filled != count)
        return QvResult("BM Query ISO List error");
    // The read-only answer of the second call is stored; it is not an error for the ISO list.
    record.isoIsReadOnly = readOnly;
    for (std::uint32_t i = 0; i < count; ++i)
        record.isoList[i] = isos[i];
    return QvResult();
}

template <typename T>
QvResult readFrameValue(IBlackmagicRawFrameProcessingAttributes& attributes, std::uint32_t attribute,
                        const std::string& label, T& out) {
    ScopedVariant value;
    // A wrong payload type fails like a failed call; out is left as it was.
    if (attributes.GetFrameAttribute(attribute, &value.value) != S_OK || !readPayload(value.value, out))
        return QvResult("Impossible to get " + label + " from BM");
    return QvResult();
}

// The attribute's range, stored in low and high before it is compared with the one every clip
// has; readOnly gets the range's answer.
template <typename T>
QvResult readFrameRange(IBlackmagicRawFrameProcessingAttributes& attributes, std::uint32_t attribute,
                        const std::string& label, T expectedLow, T expectedHigh, T& low, T& high, bool& readOnly) {
    ScopedVariant minimum, maximum;
    // Read into locals first, so low and high change only when both bounds were read with the
    // right type.
    T readLow{}, readHigh{};
    readOnly = false;
    if (attributes.GetFrameAttributeRange(attribute, &minimum.value, &maximum.value, &readOnly) != S_OK ||
        !readPayload(minimum.value, readLow) || !readPayload(maximum.value, readHigh))
        return QvResult("Impossible to get " + label + " Range from BM");
    low = readLow;
    high = readHigh;
    // An exact comparison: colour temperature passes only with [2000 - 50000]; a bound that
    // differs fails, though the bounds stay stored.
    if (readLow != expectedLow || readHigh != expectedHigh)
        return QvResult("BM " + label + " Range different than usual : [" + numberText(readLow) + " - " +
                        numberText(readHigh));
    return QvResult();
}

QvResult readIso(IBlackmagicRawFrameProcessingAttributes& attributes, tqSettingsInitData& record) {
    return readFrameValue(attributes, brawFourCC("fiso"), "ISO", record.iso);
}

QvResult readColorTemp(IBlackmagicRawFrameProcessingAttributes& attributes, tqSettingsInitData& record) {
    bool readOnly = false;
    // The range is checked first; read-only is stored and the value read only after an expected
    // range.
    const QvResult range = readFrameRange(attributes, brawFourCC("wbkv"), "ColorTemp", std::uint32_t{2000},
                                          std::uint32_t{50000}, record.colorTempMin, record.colorTempMax, readOnly);
    if (range.error) return range;
    record.colorTempIsReadOnly = readOnly;
    return readFrameValue(attributes, brawFourCC("wbkv"), "ColorTemp", record.colorTemp);
}

QvResult readTint(IBlackmagicRawFrameProcessingAttributes& attributes, tqSettingsInitData& record) {
    bool readOnly = false;
    // Tint bounds are signed 16-bit values, expected at [-150 - 150].
    const QvResult range = readFrameRange(attributes, brawFourCC("wbtn"), "Tint", std::int16_t{-150}, std::int16_t{150},
                                          record.tintMin, record.tintMax, readOnly);
    if (range.error) return range;
    record.tintIsReadOnly = readOnly;
    return readFrameValue(attributes, brawFourCC("wbtn"), "Tint", record.tint);
}

// Unlike colour temperature and tint, a read-only exposure is an error.
QvResult readExposure(IBlackmagicRawFrameProcessingAttributes& attributes, tqSettingsInitData& record) {
    bool readOnly = false;
    const QvResult range = readFrameRange(attributes, brawFourCC("expo"), "Exposure", -5.0f, 5.0f, record.exposureMin,
                                          record.exposureMax, readOnly);
    if (range.error) return range;
    // Checked after the range, so an unusual range is reported first.
    if (readOnly) {
        const std::string text = std::string("Exposure") + kReadOnlySuffix;
        FRAME_LOG(qvLogLevels::ERR, text);
        return QvResult(text);
    }
    return readFrameValue(attributes, brawFourCC("expo"), "Exposure", record.exposure);
}

// The frame-level attributes in the order the SDK is asked; the first failure ends the step.
constexpr QvResult (*kFrameSettingsSteps[])(IBlackmagicRawFrameProcessingAttributes&, tqSettingsInitData&) = {
    readIsoList, readIso, readColorTemp, readTint, readExposure,
};

// The steps share only the record; values stored before a failing step stay in it.
QvResult readFrameSettings(IBlackmagicRawFrameProcessingAttributes& attributes, tqSettingsInitData& record) {
    for (const auto step : kFrameSettingsSteps) {
        const QvResult result = step(attributes, record);
        if (result.error) return result;
    }
    return QvResult();
}

}  // namespace

// A null frame or a null record gives the same message as a failed interface query.
QvResult getFrameInfosFromBM(IBlackmagicRawFrame* frame, std::shared_ptr<tqSettingsInitData> data) {
    if (!frame || !data) return QvResult("Querying interface IID_IBlackmagicRawClipProcessingAttributes failed !");
    void* object = nullptr;
    // An object returned with a failed status is released before the failure is returned.
    if (frame->QueryInterface(IID_IBlackmagicRawFrameProcessingAttributes, &object) != S_OK || !object) {
        if (object) static_cast<IBlackmagicRawFrameProcessingAttributes*>(object)->Release();
        return QvResult("Querying interface IID_IBlackmagicRawClipProcessingAttributes failed !");
    }
    auto* attributes = static_cast<IBlackmagicRawFrameProcessingAttributes*>(object);
    // The attributes are released after the steps, also when they throw, since failureOnException
    // turns the exception into a result.
    const QvResult result = failureOnException([&] { return readFrameSettings(*attributes, *data); },
                                               "Exception raised : ", "Unknown exception raised");
    attributes->Release();
    return result;
}
