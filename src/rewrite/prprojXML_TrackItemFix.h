#pragma once
// "fixHoldFrame_trackItem" and "setTrackItemInfos": fixes applied to the VideoClip or AudioClip
// that a track item plays through its subclip. A hold frame becomes a hold of type 4 at the
// action's time; in and out points, the adjustment-layer flag and the audio gain are set, and an
// in-point change moves the keyframes of the track item's effects with it. The preparations run
// between the passes; the clip handler edits the clip's lines in pass 2.

#include <memory>
#include <set>
#include <string_view>

#include "core/QvResult.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// Enters the clip of every bound "fixHoldFrame_trackItem" action. Always succeeds.
QvResult getHoldFrameToFix(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions);

// Enters the clip of every bound "setTrackItemInfos" action that has something to change, checks
// the compound keyframes of its track item and shifts the track item's keyframes by the in-point
// change. An action with an "audioGain" that is not a decimal number is refused (ERR line, not
// applied). Throws when a sub-component has sub-components of its own. Always succeeds otherwise.
QvResult getTrackItemInfosToSet(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions);

// Adds shift to the keyframe action of every keyframed parameter of component (creating one per
// parameter that has none). `shifted` holds the actions already moved for this track item: each
// moves once, however many of its parameters the walk reaches.
void shiftComponentKeyframes(ReplaceAndFixActions& actions, const FilterComponentXMLInfos& component,
                             const PrProjAction& action, double shift, std::set<const PrProjAction*>& shifted);

// -?digits[.digits][(e|E)[+|-]digits]: the only gain texts written into a project.
bool isDecimalNumberText(std::string_view text);

// Pass 2, VideoClip and AudioClip elements: hold frame (VideoClip only), in and out points,
// adjustment layer and gain of the clip's action. A FrameHold value that is not an integer throws.
TagCallback makeClipHandler(ReplaceAndFixActions& actions);
