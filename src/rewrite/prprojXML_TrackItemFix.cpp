/*
 * Sets track item infos (in and out points, adjustment layer, audio gain) and fixes hold frames on
 * the clip behind a track item, and shifts keyframes when an in point moves. Preparation follows
 * the track item to its subclip and then its clip, and registers the clip's ObjectID in
 * objectIDToAction. An in/out change also adds keyframe actions for component params, or adds to
 * existing ones. makeClipHandler then sees every line of a registered clip element. At the begin
 * call it loads the pass-1 facts into the element's flags; on later lines it edits the FrameHold,
 * InPoint, OutPoint, AdjustmentLayer and Gain lines, setting one bit per value written. The bits
 * stop repeated writes and decide when the action counts as successful.
 */
#include "rewrite/prprojXML_TrackItemFix.h"

#include <cctype>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"
#include "rewrite/prprojXML_KeyframesFix.h"

namespace {

// The clip handler's per-element state, kept in the element's line counter: what has been
// written (the first four), then what pass 1 saw in the element.
enum ClipFlags : int {
    // Distinct bits, so the written and seen states combine in the one int counter of an element.
    kInPointDone = 2,
    kOutPointDone = 4,
    kAdjustmentLayerDone = 8,
    kGainDone = 16,
    kHasFrameHoldLine = 32,
    kHasFrameHoldStartLine = 64,
    kHasGainLine = 128,
};

// The FrameHold type every fixed clip ends with; the log calls it Sequence Timecode.
constexpr int kSequenceTimecodeHold = 4;

// The clip a track item plays, or nullptr (the invalid reference logged).
std::shared_ptr<ClipXMLInfos> clipOfTrackItem(const ClipTrackItemXMLInfos& trackItem) {
    // The lookup stops at the first invalid reference, subclip first and then clip.
    if (!isRefValid(trackItem.SubClip_ObjectRef, true)) return nullptr;
    std::shared_ptr<SubClipXMLInfos> subClip = trackItem.SubClip_ObjectRef.lock();
    if (!isRefValid(subClip->Clip_ObjectRef, true)) return nullptr;
    return subClip->Clip_ObjectRef.lock();
}

// Moves the keyframes of the chain's components and their sub-components by shift; the chains
// inside compound components are checked by the compound keyframe fix instead.
void shiftTrackItemKeyframes(ReplaceAndFixActions& actions, const ComponentChainXMLInfos& chain,
                             const PrProjAction& action, double shift) {
    // Holds the keyframe actions already moved in this call, so an action shared by several params
    // gets the shift once.
    std::set<const PrProjAction*> shifted;
    for (const auto& componentRef : chain.Component_ObjectRefs) {
        if (!isRefValid(componentRef, true)) continue;
        std::shared_ptr<FilterComponentXMLInfos> component = componentRef.lock();
        shiftComponentKeyframes(actions, *component, action, shift, shifted);
        for (const auto& subRef : component->SubComponent_ObjectRefs) {
            if (!isRefValid(subRef, true)) continue;
            std::shared_ptr<FilterComponentXMLInfos> subComponent = subRef.lock();
            shiftComponentKeyframes(actions, *subComponent, action, shift, shifted);
            // A sub-component of a sub-component throws, ending the whole rewrite.
            if (!subComponent->SubComponent_ObjectRefs.empty()) {
                QV_LOG(qvLogLevels::ERR,
                       "We don't support SubComponents of filter subComponent ! " + component->ObjectID);
                throw std::runtime_error("We don't support SubComponents of filter subComponent");
            }
        }
    }
}

void prepareTrackItemInfos(ProjectInfosXML& model, ReplaceAndFixActions& actions, const TagXMLInfos& record,
                           const PrProjActionPtr& base) {
    // Records that are not clip track items are skipped.
    const auto* trackItem = dynamic_cast<const ClipTrackItemXMLInfos*>(&record);
    if (trackItem == nullptr) return;
    std::shared_ptr<ClipXMLInfos> clip = clipOfTrackItem(*trackItem);
    if (!clip) return;
    auto& action = static_cast<SetTrackItemInfosAction&>(*base);
    // The gain goes into the XML as it stands: anything but a number could carry markup.
    if (!action.audioGain.empty() && !isDecimalNumberText(action.audioGain)) {
        QV_LOG(qvLogLevels::ERR, "Audio gain is not a decimal number for item " + action.itemID + " : \"" +
                                     action.audioGain + "\" - track item infos not set");
        return;
    }
    // A clip played backwards gets every change negated.
    const auto direction = [&](double change) { return clip->PlayBackwards ? -change : change; };
    if (action.setInOutPoints && isRefValid(trackItem->Components_ObjectRef, false)) {
        // Example: original in point 1000 and new in point 400 give a shift of 600 (-600 when
        // backwards) for the compound keyframes.
        const double shift =
            direction(static_cast<double>(action.originalInPoint) - static_cast<double>(action.trackItemInPoint));
        fixCompoundKeyframes(model, actions, trackItem->Components_ObjectRef.lock(), base, kFixKeyFramesTrackItem,
                             action.hasOriginalInPoint && action.hasCompoundKeyframes, action.compoundKeyframes, shift);
    }
    auto& clips = actions.objectIDToAction[kSetTrackItemInfos];
    // The branches are tried in order. A changed in or out point registers the clip, and the
    // handler then writes every requested value. If the in/out points are unchanged, an
    // adjustment-layer request on a clip that is already one, with no gain, marks success without
    // touching the XML.
    if (action.setInOutPoints &&
        (clip->InPoint != action.trackItemInPoint || clip->OutPoint != action.trackItemOutPoint)) {
        clips.set(clip->ObjectID, base);
        const double change =
            direction(static_cast<double>(clip->InPoint) - static_cast<double>(action.trackItemInPoint));
        if (isRefValid(trackItem->Components_ObjectRef, true))
            shiftTrackItemKeyframes(actions, *trackItem->Components_ObjectRef.lock(), action, change);
    } else if (action.setAdjustmentLayer && !clip->AdjustmentLayer) {
        clips.set(clip->ObjectID, base);
    } else if (!action.audioGain.empty()) {
        clips.set(clip->ObjectID, base);
    } else {
        action.success = true;
    }
}

// The facts of the clip element that pass 1 read, as clip flags.
int clipLineFacts(ProjectInfosXML& model, const qvUtf8String& objectID, bool& isAdjustmentLayer) {
    auto found = model.clipsInfos.find(objectID);
    if (found == model.clipsInfos.end()) return 0;
    const auto& clip = static_cast<const ClipXMLInfos&>(*found->second);
    isAdjustmentLayer = clip.AdjustmentLayer;
    return (clip.hasFrameHoldLine ? kHasFrameHoldLine : 0) | (clip.hasFrameHoldStartLine ? kHasFrameHoldStartLine : 0) |
           (clip.hasGainLine ? kHasGainLine : 0);
}

// Replaces the value of the line's <tag> element by value; false when the line holds none.
bool setElementValue(qvUtf8String& line, const std::string& tag, const std::string& value) {
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    if (line.find(open) == std::string::npos) return false;
    const qvUtf8String old = getStringBetween(line, open, close);
    return line.replaceString(qvUtf8String(open + old + close), qvUtf8String(open + value + close));
}

// The text before `at`: the indentation of a one-element line.
std::string indentBefore(const qvUtf8String& line, size_t at) { return line.substr(0, at); }

// The hold time as written into FrameHoldStart lines.
std::string holdTimeText(const HoldFrameFixAction& action) { return doubleToString(action.newHoldFrame, 0); }

// Hold-frame fix for one line. A FrameHold line of type 1, 2 or 5 becomes type 4; a line already
// at 4 is kept. Either way, a FrameHoldStart line is added after it unless the element has its
// own. A FrameHoldStart line takes the new time. On the closing </VideoClip> line, if nothing has
// succeeded and the element has no FrameHold line, both lines are inserted.
void fixHoldFrameLine(qvUtf8String& line, const qvUtf8String& objectID, int flags, HoldFrameFixAction& hold) {
    int64_t type = -1;
    // A missing FrameHold value or type 0 falls through to the checks below.
    const bool hasType = checkTagInt64(line, "<FrameHold>", "</FrameHold>", type, true);
    if (hasType && type >= 1) {
        const qvUtf8String prefix = "Hold Frame To Fix for tag " + objectID;
        if (type == kSequenceTimecodeHold) {
            QV_LOG(qvLogLevels::INFO, prefix + " is Sequence Timecode - No need to change type");
        } else if (type == 1 || type == 2 || type == 5) {
            QV_LOG(qvLogLevels::INFO,
                   prefix + " need to change type to Sequence Timecode - was initially type " + std::to_string(type));
            setElementValue(line, "FrameHold", std::to_string(kSequenceTimecodeHold));
        } else {
            return;  // types 3 and 6 and above are never changed
        }
        // A hold time line of the element takes the new time where it stands.
        if ((flags & kHasFrameHoldStartLine) != 0) return;
        std::ostringstream time;
        time.imbue(std::locale::classic());
        // Logged with the classic locale so the decimal point does not depend on the user's
        // locale; the line itself gets holdTimeText.
        time << hold.newHoldFrame;
        QV_LOG(qvLogLevels::INFO, prefix + " need to add FrameHoldStart to " + time.str());
        const size_t at = line.find("<FrameHold>");
        // The new line takes the FrameHold line's indentation, so "\t\t<FrameHold>1</FrameHold>"
        // becomes two lines at the same depth.
        line += "\n" + indentBefore(line, at) + "<FrameHoldStart>" + holdTimeText(hold) + "</FrameHoldStart>";
        hold.success = true;
        return;
    }
    if (line.find("<FrameHoldStart>") != std::string::npos) {
        const qvUtf8String old = getStringBetween(line, "<FrameHoldStart>", "</FrameHoldStart>");
        const std::string time = holdTimeText(hold);
        QV_LOG(qvLogLevels::INFO, "Hold Frame Fixed for item " + hold.itemID + " from " + old + " to " + time);
        if (setElementValue(line, "FrameHoldStart", time)) hold.success = true;
    }
    // Only the element's last line can add a missing hold, and only when nothing succeeded
    // earlier.
    const size_t end = line.find("</VideoClip>");
    if (end == std::string::npos || hold.success) return;
    // A FrameHold line that was left alone (type 0, 3 or above 5) with no FrameHoldStart is
    // reported, not given a second FrameHold line.
    if ((flags & kHasFrameHoldLine) != 0) {
        QV_LOG(qvLogLevels::ERR, "Hold Frame not fixed for item " + hold.itemID +
                                     " : its hold type is never changed and it has no FrameHoldStart");
        return;
    }
    QV_LOG(qvLogLevels::INFO, "Hold Frame has disappeared for item " + hold.itemID + " - Adding it manually");
    // The inserted lines sit one tab deeper than the closing tag and go before it.
    const std::string indent = indentBefore(line, end) + "\t";
    line = qvUtf8String(indent + "<FrameHold>4</FrameHold>\n" + indent + "<FrameHoldStart>" + holdTimeText(hold) +
                        "</FrameHoldStart>\n" + line);
    hold.success = true;
}

void setTrackItemInfosLine(qvUtf8String& line, int& flags, bool& removeLine, SetTrackItemInfosAction& action) {
    if (action.setInOutPoints) {
        // Only a line with a non-empty value is rewritten; both bits are needed before in/out
        // counts as done.
        if (!getStringBetween(line, "<InPoint>", "</InPoint>").empty() &&
            setElementValue(line, "InPoint", std::to_string(action.trackItemInPoint)))
            flags |= kInPointDone;
        if (!getStringBetween(line, "<OutPoint>", "</OutPoint>").empty() &&
            setElementValue(line, "OutPoint", std::to_string(action.trackItemOutPoint)))
            flags |= kOutPointDone;
    }
    // The true line is added after the first </Clip> line. The bit, preset at begin for clips that
    // already are adjustment layers, stops a second line.
    if (action.setAdjustmentLayer && (flags & kAdjustmentLayerDone) == 0) {
        const size_t end = line.find("</Clip>");
        if (end != std::string::npos) {
            line += "\n" + indentBefore(line, end) + "<AdjustmentLayer>true</AdjustmentLayer>";
            flags |= kAdjustmentLayerDone;
        }
    }
    // The clip was no adjustment layer: its "false" line goes, the added line says true.
    if (action.setAdjustmentLayer && getStringBetween(line, "<AdjustmentLayer>", "</AdjustmentLayer>") == "false")
        removeLine = true;
    if (!action.audioGain.empty() && (flags & kGainDone) == 0) {
        // A clip that has a Gain line gets its value replaced; otherwise a new Gain line goes
        // before the AudioChannelLayout line, at two tabs.
        if ((flags & kHasGainLine) != 0) {
            if (setElementValue(line, "Gain", action.audioGain)) flags |= kGainDone;
        } else if (!getStringBetween(line, "<AudioChannelLayout>", "</AudioChannelLayout>").empty()) {
            line = qvUtf8String("\t\t<Gain>" + action.audioGain + "</Gain>\n" + line);
            flags |= kGainDone;
        }
    }
    // Success needs every requested part written; for in/out that means flags & 6 == 6, both bits.
    const bool done =
        (!action.setInOutPoints || (flags & (kInPointDone | kOutPointDone)) == (kInPointDone | kOutPointDone)) &&
        (!action.setAdjustmentLayer || (flags & kAdjustmentLayerDone) != 0) &&
        (action.audioGain.empty() || (flags & kGainDone) != 0);
    if (done) action.success = true;
}

}  // namespace

