#pragma once
// Helpers over the component records of the project model shared by the analysis and the
// rewrite: keyframed parameters inside nested compound components, the first keyframe time,
// and the recognisers of a track item's transform, opacity, volume and AI-mask values.

#include <memory>
#include <vector>

#include "analysis/prprojXML_ProjectInfos.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"

// One keyframed parameter and the index path that names it: component indices from the outer
// chain inward joined by ".", a sub-component index joined by ".s", then the parameter index
// (e.g. "2.0.1", "2.0.s1.3").
struct KeyframedParam {
    qvUtf8String path;
    std::shared_ptr<ComponentParamXMLInfos> param;
};

// Compound components nested deeper than this below the given chain are not expanded.
inline constexpr int kMaxCompoundDepth = 32;

// The keyframed parameters inside the compound components of chain (the chain's own
// components are never collected). Walks with an explicit stack.
std::vector<KeyframedParam> getCompoundKeyframedParams(ProjectInfosXML& model,
                                                       const std::shared_ptr<ComponentChainXMLInfos>& chain);

// The time field of the first keyframe; empty for an empty text or an empty first keyframe.
qvUtf8String getFirstKeyframeTime(const qvUtf8String& keyframes);

// Marks record (a project item or a track item) as keyframed, with one "<path>:<first keyframe
// time>" text per keyframed parameter inside the compound components of chain.
template <typename Record>
void addCompoundKeyframes(ProjectInfosXML& model, const std::shared_ptr<ComponentChainXMLInfos>& chain,
                          Record& record) {
    for (const KeyframedParam& keyframed : getCompoundKeyframedParams(model, chain)) {
        record.hasKeyFrames = true;
        record.compoundKeyframes.push_back(keyframed.path + ":" + getFirstKeyframeTime(keyframed.param->Keyframes));
    }
}

// A new effect entry at the end of effects for one component: its display name, match name
// (MatchName, else FilterMatchName) and filter type; no dependency, no keyframe. Made in place:
// the list is walked by the writers, its entries never moved out.
EffectInfos& addEffectInfos(std::vector<EffectInfos>& effects, const FilterComponentXMLInfos& component);

// Recognisers for a track item's non-compound components. A value that cannot be read or
// converted is logged ("Impossible to get Effect Value : ") and leaves the field as it was.
void fillMotionEffectInfos(const std::shared_ptr<FilterComponentXMLInfos>& component,
                           const std::shared_ptr<TrackItemInfos>& trackItem);
void fillOpacityEffectInfos(const std::shared_ptr<FilterComponentXMLInfos>& component,
                            const std::shared_ptr<TrackItemInfos>& trackItem);
void fillInternalVolumeEffectInfos(const std::shared_ptr<FilterComponentXMLInfos>& component,
                                   const std::shared_ptr<TrackItemInfos>& trackItem);
// An "AE.ADBE AEMask2" component whose parameter "22" starts with the value 4.
bool isMaskAiUsedComponent(const std::shared_ptr<FilterComponentXMLInfos>& component);

// The level an internal volume component has when none can be read.
inline constexpr double kDefaultVolumeLevel = 0.177827939391;
