#pragma once
// Effect values: one effect parameter's value read from the keyframes texts of its
// ComponentParamXMLInfos record, with whether the parameter is animated.

#include <memory>
#include <string_view>

#include "core/qvUtf8String.h"
#include "prproj/prprojXML_XMLInfos.h"

// A two-dimensional effect value ("x:y" in a keyframe).
struct point {
    double x = 0.0;
    double y = 0.0;
};

// One effect parameter's value. hasKeyframes is set when the parameter has several keyframes
// and never cleared here.
template <typename T>
struct EffectValue {
    bool hasKeyframes = false;
    T value{};
};

// The second ","-field of one keyframe; empty with fewer than two fields.
qvUtf8String getKeyframeValue(std::string_view keyframe);

// The only keyframe of a keyframes text (a trailing ";" allowed); empty for an empty text.
// Several keyframes give an empty text and set hasKeyframes.
qvUtf8String getSingleKeyframe(std::string_view keyframes, bool& hasKeyframes);

template <typename T>
qvUtf8String getSingleKeyframe(std::string_view keyframes, EffectValue<T>& out) {
    return getSingleKeyframe(keyframes, out.hasKeyframes);
}

// The common step: the value text of the parameter's single keyframe, else of its start
// keyframe. False (after four ERR lines) when there is none.
bool fillEffectInfosCommon(const qvUtf8String& effectName, const std::shared_ptr<ComponentParamXMLInfos>& param,
                           bool& hasKeyframes, qvUtf8String& valueText);

template <typename T>
bool fillEffectInfosCommon(const qvUtf8String& effectName, const std::shared_ptr<ComponentParamXMLInfos>& param,
                           EffectValue<T>& out, qvUtf8String& valueText) {
    return fillEffectInfosCommon(effectName, param, out.hasKeyframes, valueText);
}

// The typed reads: the common step, then the value text converted. bool: exactly "true".
// int and double: as std::stoi and std::stod read them, without the process locale; a text
// that holds no number, NaN or an infinity throws std::invalid_argument, a value outside the
// type throws std::out_of_range. point: "x:y" (false, without a log line, when there is no
// ":"), each part read as a double.
template <typename T>
bool fillEffectInfosCommon(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                           EffectValue<T>& out);

template <>
bool fillEffectInfosCommon<bool>(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                                 EffectValue<bool>& out);
template <>
bool fillEffectInfosCommon<int>(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                                EffectValue<int>& out);
template <>
bool fillEffectInfosCommon<double>(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                                   EffectValue<double>& out);
template <>
bool fillEffectInfosCommon<point>(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                                  EffectValue<point>& out);

// The conversions of the typed reads, for callers that hold a value text of their own.
int effectTextToInt(std::string_view text);
double effectTextToDouble(std::string_view text);