// Accepts an optional '-', digits, an optional '.' followed by digits, and an optional exponent,
// covering the whole text. Examples: "-3.5" and "1e5" pass; "", "3.", "+3" and ".5" fail.
bool isDecimalNumberText(std::string_view text) {
    size_t at = 0;
    const auto digits = [&]() {
        const size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0)
            ++at;
        return at > start;
    };
    if (at < text.size() && text[at] == '-') ++at;
    if (!digits()) return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!digits()) return false;
    }
    return at == text.size();
}

// Only params that have keyframe times are touched. A param already entered gets the shift added
// to its action at most once per call. Any other param gets a new derived action with kind unset
// and this shift.
void shiftComponentKeyframes(ReplaceAndFixActions& actions, const FilterComponentXMLInfos& component,
                             const PrProjAction& action, double shift, std::set<const PrProjAction*>& shifted) {
    auto& entered = actions.objectIDToAction[kFixKeyFramesTrackItem];
    for (const auto& paramRef : component.Param_ObjectRefs) {
        if (!isRefValid(paramRef, true)) continue;
        std::shared_ptr<ComponentParamXMLInfos> param = paramRef.lock();
        if (param->Keyframes.empty() || getKeyframesTimes(param->Keyframes).empty()) continue;
        if (PrProjActionPtr* found = entered.find(param->ObjectID)) {
            if (shifted.insert(found->get()).second) static_cast<KeyframesFixAction&>(**found).ticksShift += shift;
            continue;
        }
        std::shared_ptr<KeyframesFixAction> derived =
            addDerivedKeyframesAction(actions, action, kFixKeyFramesTrackItem);
        derived->kind = kKindUnset;
        derived->ticksShift = shift;
        shifted.insert(derived.get());
        entered.set(param->ObjectID, derived);
    }
}

