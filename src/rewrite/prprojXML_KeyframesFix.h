#pragma once
// "fixKeyFrames_projectItem" and "fixKeyFrames_trackItem": the keyframes of an item's effect
// parameters move back by the action's shift. Between the passes the parameters an action reaches
// are entered by ObjectID; compound ("Color Mode") parameters are checked one by one against the
// first keyframe times the panel saw before the replace, each reported as a result of its own.
// In pass 2 the keyframe handler rewrites the times on the Keyframes line.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// Enters the keyframed parameters of every bound type 2 and type 3 action. Always succeeds: an
// action whose item cannot be reached stays unsuccessful.
QvResult getKeyframesToFix(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions);

// Checks the compound parameters of chain against originals ("path:firstTime" entries). Each
// parameter, each malformed entry and each original missing after the replace adds one derived
// action to list typeIndex (2 or 3) of the action's group; a parameter whose first keyframe moved
// otherwise than by ticksShift is entered in objectIDToAction[typeIndex] under its derived action,
// whose shift is what remains to move. Returns the number of compound parameters found.
int64_t fixCompoundKeyframes(ProjectInfosXML& model, ReplaceAndFixActions& actions,
                             const std::shared_ptr<ComponentChainXMLInfos>& chain, const PrProjActionPtr& action,
                             int typeIndex, bool hasOriginals, const std::vector<qvUtf8String>& originals,
                             double ticksShift);

// A new keyframe action reported as one more result of list typeIndex of from's group.
std::shared_ptr<KeyframesFixAction> addDerivedKeyframesAction(ReplaceAndFixActions& actions, const PrProjAction& from,
                                                              int typeIndex);

// Pass 2, parameter elements: subtracts the shift of the parameter's action (type 2 first, then
// 3) from every keyframe time of its Keyframes line. A time that is not a complete number throws.
TagCallback makeKeyframesHandler(ReplaceAndFixActions& actions);
