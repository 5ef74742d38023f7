/*
 * Turns keyframe-fix actions into per-parameter entries between the passes, then applies them
 * during pass 2. getKeyframesToFix walks each bound project-item or track-item action's component
 * chains and enters each keyframed plain parameter's ObjectID in objectIDToAction under that
 * action. Compound parameters of a project item's video chain go to fixCompoundKeyframes. It
 * compares their first keyframe times with the originals and enters a derived action carrying only
 * the shift still needed. The callback from makeKeyframesHandler looks each parameter's ObjectID
 * up in those maps and rewrites its Keyframes text through shiftKeyframeTimes, so the maps must be
 * filled before pass 2 runs.
 */
#include "rewrite/prprojXML_KeyframesFix.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "analysis/prprojXML_ProjectInfosXML_keyframes.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Enters every keyframed parameter of the chain's own components under the action; the
// sub-components and the chains nested in compound components are left to their own walks.
int64_t registerKeyframedParams(const ComponentChainXMLInfos& chain, const PrProjActionPtr& action, int typeIndex,
                                ReplaceAndFixActions& actions) {
    int64_t count = 0;
    for (const auto& componentRef : chain.Component_ObjectRefs) {
        if (!isRefValid(componentRef, true)) continue;
        for (const auto& paramRef : componentRef.lock()->Param_ObjectRefs) {
            if (!isRefValid(paramRef, true)) continue;
            std::shared_ptr<ComponentParamXMLInfos> param = paramRef.lock();
            if (param->Keyframes.empty()) continue;
            // Keyframes text that yields no times, such as a lone ";", is logged and not entered,
            // so an action that reaches only such parameters keeps success false.
            if (getKeyframesTimes(param->Keyframes).empty()) {
                QV_LOG(qvLogLevels::ERR, qvUtf8String("Keyframes are empty, weird !"));
                continue;
            }
            // Entries are keyed by ObjectID, so when a second action of the same type reaches the
            // parameter, that later action replaces the first and only its shift is applied in
            // pass 2.
            actions.objectIDToAction[static_cast<size_t>(typeIndex)].set(param->ObjectID, action);
            ++count;
        }
    }
    return count;
}

// Project-item actions. Plain parameters of the master clip's video chain and of each audio chain
// are entered under the action itself, while the video chain's compound parameters get derived
// actions. A record that is not a clip project item, or has no valid master clip, leaves its
// action unsuccessful.
void fixProjectItemKeyframes(ProjectInfosXML& model, ReplaceAndFixActions& actions, const TagXMLInfos& record,
                             const PrProjActionPtr& action) {
    const auto* item = dynamic_cast<const ClipProjectItemXMLInfos*>(&record);
    if (item == nullptr || !isRefValid(item->MasterClip_ObjectURef, true)) return;
    std::shared_ptr<MasterClipXMLInfos> masterClip = item->MasterClip_ObjectURef.lock();
    // The static_cast requires every action bound to this type to be a KeyframesFixAction.
    const auto& fix = static_cast<const KeyframesFixAction&>(*action);
    int64_t plain = 0;
    int64_t compound = 0;
    if (isRefValid(masterClip->VideoComponentChain_ObjectRef, true)) {
        std::shared_ptr<ComponentChainXMLInfos> chain = masterClip->VideoComponentChain_ObjectRef.lock();
        plain = registerKeyframedParams(*chain, action, kFixKeyFramesProjectItem, actions);
        compound = fixCompoundKeyframes(model, actions, chain, action, kFixKeyFramesProjectItem,
                                        fix.hasCompoundKeyframes, fix.compoundKeyframes, fix.ticksShift);
    }
    // Compound parameters are looked for in the video chain only.
    for (const auto& chainRef : masterClip->AudioComponentChain_ObjectRefs)
        if (isRefValid(chainRef, true))
            plain += registerKeyframedParams(*chainRef.lock(), action, kFixKeyFramesProjectItem, actions);
    // With plain parameters, success comes later from shiftKeyframeTimes in pass 2. With only
    // compound ones nothing moves under this action, so it is marked done here. With neither, it
    // stays unsuccessful.
    if (plain == 0 && compound > 0) action->success = true;
}

