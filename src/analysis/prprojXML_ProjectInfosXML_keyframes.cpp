/*
 * Reads effect parameters from a parsed project model into track item fields, and gathers
 * keyframed parameters nested inside compound components. A value's text is found in a parameter's
 * keyframe strings, where keyframes are separated by ";" and fields by ",". That text is then
 * converted to bool, int, double or a ":"-separated point; with no text found, the work is handed
 * to fillEffectInfosCommon, and conversion exceptions are logged instead of propagated.
 * getCompoundKeyframedParams walks nested compound chains with an explicit stack bounded by
 * kMaxCompoundDepth, keying each parameter by a dotted index path.
 */
#include "analysis/prprojXML_ProjectInfosXML_keyframes.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/qvLogging.h"
#include "prproj/prprojXML_EffectValues.h"

namespace {

// The value text of a parameter as fillEffectInfosCommon takes it, read in place: the second
// ","-field of the single keyframe (a trailing ";" allowed), else of the start keyframe. Several
// keyframes set hasKeyframes, as there. Empty when there is no value text.
std::string_view effectValueText(const ComponentParamXMLInfos& param, bool& hasKeyframes) {
    std::string_view keyframe;
    std::string_view keyframes = param.Keyframes;
    if (!keyframes.empty()) {
        // Only the first ";" decides. With none, the whole text is one keyframe; at the very end,
        // it is a single terminated keyframe; anywhere else there are several keyframes, so
        // keyframe stays empty. Example: "0,5" and "0,5;" both give "0,5", while "0,5;10,7;" sets
        // hasKeyframes.
        const size_t semicolon = keyframes.find(';');
        if (semicolon == std::string_view::npos)
            keyframe = keyframes;
        else if (semicolon + 1 == keyframes.size())
            keyframe = keyframes.substr(0, semicolon);
        else
            hasKeyframes = true;
    }
    // This covers both an empty Keyframes string and the several-keyframes case.
    if (keyframe.empty()) keyframe = param.StartKeyframe;
    const size_t comma = keyframe.find(',');
    if (comma == std::string_view::npos) return {};
    // Example: "100,42,x" gives "42", "100,42" gives "42" up to the end, and "100" has no comma
    // and gives empty text.
    const size_t next = keyframe.find(',', comma + 1);
    return keyframe.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
}

// The typed conversions of fillEffectInfosCommon<T>, on a value text already found.
bool convertEffectValue(std::string_view text, EffectValue<bool>& field) {
    // Any text other than exactly "true" yields false, including "1" or "True".
    field.value = text == "true";
    return true;
}
bool convertEffectValue(std::string_view text, EffectValue<int>& field) {
    // A std::invalid_argument or std::out_of_range thrown by the conversion is caught in
    // readEffectValueChecked.
    field.value = effectTextToInt(text);
    return true;
}
bool convertEffectValue(std::string_view text, EffectValue<double>& field) {
    field.value = effectTextToDouble(text);
    return true;
}
bool convertEffectValue(std::string_view text, EffectValue<point>& field) {
    // Example: "0.5:0.25" gives x 0.5 and y 0.25, and a third ":" field is ignored. Text without
    // ":" returns false without logging and leaves the value unchanged.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const size_t next = text.find(':', colon + 1);
    const double x = effectTextToDouble(text.substr(0, colon));
    const double y = effectTextToDouble(
        text.substr(colon + 1, next == std::string_view::npos ? std::string_view::npos : next - colon - 1));
    field.value = point{x, y};
    return true;
}

// Reads one typed effect value into field. A value text that does not convert is reported like
// a missing one and leaves the field's value as it was: a damaged parameter never ends the
// analysis. True when the value was read. Every track item reads several of these, so the value
// text is found in place; a parameter without one goes the general way, which logs the fault.
template <typename T>
bool readEffectValueChecked(const char* effectName, const std::shared_ptr<ComponentParamXMLInfos>& param,
                            EffectValue<T>& field) {
    try {
        // hasKeyframes is only ever set to true here and is never cleared.
        const std::string_view text = effectValueText(*param, field.hasKeyframes);
        // Empty text also covers a second field that is present but empty.
        if (text.empty()) return fillEffectInfosCommon<T>(qvUtf8String(effectName), param, field);
        return convertEffectValue(text, field);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    // Reached only after a caught exception. StartKeyframe is logged even when the text came from
    // Keyframes.
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "fillEffectInfosCommon", "Impossible to get Effect Value : ");
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "fillEffectInfosCommon", "    - Effect Name : " + qvUtf8String(effectName));
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "fillEffectInfosCommon", "    - Param Name : " + param->Name);
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, "fillEffectInfosCommon", "    - Effect Value Str : " + param->StartKeyframe);
    return false;
}