// Broken track item, subclip or clip links are logged and skipped; the action is entered under the
// clip's ObjectID.
QvResult getHoldFrameToFix(std::shared_ptr<ProjectInfosXML>, ReplaceAndFixActions& actions) {
    for (const auto& [record, action] : actions.xmlInfosToAction[kFixHoldFrameTrackItem]) {
        const auto* trackItem = dynamic_cast<const ClipTrackItemXMLInfos*>(record.get());
        if (trackItem == nullptr) continue;
        if (!isRefValid(trackItem->SubClip_ObjectRef, true)) {
            QV_LOG(qvLogLevels::ERR,
                   "Impossible to find Subclip from ClipTrackItem for fixing Hold Frame ! ClipTrackItem ObjectID : " +
                       trackItem->ObjectID);
            continue;
        }
        std::shared_ptr<SubClipXMLInfos> subClip = trackItem->SubClip_ObjectRef.lock();
        if (!isRefValid(subClip->Clip_ObjectRef, true)) {
            QV_LOG(qvLogLevels::ERR,
                   "Impossible to find Clip from Subclip for fixing Hold Frame ! ClipTrackItem ObjectID : " +
                       trackItem->ObjectID);
            continue;
        }
        actions.objectIDToAction[kFixHoldFrameTrackItem].set(subClip->Clip_ObjectRef.lock()->ObjectID, action);
    }
    return QvResult();
}

