#include "braw/AttributesSetter.h"

#include <string>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

namespace {

// The calls the two attribute interfaces share, by family.
HRESULT setOne(IBlackmagicRawFrameProcessingAttributes* attributes, std::uint32_t attribute, Variant* value) {
    return attributes->SetFrameAttribute(attribute, value);
}
HRESULT setOne(IBlackmagicRawClipProcessingAttributes* attributes, std::uint32_t attribute, Variant* value) {
    return attributes->SetClipAttribute(attribute, value);
}
HRESULT rangeOf(IBlackmagicRawFrameProcessingAttributes* attributes, std::uint32_t attribute, Variant* minimum,
                Variant* maximum, bool* readOnly) {
    return attributes->GetFrameAttributeRange(attribute, minimum, maximum, readOnly);
}
HRESULT rangeOf(IBlackmagicRawClipProcessingAttributes* attributes, std::uint32_t attribute, Variant* minimum,
                Variant* maximum, bool* readOnly) {
    return attributes->GetClipAttributeRange(attribute, minimum, maximum, readOnly);
}
HRESULT listOf(IBlackmagicRawFrameProcessingAttributes* attributes, std::uint32_t attribute, std::uint32_t* count,
               bool* readOnly) {
    return attributes->GetFrameAttributeList(attribute, nullptr, count, readOnly);
}
HRESULT listOf(IBlackmagicRawClipProcessingAttributes* attributes, std::uint32_t attribute, std::uint32_t* count,
               bool* readOnly) {
    return attributes->GetClipAttributeList(attribute, nullptr, count, readOnly);
}

Variant variantOf(std::uint32_t value) {
    Variant variant{};
    variant.vt = VT_UI4;
    variant.uintVal = value;
    return variant;
}
Variant variantOf(std::int16_t value) {
    Variant variant{};
    variant.vt = VT_I2;
    variant.iVal = value;
    return variant;
}
Variant variantOf(float value) {
    Variant variant{};
    variant.vt = VT_R4;
    variant.fltVal = value;
    return variant;
}

}  // namespace

template <BrawProcessingAttributes Attributes>
HRESULT checkAttributeReadOnly(Attributes* attributes, std::uint32_t attribute, const char* name, bool& readOnly) {
    readOnly = false;
    if (!attributes) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "checkAttributeReadOnly",
                  "Clip and Frame Processing Attribute are nullptr !!");
        return 0;
    }
    bool answer = false;
    HRESULT result = 0;
    std::uint32_t count = 0;
    if (attribute == brawFourCC("fiso")) {
        result = attributes->GetISOList(nullptr, &count, &answer);
    } else {
        Variant minimum;
        Variant maximum;
        brawVariantInit(&minimum);
        brawVariantInit(&maximum);
        result = rangeOf(attributes, attribute, &minimum, &maximum, &answer);
        brawVariantClear(&minimum);
        brawVariantClear(&maximum);
        if (result != 0) result = listOf(attributes, attribute, &count, &answer);
    }
    readOnly = answer;
    if (result != 0)
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "checkAttributeReadOnly",
                  std::string("Call to GetClipAttributeRange for ") + name +
                      " - IsReadOnly impossible to get : " + getHRESULTMessage(result));
    return result;
}

template <BrawAttributeValue Value, BrawProcessingAttributes Attributes>
void setAttribute(Value value, std::uint32_t attribute, const char* name, Attributes* attributes, QvResult& result) {
    Variant variant = variantOf(value);
    if (!attributes) {
        result =
            QvResult(std::string("Impossible to set Attribute for ") + name + " !! Both processingAttr are nullptr");
        return;
    }
    const HRESULT set = setOne(attributes, attribute, &variant);
    if (set == 0) return;
    bool readOnly = false;
    if (checkAttributeReadOnly(attributes, attribute, name, readOnly) == 0 && readOnly) {
        QV_LOG_AS(qvLogLevels::INFO, __FILE__, "setAttribute",
                  std::string("Setting ") + name + " Attribute failed but normal : parameter is ReadOnly");
        return;
    }
    result = QvResult(std::string("Setting ") + name + " Attribute failed : " + getHRESULTMessage(set));
}

template void setAttribute(std::uint32_t, std::uint32_t, const char*, IBlackmagicRawFrameProcessingAttributes*,
                           QvResult&);
template void setAttribute(std::int16_t, std::uint32_t, const char*, IBlackmagicRawFrameProcessingAttributes*,
                           QvResult&);
template void setAttribute(float, std::uint32_t, const char*, IBlackmagicRawFrameProcessingAttributes*, QvResult&);
template void setAttribute(std::uint32_t, std::uint32_t, const char*, IBlackmagicRawClipProcessingAttributes*,
                           QvResult&);
template void setAttribute(std::int16_t, std::uint32_t, const char*, IBlackmagicRawClipProcessingAttributes*,
                           QvResult&);
template void setAttribute(float, std::uint32_t, const char*, IBlackmagicRawClipProcessingAttributes*, QvResult&);
template HRESULT checkAttributeReadOnly(IBlackmagicRawFrameProcessingAttributes*, std::uint32_t, const char*, bool&);
template HRESULT checkAttributeReadOnly(IBlackmagicRawClipProcessingAttributes*, std::uint32_t, const char*, bool&);
