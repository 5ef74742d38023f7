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

template <typename Attributes>
HRESULT checkReadOnly(Attributes* attributes, std::uint32_t attribute, const char* name, bool& readOnly) {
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

template <typename Attributes>
void setValue(Variant& value, std::uint32_t attribute, const char* name, Attributes* attributes, QvResult& result) {
    if (!attributes) {
        result =
            QvResult(std::string("Impossible to set Attribute for ") + name + " !! Both processingAttr are nullptr");
        return;
    }
    const HRESULT set = setOne(attributes, attribute, &value);
    if (set == 0) return;
    bool readOnly = false;
    if (checkReadOnly(attributes, attribute, name, readOnly) == 0 && readOnly) {
        QV_LOG_AS(qvLogLevels::INFO, __FILE__, "setAttribute",
                  std::string("Setting ") + name + " Attribute failed but normal : parameter is ReadOnly");
        return;
    }
    result = QvResult(std::string("Setting ") + name + " Attribute failed : " + getHRESULTMessage(set));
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

void setAttribute(std::uint32_t value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawFrameProcessingAttributes* attributes, QvResult& result) {
    Variant variant = variantOf(value);
    setValue(variant, attribute, name, attributes, result);
}
void setAttribute(std::int16_t value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawFrameProcessingAttributes* attributes, QvResult& result) {
    Variant variant = variantOf(value);
    setValue(variant, attribute, name, attributes, result);
}
void setAttribute(float value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawFrameProcessingAttributes* attributes, QvResult& result) {
    Variant variant = variantOf(value);
    setValue(variant, attribute, name, attributes, result);
}
void setAttribute(std::uint32_t value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawClipProcessingAttributes* attributes, QvResult& result) {
    Variant variant = variantOf(value);
    setValue(variant, attribute, name, attributes, result);
}
void setAttribute(std::int16_t value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawClipProcessingAttributes* attributes, QvResult& result) {
    Variant variant = variantOf(value);
    setValue(variant, attribute, name, attributes, result);
}
void setAttribute(float value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawClipProcessingAttributes* attributes, QvResult& result) {
    Variant variant = variantOf(value);
    setValue(variant, attribute, name, attributes, result);
}

HRESULT checkAttributeReadOnly(IBlackmagicRawFrameProcessingAttributes* attributes, std::uint32_t attribute,
                               const char* name, bool& readOnly) {
    return checkReadOnly(attributes, attribute, name, readOnly);
}
HRESULT checkAttributeReadOnly(IBlackmagicRawClipProcessingAttributes* attributes, std::uint32_t attribute,
                               const char* name, bool& readOnly) {
    return checkReadOnly(attributes, attribute, name, readOnly);
}
