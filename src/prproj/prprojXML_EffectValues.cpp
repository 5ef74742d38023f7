#include "prproj/prprojXML_EffectValues.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "core/qvLogging.h"
#include "prproj/prprojXML_FamilyTools.h"

namespace {

// These lines belong with the tag-value tools in the log.
void logEffectError(const qvUtf8String& message) {
    QV_LOG_AS(qvLogLevels::ERR, "prprojXML_Tools", "fillEffectInfosCommon", message);
}

// Powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Most effect values are short plain decimals ("100", "0.5", "-3.25"). When the whole text is
// one (an optional "-", digits, optionally "." and digits) whose digits make an integer of at
// most 53 bits with at most 22 of them after the point, its value is that integer divided by a
// power of ten, both exact doubles: one division rounds the quotient correctly, as the general
// parse does, so the two give the same double. False for any other text.
bool parsePlainDecimal(std::string_view text, double& out) {
    constexpr uint64_t kMostExactInteger = uint64_t(1) << 53;
    constexpr size_t kMostDigits = 19;  // their integer fits in 64 bits before it is checked
    const bool negative = !text.empty() && text[0] == '-';
    size_t i = negative ? 1 : 0;
    uint64_t digits = 0;
    size_t count = 0;
    size_t fractionDigits = 0;
    bool point = false;
    const size_t firstDigit = i;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (++count > kMostDigits) return false;
            digits = digits * 10 + static_cast<uint64_t>(c - '0');
            if (point) ++fractionDigits;
        } else if (c == '.' && !point && i > firstDigit) {
            point = true;
        } else {
            return false;
        }
    }
    if (count == 0 || (point && fractionDigits == 0)) return false;
    if (digits > kMostExactInteger || fractionDigits >= std::size(kExactPowersOfTen)) return false;
    const double value = static_cast<double>(digits) / kExactPowersOfTen[fractionDigits];
    out = negative ? -value : value;
    return true;
}

}  // namespace

qvUtf8String getKeyframeValue(std::string_view keyframe) {
    std::vector<std::string_view> fields = splitPieces(keyframe, ',');
    if (fields.size() < 2) return qvUtf8String();
    return qvUtf8String(std::string(fields[1]));
}

qvUtf8String getSingleKeyframe(std::string_view keyframes, bool& hasKeyframes) {
    if (keyframes.empty()) return qvUtf8String();
    std::vector<std::string_view> pieces = splitPieces(keyframes, ';');
    if (pieces.size() == 1 || (pieces.size() == 2 && pieces[1].empty())) return qvUtf8String(std::string(pieces[0]));
    hasKeyframes = true;
    return qvUtf8String();
}

bool fillEffectInfosCommon(const qvUtf8String& effectName, const std::shared_ptr<ComponentParamXMLInfos>& param,
                           bool& hasKeyframes, qvUtf8String& valueText) {
    qvUtf8String keyframe = getSingleKeyframe(param->Keyframes, hasKeyframes);
    // Several keyframes: the value is taken from the start keyframe.
    if (keyframe.empty()) keyframe = param->StartKeyframe;
    qvUtf8String value = keyframe.empty() ? qvUtf8String() : getKeyframeValue(keyframe);
    if (value.empty()) {
        logEffectError(qvUtf8String("Impossible to get Effect Value : "));
        logEffectError("    - Effect Name : " + effectName);
        logEffectError("    - Param Name : " + param->Name);
        logEffectError("    - Effect Value Str : " + param->StartKeyframe);
        return false;
    }
    valueText = std::move(value);
    return true;
}

int effectTextToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    size_t digits = i;
    if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
    if (digits >= text.size() || text[digits] < '0' || text[digits] > '9') throw std::invalid_argument("stoi");
    std::optional<int32_t> value = parseIndexLikeStoi(text);
    if (!value) throw std::out_of_range("stoi");
    return *value;
}

double effectTextToDouble(std::string_view text) {
    double plain = 0.0;
    if (parsePlainDecimal(text, plain)) return plain;
    size_t consumed = 0;
    double value = parseLeadingDouble(text, consumed);
    if (consumed == 0) throw std::invalid_argument("stod");
    if (!std::isfinite(value)) {
        // A written "inf" or "nan" is no usable value; a finite text that overflowed is out of range.
        std::string_view number = text.substr(0, consumed);
        bool spelled = number.find_first_of("iInN") != std::string_view::npos;
        if (spelled) throw std::invalid_argument("stod");
        throw std::out_of_range("stod");
    }
    return value;
}

template <>
bool fillEffectInfosCommon<bool>(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                                 EffectValue<bool>& out) {
    qvUtf8String valueText;
    if (!fillEffectInfosCommon(effectName, param, out, valueText)) return false;
    out.value = valueText == "true";
    return true;
}

template <>
bool fillEffectInfosCommon<int>(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                                EffectValue<int>& out) {
    qvUtf8String valueText;
    if (!fillEffectInfosCommon(effectName, param, out, valueText)) return false;
    out.value = effectTextToInt(valueText);
    return true;
}

template <>
bool fillEffectInfosCommon<double>(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                                   EffectValue<double>& out) {
    qvUtf8String valueText;
    if (!fillEffectInfosCommon(effectName, param, out, valueText)) return false;
    out.value = effectTextToDouble(valueText);
    return true;
}

template <>
bool fillEffectInfosCommon<point>(const qvUtf8String& effectName, std::shared_ptr<ComponentParamXMLInfos> param,
                                  EffectValue<point>& out) {
    qvUtf8String valueText;
    if (!fillEffectInfosCommon(effectName, param, out, valueText)) return false;
    std::vector<std::string_view> parts = splitPieces(valueText, ':');
    if (parts.size() < 2) return false;
    double x = effectTextToDouble(parts[0]);
    double y = effectTextToDouble(parts[1]);
    out.value = point{x, y};
    return true;
}