QvResult getTrackItemInfosToSet(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions) {
    for (const auto& [record, action] : actions.xmlInfosToAction[kSetTrackItemInfos])
        prepareTrackItemInfos(*model, actions, *record, action);
    return QvResult();
}

// The hold-frame map is consulted only for kind 0, while track item infos are looked up for every
// kind.
TagCallback makeClipHandler(ReplaceAndFixActions& actions) {
    return [&actions](std::shared_ptr<ProjectInfosXML> model, int kind, qvUtf8String& line,
                      const qvUtf8String& objectID, bool isBegin, int& flags, bool& removeLine) {
        PrProjActionPtr* hold = kind == 0 ? actions.objectIDToAction[kFixHoldFrameTrackItem].find(objectID) : nullptr;
        PrProjActionPtr* infos = actions.objectIDToAction[kSetTrackItemInfos].find(objectID);
        if (hold == nullptr && infos == nullptr) return;
        if (isBegin) {
            bool isAdjustmentLayer = false;
            // The begin call replaces the whole counter, so no bits carry over from an earlier
            // element.
            flags = clipLineFacts(*model, objectID, isAdjustmentLayer);
            // A clip that already is an adjustment layer keeps its one line.
            if (isAdjustmentLayer) flags |= kAdjustmentLayerDone;
            return;
        }
        // The hold fix runs before the infos edit on the same line, and both may change the line.
        if (hold != nullptr) fixHoldFrameLine(line, objectID, flags, static_cast<HoldFrameFixAction&>(**hold));
        if (infos != nullptr)
            setTrackItemInfosLine(line, flags, removeLine, static_cast<SetTrackItemInfosAction&>(**infos));
    };
}