void fixTrackItemKeyframes(ProjectInfosXML& model, ReplaceAndFixActions& actions, const TagXMLInfos& record,
                           const PrProjActionPtr& action) {
    const auto* trackItem = dynamic_cast<const ClipTrackItemXMLInfos*>(&record);
    if (trackItem == nullptr || !isRefValid(trackItem->Components_ObjectRef, true)) return;
    std::shared_ptr<ComponentChainXMLInfos> chain = trackItem->Components_ObjectRef.lock();
    // A chain with only compound parameters has nothing to move here: they are checked by the
    // in-point change of "setTrackItemInfos".
    if (registerKeyframedParams(*chain, action, kFixKeyFramesTrackItem, actions) == 0 &&
        !getCompoundKeyframedParams(model, chain).empty())
        action->success = true;
}

// The "compoundKeyframes" entries as path -> first time; each malformed one is logged and
// reported as a failed derived result.
std::map<qvUtf8String, double> readOriginalFirstTimes(ReplaceAndFixActions& actions, const PrProjAction& action,
                                                      int typeIndex, const std::vector<qvUtf8String>& originals) {
    std::map<qvUtf8String, double> firstTimes;
    for (const qvUtf8String& entry : originals) {
        std::vector<qvUtf8String> tokens = entry.split(":");
        double time = 0;
        if (tokens.size() == 2 && tokens[1].toDouble(time)) {
            // A repeated path keeps the later entry: "1.0.0:400" then "1.0.0:900" leaves 900.
            firstTimes[tokens[0]] = time;
            continue;
        }
        QV_LOG(qvLogLevels::ERR,
               "Color Mode keyframes - wrong original keyframe \"" + entry + "\" for item " + action.itemID);
        addDerivedKeyframesAction(actions, action, typeIndex);
    }
    return firstTimes;
}

// Logs before throwing, so the message is kept in the log even though the exception ends the
// rewrite.
[[noreturn]] void throwLogged(const std::string& message) {
    QV_LOG(qvLogLevels::ERR, qvUtf8String(message));
    throw std::runtime_error(message);
}

// The Keyframes text with every time moved back by the action's shift; fields after the time,
// and empty keyframes, are kept as they are. The action succeeds once a time was rewritten.
qvUtf8String shiftKeyframeTimes(std::string_view keyframes, KeyframesFixAction& action, const qvUtf8String& objectID) {
    qvUtf8String shifted;
    shifted.reserve(keyframes.size() + 16);
    // first puts a ';' before every segment but the first, so empty segments and a trailing ';'
    // come out as they went in: "1000,a;" with shift 250 gives "750,a;".
    bool first = true;
    while (true) {
        const size_t semicolon = keyframes.find(';');
        const std::string_view keyframe = keyframes.substr(0, semicolon);
        if (!first) shifted += ';';
        first = false;
        if (!keyframe.empty()) {
            const size_t comma = keyframe.find(',');
            // The time is the text up to the first comma, or the whole segment when it has none.
            const qvUtf8String timeText(keyframe.substr(0, comma));
            double time = 0;
            if (!timeText.toDouble(time))
                throwLogged("First element in keyframe is not number for keyframe ID " + objectID);
            const double newTime = time - action.ticksShift;
            QV_LOG(qvLogLevels::INFO, "Keyframes shifted for item " + action.itemID + " from " +
                                          doubleToString(time, 2) + " to " + doubleToString(newTime, 2));
            // An integer time is written with no decimals, any other with two: "3000.125" minus
            // 0.25 gives "2999.88", and "1000" minus 0.4 rounds back to "1000".
            shifted += doubleToString(newTime, timeText.isInteger() ? 0 : 2);
            if (comma != std::string_view::npos) shifted += keyframe.substr(comma);
            action.success = true;
        }
        // npos marks the last segment; otherwise the segment and its ';' are dropped and the loop
        // goes on.
        if (semicolon == std::string_view::npos) break;
        keyframes.remove_prefix(semicolon + 1);
    }
    return shifted;
}

}  // namespace

std::shared_ptr<KeyframesFixAction> addDerivedKeyframesAction(ReplaceAndFixActions& actions, const PrProjAction& from,
                                                              int typeIndex) {
    // Only itemID and kind are copied; ticksShift and success keep the values a new
    // KeyframesFixAction starts with unless fixCompoundKeyframes sets them.
    auto derived = std::make_shared<KeyframesFixAction>();
    derived->itemID = from.itemID;
    derived->kind = from.kind;
    actions.getOrCreateActionLists(from.groupKey)->at(static_cast<size_t>(typeIndex))->push_back(derived);
    return derived;
}

