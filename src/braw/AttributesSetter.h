#pragma once
// Writes one processing attribute of a frame or a clip and turns the SDK's answer into a
// QvResult. A refused write on a read-only attribute is normal: it is logged, not reported.
// Only a request that sets frame attributes gets here, on the decode-and-process road of
// Request.h, which no command takes yet.

#include <concepts>
#include <cstdint>

#include "braw/BlackmagicRawAPI.h"
#include "core/QvResult.h"

// The two interfaces that share the attribute calls by position.
template <typename T>
concept BrawProcessingAttributes =
    std::same_as<T, IBlackmagicRawFrameProcessingAttributes> || std::same_as<T, IBlackmagicRawClipProcessingAttributes>;

// A value of a type the SDK's attribute variants carry, as the variant handed to the SDK.
struct BrawAttributeValue {
    BrawAttributeValue(std::uint32_t value);  // VT_UI4
    BrawAttributeValue(std::int16_t value);   // VT_I2
    BrawAttributeValue(float value);          // VT_R4
    Variant variant;
};

// Leaves result untouched on success (or a read-only refusal), else sets its error.
template <BrawProcessingAttributes Attributes>
void setAttribute(const BrawAttributeValue& value, std::uint32_t attribute, const char* name, Attributes* attributes,
                  QvResult& result);

// Whether the attribute is read-only: the ISO list for 'fiso', else its range, else its list.
// Returns the SDK's code of the last call (0 = success).
template <BrawProcessingAttributes Attributes>
HRESULT checkAttributeReadOnly(Attributes* attributes, std::uint32_t attribute, const char* name, bool& readOnly);
