/*
 * Sets Blackmagic RAW clip or frame processing attributes from a typed value, treating a refused
 * set on a read-only attribute as success. AttributeCalls picks each interface's member functions
 * so one template serves both. setAttribute calls set, and on failure checkAttributeReadOnly asks
 * the range call, then the list call, whether the attribute is read-only. Errors land in the
 * caller's QvResult, which stays untouched on success.
 */
#include "braw/AttributesSetter.h"

#include <string>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

namespace {

// The calls the two attribute interfaces share, one row an interface.
template <typename Attributes>
struct AttributeCalls;
template <>
struct AttributeCalls<IBlackmagicRawFrameProcessingAttributes> {
    static constexpr auto set = &IBlackmagicRawFrameProcessingAttributes::SetFrameAttribute;
    static constexpr auto range = &IBlackmagicRawFrameProcessingAttributes::GetFrameAttributeRange;
    static constexpr auto list = &IBlackmagicRawFrameProcessingAttributes::GetFrameAttributeList;
};
template <>
struct AttributeCalls<IBlackmagicRawClipProcessingAttributes> {
    static constexpr auto set = &IBlackmagicRawClipProcessingAttributes::SetClipAttribute;
    static constexpr auto range = &IBlackmagicRawClipProcessingAttributes::GetClipAttributeRange;
    static constexpr auto list = &IBlackmagicRawClipProcessingAttributes::GetClipAttributeList;
};

// Builds a Variant carrying the type tag and the matching union member, with the rest zeroed by
// value-initialisation.
template <typename T>
Variant variantHolding(VARTYPE type, T Variant::*slot, T value) {
    Variant variant{};
    variant.vt = type;
    variant.*slot = value;
    return variant;
}

}  // namespace

// Each constructor pairs a C++ type with its tag: uint32 as VT_UI4, int16 as VT_I2, float as
// VT_R4.
BrawAttributeValue::BrawAttributeValue(std::uint32_t value)
    : variant(variantHolding(VT_UI4, &Variant::uintVal, value)) {}
BrawAttributeValue::BrawAttributeValue(std::int16_t value) : variant(variantHolding(VT_I2, &Variant::iVal, value)) {}
BrawAttributeValue::BrawAttributeValue(float value) : variant(variantHolding(VT_R4, &Variant::fltVal, value)) {}

template <BrawProcessingAttributes Attributes>
HRESULT checkAttributeReadOnly(Attributes* attributes, std::uint32_t attribute, const char* name, bool& readOnly) {
    // Reset first, so a null interface or a failed query reports not read-only.
    readOnly = false;
    if (!attributes) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "checkAttributeReadOnly",
                  "Clip and Frame Processing Attribute are nullptr !!");
        // A null interface is logged but still returns 0, with readOnly false.
        return 0;
    }
    bool answer = false;
    HRESULT result = 0;
    std::uint32_t count = 0;
    // ISO is queried through its own list call; every other attribute tries the range call first.
    if (attribute == brawFourCC("fiso")) {
        result = attributes->GetISOList(nullptr, &count, &answer);
    } else {
        Variant minimum;
        Variant maximum;
        // Initialised before and cleared after the call, so whatever the call stores in them is
        // released.
        brawVariantInit(&minimum);
        brawVariantInit(&maximum);
        result = (attributes->*AttributeCalls<Attributes>::range)(attribute, &minimum, &maximum, &answer);
        brawVariantClear(&minimum);
        brawVariantClear(&maximum);
        // When the range call fails, the list call is tried with no output list, only to obtain
        // the read-only flag.
        if (result != 0) result = (attributes->*AttributeCalls<Attributes>::list)(attribute, nullptr, &count, &answer);
    }
    readOnly = answer;
    if (result != 0)
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "checkAttributeReadOnly",
                  std::string("Call to GetClipAttributeRange for ") + name +
                      " - IsReadOnly impossible to get : " + getHRESULTMessage(result));
    return result;
}

template <BrawProcessingAttributes Attributes>
void setAttribute(const BrawAttributeValue& value, std::uint32_t attribute, const char* name, Attributes* attributes,
                  QvResult& result) {
    // Copied because the set call takes a non-const pointer.
    Variant variant = value.variant;
    if (!attributes) {
        result =
            QvResult(std::string("Impossible to set Attribute for ") + name + " !! Both processingAttr are nullptr");
        return;
    }
    const HRESULT set = (attributes->*AttributeCalls<Attributes>::set)(attribute, &variant);
    if (set == 0) return;
    bool readOnly = false;
    // Only a successful check that reports read-only turns the failure into an INFO log; a failed
    // check or a writable attribute falls through to the error.
    if (checkAttributeReadOnly(attributes, attribute, name, readOnly) == 0 && readOnly) {
        QV_LOG_AS(qvLogLevels::INFO, __FILE__, "setAttribute",
                  std::string("Setting ") + name + " Attribute failed but normal : parameter is ReadOnly");
        return;
    }
    result = QvResult(std::string("Setting ") + name + " Attribute failed : " + getHRESULTMessage(set));
}

// Explicit instantiations for both interfaces, since the templates are defined only in this file.
template void setAttribute(const BrawAttributeValue&, std::uint32_t, const char*,
                           IBlackmagicRawFrameProcessingAttributes*, QvResult&);
template void setAttribute(const BrawAttributeValue&, std::uint32_t, const char*,
                           IBlackmagicRawClipProcessingAttributes*, QvResult&);
template HRESULT checkAttributeReadOnly(IBlackmagicRawFrameProcessingAttributes*, std::uint32_t, const char*, bool&);
template HRESULT checkAttributeReadOnly(IBlackmagicRawClipProcessingAttributes*, std::uint32_t, const char*, bool&);
