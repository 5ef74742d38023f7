// The results JSON of a rewrite: one object per action, in the groups of the actions JSON.

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/JsonDocument.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

namespace {

// Indexed by global flag bit: bit i of globalFlags reports under the name at i, so the "global"
// array lists its actions in this order whatever order the file gave them in.
constexpr const char* kGlobalActionNames[kGlobalActionCount] = {"fixProductionRef", "unMergeClipsAll",
                                                                "removeMediaHistory"};

// The panel gets paths in Windows form; the record keeps that form too.
const qvUtf8String& toBackslashes(qvUtf8String& path) {
    // Works in place on the caller's string, so the stored action field itself changes:
    // "D:/out/x.mov" becomes "D:\out\x.mov", and a second pass over it changes nothing.
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The members of one result object between "action" and "success".
class ResultMembers {
public:
    // Holds references only, so it must not outlive the document or the object it fills; each call
    // appends one member, so call order is the member order of the written object.
    ResultMembers(JsonDocument& document, JsonValue& object) : m_document(document), m_object(object) {}
    void text(const char* key, const qvUtf8String& value) { m_document.addString(m_object, key, value); }
    // Takes a non-const reference because the path is converted in place before it is written.
    void path(const char* key, qvUtf8String& value) { text(key, toBackslashes(value)); }
    void flag(const char* key, bool value) { m_document.addBool(m_object, key, value); }
    void integer(const char* key, int64_t value) { m_document.addInt64(m_object, key, value); }
    void number(const char* key, double value) { m_document.addDouble(m_object, key, value); }

private:
    JsonDocument& m_document;
    JsonValue& m_object;
};

// How one list reports its actions. The list, not the record's own type, decides the form:
// derived keyframe actions carry type 13 in lists 2 and 3.
struct ListReport {
    // Index into a group's lists; the same index picks the list and, through the cast in members,
    // the record type read from it.
    int list;
    // Written as the "action" value, which can differ from the name read: the kUnMergeClips list
    // reports "unMergeClip" for actions read as "unMergeClips".
    const char* action;
    // Adds the members between "action" and "success"; it gets the base reference of a record of
    // the list's derived type.
    void (*members)(ResultMembers& out, PrProjAction& action);
};

template <typename Action>
Action& as(PrProjAction& action) {
    // static_cast does no runtime check, so each call relies on the list index matching the type
    // the reader stored in that list.
    return static_cast<Action&>(action);
}

// Shared by both keyframe lists, so a derived record appended to either list reports the same
// members as one read from the file.
void keyframesMembers(ResultMembers& out, PrProjAction& base) {
    out.text("itemID", base.itemID);
    out.number("ticksShift", as<KeyframesFixAction>(base).ticksShift);
}

// Reports the record's itemID under the key "sequenceID", the key these actions are read from.
void sequenceMembers(ResultMembers& out, PrProjAction& base) { out.text("sequenceID", base.itemID); }

// In the order in which a group reports its lists.
constexpr ListReport kListReports[kActionTypeCount] = {
    {kReplaceMediaPath, "replaceMediaPath",
     [](ResultMembers& out, PrProjAction& base) {
         auto& action = as<ReplaceAction>(base);
         out.flag("isFileProjectItem", action.isFileProjectItem);
         out.text("projectItemID", action.itemID);
         out.path("input_file", action.input_file);
         out.path("output_file", action.output_file);
     }},
    {kFixSubclip, "fixSubclip",
     [](ResultMembers& out, PrProjAction& base) {
         out.path("input_file", as<SubClipFixAction>(base).input_file);
         out.text("projectItemID", base.itemID);
     }},
    {kFixHardSubclip, "fixHardSubclip",
     [](ResultMembers& out, PrProjAction& base) {
         // No item ID is written for this action, unlike every other entry of this table.
         auto& action = as<HardSubClipFixAction>(base);
         out.path("input_file", action.input_file);
         out.integer("subclipInPointTicks", action.subclipInPointTicks);
         out.integer("subclipOutPointTicks", action.subclipOutPointTicks);
     }},
    {kFixKeyFramesProjectItem, "fixKeyFrames_projectItem", keyframesMembers},
    {kFixKeyFramesTrackItem, "fixKeyFrames_trackItem", keyframesMembers},
    {kFixMarkersProjectItem, "fixMarkers_projectItem",
     [](ResultMembers& out, PrProjAction& base) {
         auto& action = as<MarkersFixAction>(base);
         out.path("input_file", action.input_file);
         out.text("itemID", action.itemID);
         out.number("ticksShift", action.ticksShift);
     }},
    {kFixHoldFrameTrackItem, "fixHoldFrame_trackItem",
     [](ResultMembers& out, PrProjAction& base) {
         auto& action = as<HoldFrameFixAction>(base);
         out.path("input_file", action.input_file);
         out.text("itemID", action.itemID);
         out.number("newHoldFrame", action.newHoldFrame);
     }},
    {kUnMergeClips, "unMergeClip", [](ResultMembers& out, PrProjAction& base) { out.text("itemID", base.itemID); }},
    {kRestoreAudioChannelGroups, "restoreAudioChannelGroups_projectItem",
     [](ResultMembers& out, PrProjAction& base) {
         auto& action = as<RestoreAudioChannelGroupsAction>(base);
         out.text("itemID", action.itemID);
         // The count of channel groups, not of channels: one group holding any number of channels
         // gives 1.
         out.integer("clipChannelsNumber", static_cast<int64_t>(action.groups.size()));
         out.flag("alreadyIdentical", action.alreadyIdentical);
     }},
    {kSetTrackItemInfos, "setTrackItemInfos",
     [](ResultMembers& out, PrProjAction& base) {
         auto& action = as<SetTrackItemInfosAction>(base);
         out.text("itemID", action.itemID);
         // When the points are not set, "setInOutPoints" is left out rather than written as false,
         // and so are both points.
         if (action.setInOutPoints) {
             out.flag("setInOutPoints", true);
             out.integer("trackItemInPoint", action.trackItemInPoint);
             out.integer("trackItemOutPoint", action.trackItemOutPoint);
         }
         out.flag("setAdjustmentLayer", action.setAdjustmentLayer);
         // An empty gain counts as absent and writes no member.
         if (!action.audioGain.empty()) out.text("audioGain", action.audioGain);
     }},
    {kSetSeqTrackOrder, "setSeqTrackOrder", sequenceMembers},
    {kRemoveSequenceTrack, "removeSequenceTrack", sequenceMembers},
};

}  // namespace

// Rebuilds the whole file from the container: groups in the container's order, each as an array
// filled list by list in table order and record by record in list order, then the global array
// last.
QvResult writeJSONReplaceAndFixActions(const qvUtf8String& path, ReplaceAndFixActions& actions) {
    JsonDocument document;
    document.init(true);
    // Each group writes an array, even one with no list actions, except a group named "global".
    for (auto& [groupKey, lists] : actions.keyToActionLists) {
        JsonValue results(rapidjson::kArrayType);
        for (const ListReport& report : kListReports) {
            // Dereferences the group's list for this report's index; an empty list adds nothing.
            for (const PrProjActionPtr& action : *(*lists)[static_cast<size_t>(report.list)]) {
                JsonValue object(rapidjson::kObjectType);
                // "action" comes first and "success" last, with the list's own members between
                // them.
                document.addString(object, "action", report.action);
                ResultMembers members(document, object);
                report.members(members, *action);
                document.addBool(object, "success", action->success);
                document.pushValue(results, object);
            }
        }
        // A group named "global" is dropped here with its list actions unreported, so the only
        // "global" member is the one built from the flags below.
        if (groupKey != "global") document.addValue(document.root(), groupKey, results);
    }
    // With no flag set no "global" member is written at all, so an empty container writes "{}".
    if (actions.globalFlags.any()) {
        JsonValue results(rapidjson::kArrayType);
        for (int i = 0; i < kGlobalActionCount; ++i) {
            if (!actions.globalFlags.test(static_cast<size_t>(i))) continue;
            JsonValue object(rapidjson::kObjectType);
            document.addString(object, "action", kGlobalActionNames[i]);
            // Success comes from the global record at the flag's own index.
            document.addBool(object, "success", (*actions.globalActions)[static_cast<size_t>(i)]->success);
            document.pushValue(results, object);
        }
        document.addValue(document.root(), "global", results);
    }
    // The error keeps the failed write's kind but replaces its message with a fixed one.
    if (const QvResult written = document.writeFile(path); written.error)
        return QvResult::failure(written.kind(), "Impossible to write JSON Replace and Fix Results File");
    return QvResult();
}