int64_t fixCompoundKeyframes(ProjectInfosXML& model, ReplaceAndFixActions& actions,
                             const std::shared_ptr<ComponentChainXMLInfos>& chain, const PrProjActionPtr& action,
                             int typeIndex, bool hasOriginals, const std::vector<qvUtf8String>& originals,
                             double ticksShift) {
    const std::vector<KeyframedParam> params = getCompoundKeyframedParams(model, chain);
    // Originals without compound parameters still go on, so each is reported as missing after the
    // replace.
    if (params.empty() && originals.empty()) return 0;
    const std::map<qvUtf8String, double> originalFirstTimes =
        readOriginalFirstTimes(actions, *action, typeIndex, originals);
    const qvUtf8String& itemID = action->itemID;
    std::set<qvUtf8String> seenPaths;
    for (const KeyframedParam& param : params) {
        seenPaths.insert(param.path);
        // The derived action is added before any check, so a parameter that fails a check below
        // still shows as one unsuccessful result.
        std::shared_ptr<KeyframesFixAction> derived = addDerivedKeyframesAction(actions, *action, typeIndex);
        double after = 0;
        if (!getFirstKeyframeTime(param.param->Keyframes).toDouble(after)) {
            QV_LOG(qvLogLevels::ERR, "Color Mode keyframes - first keyframe is not a number for param " + param.path +
                                         " of item " + itemID);
            continue;
        }
        auto original = originalFirstTimes.find(param.path);
        if (!hasOriginals || original == originalFirstTimes.end()) {
            QV_LOG(qvLogLevels::ERR, "Color Mode keyframes - param " + param.path + " of item " + itemID +
                                         " not found in the original project: its keyframes may be shifted");
            continue;
        }
        // Original 1000 and ticksShift 500 give an expected time of 500; a first time of 1200
        // after the replace leaves a shift of 700, which pass 2 subtracts to land on 500.
        const double expected = original->second - ticksShift;
        derived->ticksShift = after - expected;
        QV_LOG(qvLogLevels::INFO,
               "Color Mode keyframes - param " + param.path + " of item " + itemID + ": original " +
                   doubleToString(original->second, 2) + ", after replace " + doubleToString(after, 2) +
                   (after != original->second ? " (moved by Premiere)" : " (not moved by Premiere)") + ", expected " +
                   doubleToString(expected, 2));
        // Only parameters that still need moving are entered, under the derived action rather than
        // the main one, so pass 2 subtracts the remaining shift alone.
        if (derived->ticksShift == 0)
            derived->success = true;
        else
            actions.objectIDToAction[static_cast<size_t>(typeIndex)].set(param.param->ObjectID, derived);
    }
    // Each original whose path no compound parameter had after the replace adds one failed result.
    for (const auto& [path, time] : originalFirstTimes) {
        if (seenPaths.count(path) != 0) continue;
        QV_LOG(qvLogLevels::ERR, "Color Mode keyframes - param " + path + " of item " + itemID +
                                     " has keyframes in the original project but not after the replace");
        addDerivedKeyframesAction(actions, *action, typeIndex);
    }
    // Counts every compound parameter found, including those that failed a check; the caller above
    // only tests it against zero.
    return static_cast<int64_t>(params.size());
}

QvResult getKeyframesToFix(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions) {
    for (const auto& [record, action] : actions.xmlInfosToAction[kFixKeyFramesProjectItem])
        fixProjectItemKeyframes(*model, actions, *record, action);
    for (const auto& [record, action] : actions.xmlInfosToAction[kFixKeyFramesTrackItem])
        fixTrackItemKeyframes(*model, actions, *record, action);
    return QvResult();
}

TagCallback makeKeyframesHandler(ReplaceAndFixActions& actions) {
    // actions is captured by reference, so it must outlive every call of the callback, which reads
    // objectIDToAction and updates the found action in place.
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String& objectID,
                      bool isBegin, int&, bool&) {
        if (isBegin) return;
        const qvUtf8String keyframes = getStringBetween(line, "<Keyframes>", "</Keyframes>");
        if (keyframes.empty()) return;
        // The project-item map is searched first, so a parameter entered under both types is
        // shifted by its project-item action only.
        PrProjActionPtr* found = actions.objectIDToAction[kFixKeyFramesProjectItem].find(objectID);
        if (found == nullptr) found = actions.objectIDToAction[kFixKeyFramesTrackItem].find(objectID);
        if (found == nullptr) return;
        auto& action = static_cast<KeyframesFixAction&>(**found);
        // If a time cannot be parsed, shiftKeyframeTimes throws before replaceString runs, so line
        // stays unchanged and the exception leaves the rewrite.
        line.replaceString(keyframes, shiftKeyframeTimes(keyframes, action, objectID));
    };
}
