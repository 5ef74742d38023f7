// The results JSON of a rewrite: one object per action, in the groups of the actions JSON.

#include <algorithm>
#include <string>

#include "core/JsonDocument.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

namespace {

// The order in which a group reports its lists.
constexpr int kReportOrder[kActionTypeCount] = {
    kReplaceMediaPath,
    kFixSubclip,
    kFixHardSubclip,
    kFixKeyFramesProjectItem,
    kFixKeyFramesTrackItem,
    kFixMarkersProjectItem,
    kFixHoldFrameTrackItem,
    kUnMergeClips,
    kRestoreAudioChannelGroups,
    kSetTrackItemInfos,
    kSetSeqTrackOrder,
    kRemoveSequenceTrack,
};

constexpr const char* kGlobalActionNames[kGlobalActionCount] = {"fixProductionRef", "unMergeClipsAll",
                                                                "removeMediaHistory"};

// The panel gets paths in Windows form; the record keeps that form too.
const qvUtf8String& toBackslashes(qvUtf8String& path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Builds the result of one action of list `listIndex`. The list, not the record's own type,
// decides the form: derived keyframe actions carry type 13 in lists 2 and 3.
void addResult(JsonDocument& document, JsonValue& object, int listIndex, PrProjAction& base) {
    switch (listIndex) {
        case kReplaceMediaPath: {
            auto& action = static_cast<ReplaceAction&>(base);
            document.addString(object, "action", "replaceMediaPath");
            document.addBool(object, "isFileProjectItem", action.isFileProjectItem);
            document.addString(object, "projectItemID", action.itemID);
            document.addString(object, "input_file", toBackslashes(action.input_file));
            document.addString(object, "output_file", toBackslashes(action.output_file));
            break;
        }
        case kFixSubclip: {
            auto& action = static_cast<SubClipFixAction&>(base);
            document.addString(object, "action", "fixSubclip");
            document.addString(object, "input_file", toBackslashes(action.input_file));
            document.addString(object, "projectItemID", action.itemID);
            break;
        }
        case kFixHardSubclip: {
            auto& action = static_cast<HardSubClipFixAction&>(base);
            document.addString(object, "action", "fixHardSubclip");
            document.addString(object, "input_file", toBackslashes(action.input_file));
            document.addInt64(object, "subclipInPointTicks", action.subclipInPointTicks);
            document.addInt64(object, "subclipOutPointTicks", action.subclipOutPointTicks);
            break;
        }
        case kFixKeyFramesProjectItem:
        case kFixKeyFramesTrackItem: {
            auto& action = static_cast<KeyframesFixAction&>(base);
            document.addString(
                object, "action",
                listIndex == kFixKeyFramesProjectItem ? "fixKeyFrames_projectItem" : "fixKeyFrames_trackItem");
            document.addString(object, "itemID", action.itemID);
            document.addDouble(object, "ticksShift", action.ticksShift);
            break;
        }
        case kFixMarkersProjectItem: {
            auto& action = static_cast<MarkersFixAction&>(base);
            document.addString(object, "action", "fixMarkers_projectItem");
            document.addString(object, "input_file", toBackslashes(action.input_file));
            document.addString(object, "itemID", action.itemID);
            document.addDouble(object, "ticksShift", action.ticksShift);
            break;
        }
        case kFixHoldFrameTrackItem: {
            auto& action = static_cast<HoldFrameFixAction&>(base);
            document.addString(object, "action", "fixHoldFrame_trackItem");
            document.addString(object, "input_file", toBackslashes(action.input_file));
            document.addString(object, "itemID", action.itemID);
            document.addDouble(object, "newHoldFrame", action.newHoldFrame);
            break;
        }
        case kUnMergeClips:
            document.addString(object, "action", "unMergeClip");
            document.addString(object, "itemID", base.itemID);
            break;
        case kRestoreAudioChannelGroups: {
            auto& action = static_cast<RestoreAudioChannelGroupsAction&>(base);
            document.addString(object, "action", "restoreAudioChannelGroups_projectItem");
            document.addString(object, "itemID", action.itemID);
            document.addInt(object, "clipChannelsNumber", static_cast<int>(action.groups.size()));
            document.addBool(object, "alreadyIdentical", action.alreadyIdentical);
            break;
        }
        case kSetTrackItemInfos: {
            auto& action = static_cast<SetTrackItemInfosAction&>(base);
            document.addString(object, "action", "setTrackItemInfos");
            document.addString(object, "itemID", action.itemID);
            if (action.setInOutPoints) {
                document.addBool(object, "setInOutPoints", true);
                document.addInt64(object, "trackItemInPoint", action.trackItemInPoint);
                document.addInt64(object, "trackItemOutPoint", action.trackItemOutPoint);
            }
            document.addBool(object, "setAdjustmentLayer", action.setAdjustmentLayer);
            if (!action.audioGain.empty()) document.addString(object, "audioGain", action.audioGain);
            break;
        }
        case kSetSeqTrackOrder:
            document.addString(object, "action", "setSeqTrackOrder");
            document.addString(object, "sequenceID", base.itemID);
            break;
        case kRemoveSequenceTrack:
            document.addString(object, "action", "removeSequenceTrack");
            document.addString(object, "sequenceID", base.itemID);
            break;
        default:
            break;
    }
    document.addBool(object, "success", base.success);
}

}  // namespace

QvResult writeJSONReplaceAndFixActions(const qvUtf8String& path, ReplaceAndFixActions& actions) {
    JsonDocument document;
    document.init(true);
    for (auto& [groupKey, lists] : actions.keyToActionLists) {
        JsonValue results(rapidjson::kArrayType);
        for (int listIndex : kReportOrder) {
            for (const PrProjActionPtr& action : *(*lists)[static_cast<size_t>(listIndex)]) {
                JsonValue object(rapidjson::kObjectType);
                addResult(document, object, listIndex, *action);
                document.pushValue(results, object);
            }
        }
        if (groupKey != "global") document.addValue(document.root(), groupKey, results);
    }
    if (actions.globalFlags.any()) {
        JsonValue results(rapidjson::kArrayType);
        for (int i = 0; i < kGlobalActionCount; ++i) {
            if (!actions.globalFlags.test(static_cast<size_t>(i))) continue;
            JsonValue object(rapidjson::kObjectType);
            document.addString(object, "action", kGlobalActionNames[i]);
            document.addBool(object, "success", (*actions.globalActions)[static_cast<size_t>(i)]->success);
            document.pushValue(results, object);
        }
        document.addValue(document.root(), "global", results);
    }
    if (document.writeFile(path) != JsonError::NoError)
        return QvResult("Impossible to write JSON Replace and Fix Results File");
    return QvResult();
}
