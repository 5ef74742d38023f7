#pragma once
// The actions of one project rewrite: the records read from the panel's actions JSON, kept per
// group and per action type, and the maps that bind them to the project model and to the XML
// elements that the second pass edits. Records are shared: a group list and the maps may hold
// the same action, so a `success` set through one is seen through all.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "prproj/prprojXML_AudioChannelGroup.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_XMLInfos.h"
#include "rewrite/insertionOrderedMap.h"

// Action types, also the index of the list that holds an action.
enum PrProjActionType : int32_t {
    kReplaceMediaPath = 0,
    kFixMarkersProjectItem = 1,
    kFixKeyFramesProjectItem = 2,
    kFixKeyFramesTrackItem = 3,
    kFixSubclip = 4,
    kFixHardSubclip = 5,
    kFixHoldFrameTrackItem = 6,
    kUnMergeClips = 7,
    kSetTrackItemInfos = 8,
    kSetSeqTrackOrder = 9,
    kRemoveSequenceTrack = 10,
    kRestoreAudioChannelGroups = 11,
};
inline constexpr int kActionTypeCount = 12;
inline constexpr int32_t kNoActionType = 13;

// What an action's itemID designates.
enum PrProjActionKind : int32_t {
    kKindProjectItem = 0,
    kKindTrackItem = 1,
    kKindNoProjectItem = 2,
    kKindSequence = 3,
    kKindUnset = 5,
};

// Global actions, also their index in globalActions and globalFlags.
enum PrProjGlobalAction : int {
    kFixProductionRef = 0,
    kUnMergeClipsAll = 1,
    kRemoveMediaHistory = 2,
};
inline constexpr int kGlobalActionCount = 3;

// The part every action shares; `type` tells which record a pointer holds.
struct PrProjAction {
    bool success = false;
    int32_t type = kNoActionType;
    int32_t kind = kKindUnset;
    qvUtf8String itemID;
    bool isFileProjectItem = false;
    qvUtf8String groupKey;
    // A text of the action (a path, an identifier, a gain) is not a valid text (a NUL, bytes that
    // are not UTF-8): the action is reported, never applied.
    bool refused = false;
};

struct ReplaceAction : PrProjAction {
    qvUtf8String input_file;
    qvUtf8String output_file;
};

struct MarkersFixAction : PrProjAction {
    qvUtf8String input_file;
    double ticksShift = 0;
};

// Types 2 and 3; also the actions the keyframe fixes derive (type 13).
struct KeyframesFixAction : PrProjAction {
    double ticksShift = 0;
    bool hasCompoundKeyframes = false;
    std::vector<qvUtf8String> compoundKeyframes;
};

struct SubClipFixAction : PrProjAction {
    qvUtf8String input_file;
};

struct HardSubClipFixAction : PrProjAction {
    qvUtf8String input_file;
    int64_t subclipInPointTicks = 0;
    int64_t subclipOutPointTicks = 0;
};

struct HoldFrameFixAction : PrProjAction {
    qvUtf8String input_file;
    double newHoldFrame = 0;
};

struct UnMergeAction : PrProjAction {
    std::map<qvUtf8String, qvUtf8String> originalTrackItemName;
    std::map<qvUtf8String, uint16_t> audioChannelToIndex;
};

struct SetTrackItemInfosAction : PrProjAction {
    bool setInOutPoints = false;
    int64_t trackItemInPoint = 0;
    int64_t trackItemOutPoint = 0;
    bool hasOriginalInPoint = false;
    int64_t originalInPoint = 0;
    bool hasCompoundKeyframes = false;
    std::vector<qvUtf8String> compoundKeyframes;
    qvUtf8String audioGain;
    bool setAdjustmentLayer = false;
};

struct SetSeqTrackOrderAction : PrProjAction {
    std::vector<int32_t> videoTrack_fromOldIndexToNew;
    std::vector<int32_t> audioTrack_fromOldIndexToNew;
};

struct RemoveSequenceTrackAction : PrProjAction {
    std::vector<uint16_t> videoTrackIndices;
    std::vector<uint16_t> audioTrackIndices;
};

struct RestoreAudioChannelGroupsAction : PrProjAction {
    std::vector<AudioChannelGroup> groups;
    std::vector<int64_t> sourceClipChannelCounts;
    std::map<qvUtf8String, qvUtf8String> groupVectorItemsXML;
    std::map<qvUtf8String, qvUtf8String> serializerBlocksXML;
    bool alreadyIdentical = false;
};

using PrProjActionPtr = std::shared_ptr<PrProjAction>;
using ActionList = std::vector<PrProjActionPtr>;
// The 12 lists of one group, index = action type.
using GroupActionLists = std::vector<std::shared_ptr<ActionList>>;

// Everything the rewrite knows about its actions; owned by the command for its whole run.
// Every map walks in insertion order. Adding an entry while walking the same map is not allowed.
class ReplaceAndFixActions {
public:
    ReplaceAndFixActions();

    // Element identifier -> the action that edits it, per type; filled by the preparations.
    std::array<InsertionOrderedMap<qvUtf8String, PrProjActionPtr>, kActionTypeCount> objectIDToAction;
    // Project-model record (by identity) -> its action, per type; filled by the resolution.
    std::array<InsertionOrderedMap<std::shared_ptr<TagXMLInfos>, PrProjActionPtr>, kActionTypeCount> xmlInfosToAction;
    // Group key -> its 12 lists, in the order the groups were first met.
    InsertionOrderedMap<qvUtf8String, std::shared_ptr<GroupActionLists>> keyToActionLists;
    std::bitset<kActionTypeCount> hasActionType;
    // fixProductionRef, unMergeClipsAll, removeMediaHistory.
    std::shared_ptr<std::vector<PrProjActionPtr>> globalActions;
    std::bitset<kGlobalActionCount> globalFlags;

    // The group's lists, created empty on first use.
    std::shared_ptr<GroupActionLists> getOrCreateActionLists(const qvUtf8String& groupKey);
    // Nothing to do: no group at all and no global action.
    bool isEmpty() const { return keyToActionLists.empty() && globalFlags.none(); }
};

// Reads the panel's actions JSON into actions. Reading stops at the first problem, whose message
// the error carries; what was stored before it stays. A text of an action that is not a valid
// text (JsonDocument::isValidText) refuses that action (`refused`, an ERR line); an "action" that
// is not one names no action, and the element is skipped as any such element is.
QvResult readJSONReplaceAndFixActions(const qvUtf8String& path, ReplaceAndFixActions& actions);

// Writes one result per action, grouped as read, to path (replacing the file). The paths of the
// action records are turned to backslash form on the way.
QvResult writeJSONReplaceAndFixActions(const qvUtf8String& path, ReplaceAndFixActions& actions);
