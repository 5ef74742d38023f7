#pragma once
// Writes one processing attribute of a frame or a clip and turns the SDK's answer into a
// QvResult. A refused write on a read-only attribute is normal: it is logged, not reported.

#include <cstdint>

#include "braw/BlackmagicRawAPI.h"
#include "core/QvResult.h"

// Leaves result untouched on success (or a read-only refusal), else sets its error.
void setAttribute(std::uint32_t value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawFrameProcessingAttributes* attributes, QvResult& result);
void setAttribute(std::int16_t value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawFrameProcessingAttributes* attributes, QvResult& result);
void setAttribute(float value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawFrameProcessingAttributes* attributes, QvResult& result);
void setAttribute(std::uint32_t value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawClipProcessingAttributes* attributes, QvResult& result);
void setAttribute(std::int16_t value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawClipProcessingAttributes* attributes, QvResult& result);
void setAttribute(float value, std::uint32_t attribute, const char* name,
                  IBlackmagicRawClipProcessingAttributes* attributes, QvResult& result);

// Whether the attribute is read-only: the ISO list for 'fiso', else its range, else its list.
// Returns the SDK's code of the last call (0 = success).
HRESULT checkAttributeReadOnly(IBlackmagicRawFrameProcessingAttributes* attributes, std::uint32_t attribute,
                               const char* name, bool& readOnly);
HRESULT checkAttributeReadOnly(IBlackmagicRawClipProcessingAttributes* attributes, std::uint32_t attribute,
                               const char* name, bool& readOnly);