std::string indexText(size_t i) { return std::to_string(i); }

// One chain waiting on the walk's stack.
struct CompoundWalkItem {
    // Counts compound nesting levels below the given chain, which is depth 0.
    int depth = 0;
    qvUtf8String path;  // of the compound component that holds the chain; "" for the given chain
    std::shared_ptr<ComponentChainXMLInfos> chain;
};

// Appends the keyframed parameters of one component with path + "." + parameter index.
void addKeyframedParamsOfComponent(std::vector<KeyframedParam>& result,
                                   const std::shared_ptr<FilterComponentXMLInfos>& component,
                                   const qvUtf8String& path) {
    const auto& params = component->Param_ObjectRefs;
    for (size_t i = 0; i < params.size(); ++i) {
        std::shared_ptr<ComponentParamXMLInfos> param = params[i].lock();
        if (!isRefValid(param, true)) continue;
        if (param->Keyframes.empty()) continue;
        // Example: path "2" and parameter index 3 give "2.3".
        result.push_back(KeyframedParam{path + "." + indexText(i), param});
    }
}

}  // namespace

// The model argument is not used.
std::vector<KeyframedParam> getCompoundKeyframedParams(ProjectInfosXML& /*model*/,
                                                       const std::shared_ptr<ComponentChainXMLInfos>& chain) {
    std::vector<KeyframedParam> result;
    if (!chain) return result;
    // Most chains hold no compound component: nothing to collect, and no walk to set up.
    bool compoundSeen = false;
    // One valid compound at the top level is enough to start the walk.
    for (const auto& ref : chain->Component_ObjectRefs) {
        const std::shared_ptr<FilterComponentXMLInfos> component = ref.lock();
        if (isRefValid(component, false) && component->isCompound) {
            compoundSeen = true;
            break;
        }
    }
    if (!compoundSeen) return result;
    std::vector<CompoundWalkItem> stack;
    stack.push_back(CompoundWalkItem{0, qvUtf8String(), chain});
    while (!stack.empty()) {
        // The stack is last in, first out, so the last compound pushed at a level is walked first.
        // Result order is therefore not document order.
        CompoundWalkItem item = std::move(stack.back());
        stack.pop_back();
        // Chains deeper than kMaxCompoundDepth are dropped with a log. This also bounds the walk
        // if chain references loop.
        if (item.depth > kMaxCompoundDepth) {
            QV_LOG(qvLogLevels::ERR, "CompoundComponent nested too deep, stopping at chain : " + item.chain->ObjectID);
            continue;
        }
        const auto& components = item.chain->Component_ObjectRefs;
        for (size_t i = 0; i < components.size(); ++i) {
            if (!isRefValid(components[i], false)) continue;
            std::shared_ptr<FilterComponentXMLInfos> component = components[i].lock();
            // Example: a top-level compound at index 1 gets key "1", and its inner component 0
            // gets "1.0". That component's parameter 2 becomes "1.0.2", and parameter 0 of its
            // sub-component 1 becomes "1.0.s1.0".
            qvUtf8String key = item.path.empty() ? qvUtf8String(indexText(i)) : item.path + "." + indexText(i);
            if (component->isCompound) {
                // A compound whose chain reference is invalid is skipped silently.
                if (isRefValid(component->Components_ObjectRef, false))
                    stack.push_back(CompoundWalkItem{item.depth + 1, key, component->Components_ObjectRef.lock()});
                continue;
            }
            // Plain components of the given chain itself lie inside no compound, so none of their
            // parameters are collected.
            if (item.path.empty()) continue;
            addKeyframedParamsOfComponent(result, component, key);
            const auto& subComponents = component->SubComponent_ObjectRefs;
            for (size_t j = 0; j < subComponents.size(); ++j) {
                if (!isRefValid(subComponents[j], true)) continue;
                addKeyframedParamsOfComponent(result, subComponents[j].lock(), key + ".s" + indexText(j));
            }
        }
    }
    return result;
}

EffectInfos& addEffectInfos(std::vector<EffectInfos>& effects, const FilterComponentXMLInfos& component) {
    // The returned reference points into the vector and is invalidated when a later emplace
    // reallocates it.
    EffectInfos& effect = effects.emplace_back();
    effect.displayName = component.DisplayName;
    // MatchName wins; FilterMatchName is used only when MatchName is empty.
    effect.matchName = !component.MatchName.empty() ? component.MatchName : component.FilterMatchName;
    effect.filterType = component.VideoFilterType;
    return effect;
}

// Example: "1234,5;2000,6" gives "1234". A first keyframe without a comma is returned whole.
qvUtf8String getFirstKeyframeTime(const qvUtf8String& keyframes) {
    if (keyframes.empty()) return qvUtf8String();
    size_t end = keyframes.find(';');
    std::string_view first(keyframes.data(), end == std::string::npos ? keyframes.size() : end);
    size_t comma = first.find(',');
    return qvUtf8String(first.substr(0, comma == std::string_view::npos ? first.size() : comma));
}

void fillMotionEffectInfos(const std::shared_ptr<FilterComponentXMLInfos>& component,
                           const std::shared_ptr<TrackItemInfos>& trackItem) {
    const char* const effectName = "Motion Effect";
    for (const auto& ref : component->Param_ObjectRefs) {
        std::shared_ptr<ComponentParamXMLInfos> param = ref.lock();
        if (!isRefValid(param, true)) continue;
        // IDs are compared as text and unlisted IDs are ignored. The read result is discarded, so
        // a failed parameter leaves its field as it was.
        const std::string_view id(param->ParameterID);
        if (id == "1")
            readEffectValueChecked(effectName, param, trackItem->position);
        else if (id == "2")
            readEffectValueChecked(effectName, param, trackItem->scaleHeight);
        else if (id == "3")
            readEffectValueChecked(effectName, param, trackItem->scaleWidth);
        else if (id == "4")
            readEffectValueChecked(effectName, param, trackItem->uniformScale);
        else if (id == "5")
            readEffectValueChecked(effectName, param, trackItem->rotation);
        else if (id == "6")
            readEffectValueChecked(effectName, param, trackItem->anchorPoint);
    }
}

void fillOpacityEffectInfos(const std::shared_ptr<FilterComponentXMLInfos>& component,
                            const std::shared_ptr<TrackItemInfos>& trackItem) {
    for (const auto& ref : component->Param_ObjectRefs) {
        std::shared_ptr<ComponentParamXMLInfos> param = ref.lock();
        if (!isRefValid(param, true)) continue;
        const std::string_view id(param->ParameterID);
        // Only IDs "1" and "3" are read; any other ID is ignored.
        if (id == "1")
            readEffectValueChecked("Opacity Effect", param, trackItem->opacity);
        else if (id == "3")
            readEffectValueChecked("Blend Mode Effect", param, trackItem->blendMode);
    }
}

void fillInternalVolumeEffectInfos(const std::shared_ptr<FilterComponentXMLInfos>& component,
                                   const std::shared_ptr<TrackItemInfos>& trackItem) {
    const char* const effectName = "Internal Volume";
    const auto& params = component->Param_ObjectRefs;
    for (size_t i = 0; i < params.size(); ++i) {
        std::shared_ptr<ComponentParamXMLInfos> param = params[i].lock();
        if (!isRefValid(param, true)) continue;
        // Dispatch here is by position in Param_ObjectRefs, not by ParameterID. If parameter 0 is
        // invalid, the bypass check is skipped entirely.
        if (i == 0) {
            // The first parameter bypasses the component when set or animated.
            EffectValue<bool> bypass{false, false};
            readEffectValueChecked(effectName, param, bypass);
            // Returning before index 1 means a bypassed or animated-bypass component appends no
            // volume entry.
            if (bypass.hasKeyframes || bypass.value) return;
        } else if (i == 1) {
            EffectValue<double> level{false, kDefaultVolumeLevel};
            readEffectValueChecked(effectName, param, level);
            // The entry is appended even when the read failed, carrying kDefaultVolumeLevel.
            trackItem->volume.push_back(level);
        }
    }
}

bool isMaskAiUsedComponent(const std::shared_ptr<FilterComponentXMLInfos>& component) {
    // Only this exact match name can qualify.
    if (std::string_view(component->MatchName) != "AE.ADBE AEMask2") return false;
    for (const auto& ref : component->Param_ObjectRefs) {
        std::shared_ptr<ComponentParamXMLInfos> param = ref.lock();
        if (!isRefValid(param, false)) continue;
        if (std::string_view(param->ParameterID) != "22") continue;
        const std::string& start = param->StartKeyframe;
        size_t comma = start.find(',');
        // The first valid parameter with ID "22" decides the result, and later ones are never
        // examined.
        if (start.empty() || comma == std::string::npos) return false;
        size_t next = start.find(',', comma + 1);
        // Example: a StartKeyframe of "0,4,1" gives value "4" and the function returns true.
        std::string_view value(start.data() + comma + 1, (next == std::string::npos ? start.size() : next) - comma - 1);
        return value == "4";
    }
    return false;
}
