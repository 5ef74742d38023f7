/*
 * Reads the actions JSON into a ReplaceAndFixActions container. readJSONReplaceAndFixActions
 * treats each root member as a group, creates that group's twelve lists, and passes each array
 * element to readAction. readAction looks up the "action" name in a fixed table. A global name
 * only sets a flag; any other name runs a builder over an ActionMembers reader. ActionMembers
 * keeps the first failure of a required member, so a builder can read in sequence and be checked
 * once. An invalid text marks the action refused rather than failing. The first failure stops the
 * whole read, and what was stored before it stays.
 */
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

#include <cmath>
#include <functional>
#include <string>

#include "core/JsonDocument.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Each element of a group's array counts toward this cap, including skipped ones. After the
// 10000th element, the rest of that array is skipped with an ERR line.
constexpr int MAX_ACTION_PER_KEY = 10000;
// After this many groups, the remaining root members are ignored and no error is returned.
constexpr int kMaxGroups = 10000;
constexpr int kMaxChannelGroups = 1000;
constexpr int kMaxTrackEntries = 100;

// Prefix of every error message this reader returns.
constexpr const char* kReadError = "Error Reading Json : ";
constexpr const char* kKeyNotFound = "Key not found in Object";
constexpr const char* kSyntaxError = "Error Syntax";

// Every line the reader logs names it, from whichever helper or lambda it comes.
#define READER_LOG(level, message) QV_LOG_AS((level), __FILE__, "readJSONReplaceAndFixActions", (message))

// Reads the members of one action object. The first failure of a required member is kept and
// every later read does nothing, so a reader can list its members one after the other.
class ActionMembers {
public:
    ActionMembers(const JsonValue& object, const std::string& group, int groupIndex)
        : m_object(object), m_group(group), m_groupIndex(groupIndex) {}

    bool failed() const { return m_failed; }
    const QvResult& error() const { return m_error; }

    // Ends the reading with the key error of `key`.
    void fail(const std::string& key, const char* reason) {
        // Only the first failure is kept, so the message names the key that broke first.
        if (m_failed) return;
        m_failed = true;
        // groupIndex is the group's position among the root members, not the element's position.
        // Example: for group "A" at index 0 with itemID missing, the message is "Error Reading
        // Json : At main action A Object at index 0 and key : itemID : Key not found in Object".
        m_error = QvResult(std::string(kReadError) + "At main action " + m_group + " Object at index " +
                           std::to_string(m_groupIndex) + " and key : " + key + " : " + reason);
    }
    void failOn(const std::string& key, JsonError error) {
        // NotFound gives the missing-key reason; every other error counts as a syntax error.
        fail(key, error == JsonError::NotFound ? kKeyNotFound : kSyntaxError);
    }

    void text(const char* key, qvUtf8String& out) {
        std::string value;
        bool valid = true;
        // An invalid text is still stored as shown. readText only notes its key, so readAction can
        // refuse the action.
        if (require(key, readText(key, value, valid))) out = value;
    }
    // A path, normalised as the rewrite compares paths (one that is not a valid text stays as
    // shown). asRead, when given, gets the text before normalisation.
    void path(const char* key, qvUtf8String& out, qvUtf8String* asRead = nullptr) {
        std::string value;
        bool valid = true;
        if (!require(key, readText(key, value, valid))) return;
        out = value;
        if (asRead) *asRead = value;
        // Normalisation is skipped for an invalid text, so the stored value stays as the JSON held
        // it.
        if (valid) processMediaPath(out);
    }
    // The key of the first text read that is not valid, empty when all were; why; and the text shown.
    const std::string& refusedKey() const { return m_refusedKey; }
    const char* refusedReason() const { return m_refusedReason; }
    const std::string& refusedText() const { return m_refusedText; }
    void int64(const char* key, int64_t& out) { require(key, JsonDocument::getInt64(m_object, key, out)); }
    void number(const char* key, double& out) { require(key, JsonDocument::getDouble(m_object, key, out)); }
    void boolean(const char* key, bool& out) { require(key, JsonDocument::getBool(m_object, key, out)); }

    // Optional members: missing or mistyped leaves out at its default. True when read.
    bool optionalBool(const char* key, bool& out) {
        // Returns false after an earlier failure even when the member is present, and out keeps
        // its default.
        return !m_failed && JsonDocument::getBool(m_object, key, out) == JsonError::NoError;
    }
    bool optionalInt64(const char* key, int64_t& out) {
        return !m_failed && JsonDocument::getInt64(m_object, key, out) == JsonError::NoError;
    }
    void optionalText(const char* key, qvUtf8String& out) {
        std::string value;
        bool valid = true;
        // The text goes through readText, so an invalid optional text, such as audioGain, still
        // refuses the action.
        if (!m_failed && readText(key, value, valid) == JsonError::NoError) out = value;
    }
    // The texts up to the first element that is not one; the flag only when all are texts.
    void compoundKeyframes(std::vector<qvUtf8String>& out, bool& complete) {
        if (m_failed) return;
        std::vector<std::string> texts;
        // complete is true only when the whole array reads as texts. Whatever the result, texts is
        // copied into out.
        complete = JsonDocument::getStringArray(m_object, "compoundKeyframes", texts) == JsonError::NoError;
        out.assign(texts.begin(), texts.end());
    }
    // At most 100 elements; one that is not a 32-bit integer reads -1. A member that is not an
    // array counts as absent.
    std::vector<int32_t> trackArray(const char* key) const {
        std::vector<int32_t> values;
        const JsonValue* array = member(key);
        if (m_failed || array == nullptr || !array->IsArray()) return values;
        for (const JsonValue& element : array->GetArray()) {
            // Reading stops at 100 values; later elements are dropped without error.
            if (static_cast<int>(values.size()) == kMaxTrackEntries) break;
            // An element such as "x" or 2.5 reads -1, so the remaining values keep their
            // positions.
            values.push_back(element.IsInt() ? element.GetInt() : -1);
        }
        return values;
    }
    const JsonValue* member(const char* key) const {
        if (!m_object.IsObject()) return nullptr;
        auto found = m_object.FindMember(key);
        return found == m_object.MemberEnd() ? nullptr : &found->value;
    }

private:
    // Every text of an action is read whole: one that is not valid (a NUL, bytes that are not
    // UTF-8) is kept as shown and its key noted, so that the action is refused, never applied to
    // the element or the file that the text before its NUL would name.
    JsonError readText(const char* key, std::string& value, bool& valid) {
        const JsonError error = JsonDocument::getText(m_object, key, value, valid);
        // Only the first invalid text is recorded. Later invalid texts are still read but not
        // noted.
        if (error == JsonError::NoError && !valid && m_refusedKey.empty()) {
            const JsonValue& raw = *member(key);
            m_refusedKey = key;
            m_refusedReason = JsonDocument::isWhole(std::string_view(raw.GetString(), raw.GetStringLength()))
                                  ? "is not valid UTF-8"
                                  : "holds a control character";
            m_refusedText = value;
        }
        return error;
    }

    // Once a failure is kept, every later required read returns false without touching its field,
    // so the builder's remaining fields stay at their defaults.
    bool require(const char* key, JsonError error) {
        if (m_failed) return false;
        if (error != JsonError::NoError) {
            failOn(key, error);
            return false;
        }
        return true;
    }

    const JsonValue& m_object;
    const std::string& m_group;
    int m_groupIndex;
    bool m_failed = false;
    QvResult m_error;
    std::string m_refusedKey;
    // Stays empty until a text is refused.
    const char* m_refusedReason = "";
    std::string m_refusedText;
};

// Keeps the low 16 bits of each value. For example, -1 becomes 65535 and 70000 becomes 4464.
std::vector<uint16_t> lowSixteenBits(const std::vector<int32_t>& values) {
    std::vector<uint16_t> out;
    out.reserve(values.size());
    for (int32_t value : values)
        out.push_back(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
    return out;
}

// "groups" is required: missing fails with the missing-key reason, and a non-array fails with the
// syntax reason. Any element that is not an object, or that has a bad type or channels member,
// stops the whole read.
void readChannelGroups(ActionMembers& in, std::vector<AudioChannelGroup>& groups) {
    const JsonValue* array = in.member("groups");
    if (array == nullptr) return in.fail("groups", kKeyNotFound);
    if (!array->IsArray()) return in.fail("groups", kSyntaxError);
    int count = 0;
    for (const JsonValue& element : array->GetArray()) {
        // The check happens before the increment, so the 1001st element breaks and at most 1000
        // groups are read.
        if (count++ == kMaxChannelGroups) break;
        if (!element.IsObject()) return in.fail("groups (object)", kSyntaxError);
        int type = 0;
        if (JsonError error = JsonDocument::getInt(element, "type", type); error != JsonError::NoError)
            return in.failOn("groups type", error);
        std::vector<int> channels;
        if (JsonError error = JsonDocument::getIntArray(element, "channels", channels); error != JsonError::NoError)
            return in.failOn("groups channels", error);
        AudioChannelGroup group;
        group.type = type >= 0 ? type : -1;
        // Channels are taken in pairs, so [0,1,2] gives one pair (0,1) and the trailing 2 is
        // dropped. A negative value such as -5 becomes -1.
        for (size_t i = 0; i + 1 < channels.size(); i += 2)
            group.channels.emplace_back(channels[i] >= 0 ? channels[i] : -1,
                                        channels[i + 1] >= 0 ? channels[i + 1] : -1);
        groups.push_back(std::move(group));
    }
}

// Optional member. A missing member or a non-array leaves counts empty.
void readSourceClipChannelCounts(ActionMembers& in, std::vector<int64_t>& counts) {
    const JsonValue* array = in.member("sourceClipChannelCounts");
    if (array == nullptr || !array->IsArray()) return;
    // The first pass checks that every element is an integer before anything is pushed. A single
    // non-integer leaves counts empty.
    for (const JsonValue& element : array->GetArray())
        if (!element.IsInt()) return;
    for (const JsonValue& element : array->GetArray()) {
        // Any value below 1 empties the list, so [2, 0, 3] gives nothing rather than [2].
        if (element.GetInt() < 1) {
            counts.clear();
            return;
        }
        counts.push_back(element.GetInt());
    }
}

// Builds one action record from its object, or nothing when a required member fails.
using ActionBuilder = std::function<PrProjActionPtr(ActionMembers&)>;

// Sets only kind. readAction fills type, success and groupKey after the builder returns.
template <typename Record>
std::shared_ptr<Record> makeRecord(int32_t kind) {
    auto record = std::make_shared<Record>();
    record->kind = kind;
    return record;
}

PrProjActionPtr buildReplace(ActionMembers& in) {
    auto action = makeRecord<ReplaceAction>(kKindProjectItem);
    in.path("input_file", action->input_file);
    in.text("projectItemID", action->itemID);
    in.path("output_file", action->output_file);
    in.boolean("isFileProjectItem", action->isFileProjectItem);
    // If itemID failed to read, it stays empty, so kind stays kKindProjectItem.
    if (action->itemID == "noProjectItem") action->kind = kKindNoProjectItem;
    return action;
}

PrProjActionPtr buildMarkersFix(ActionMembers& in) {
    auto action = makeRecord<MarkersFixAction>(kKindProjectItem);
    qvUtf8String asRead;
    in.path("input_file", action->input_file, &asRead);
    in.text("itemID", action->itemID);
    in.number("ticksShift", action->ticksShift);
    // Rounding is checked only when ticksShift was read. For example, 12.5 becomes 13 and 2.4
    // becomes 2.
    if (!in.failed() && std::floor(action->ticksShift) != action->ticksShift) {
        READER_LOG(qvLogLevels::WARN,
                   qvUtf8String("Input Ticks for fixMarkers_projectItem is not rounded - We have to round it "
                                "otherwise project will be broken For file : " +
                                asRead));
        action->ticksShift = std::round(action->ticksShift);  // halves away from zero
    }
    return action;
}

// The closure captures kind, so one builder serves both the project-item row and the track-item
// row.
ActionBuilder keyframesFix(int32_t kind) {
    return [kind](ActionMembers& in) -> PrProjActionPtr {
        auto action = makeRecord<KeyframesFixAction>(kind);
        in.text("itemID", action->itemID);
        in.number("ticksShift", action->ticksShift);
        in.compoundKeyframes(action->compoundKeyframes, action->hasCompoundKeyframes);
        return action;
    };
}

PrProjActionPtr buildSubClipFix(ActionMembers& in) {
    auto action = makeRecord<SubClipFixAction>(kKindProjectItem);
    in.path("input_file", action->input_file);
    in.text("projectItemID", action->itemID);
    return action;
}

PrProjActionPtr buildHardSubClipFix(ActionMembers& in) {
    auto action = makeRecord<HardSubClipFixAction>(kKindProjectItem);
    in.path("input_file", action->input_file);
    in.text("projectItemID", action->itemID);
    in.int64("subclipInPointTicks", action->subclipInPointTicks);
    in.int64("subclipOutPointTicks", action->subclipOutPointTicks);
    return action;
}

PrProjActionPtr buildHoldFrameFix(ActionMembers& in) {
    auto action = makeRecord<HoldFrameFixAction>(kKindTrackItem);
    in.path("input_file", action->input_file);
    in.text("itemID", action->itemID);
    in.number("newHoldFrame", action->newHoldFrame);
    return action;
}

PrProjActionPtr buildUnMerge(ActionMembers& in) {
    auto action = makeRecord<UnMergeAction>(kKindProjectItem);
    in.text("itemID", action->itemID);
    return action;
}

PrProjActionPtr buildRestoreAudioChannelGroups(ActionMembers& in) {
    auto action = makeRecord<RestoreAudioChannelGroupsAction>(kKindProjectItem);
    in.text("itemID", action->itemID);
    if (!in.failed()) readChannelGroups(in, action->groups);
    if (!in.failed()) readSourceClipChannelCounts(in, action->sourceClipChannelCounts);
    return action;
}

PrProjActionPtr buildSetTrackItemInfos(ActionMembers& in) {
    auto action = makeRecord<SetTrackItemInfosAction>(kKindTrackItem);
    in.text("itemID", action->itemID);
    in.optionalBool("setInOutPoints", action->setInOutPoints);
    // In and out points are required only when setInOutPoints is read as true. A missing in-point
    // then fails the whole read.
    if (action->setInOutPoints) {
        in.int64("trackItemInPoint", action->trackItemInPoint);
        in.int64("trackItemOutPoint", action->trackItemOutPoint);
        // originalInPoint is optional, and hasOriginalInPoint records whether it was read.
        action->hasOriginalInPoint = in.optionalInt64("originalInPoint", action->originalInPoint);
        in.compoundKeyframes(action->compoundKeyframes, action->hasCompoundKeyframes);
    }
    in.optionalBool("setAdjustmentLayer", action->setAdjustmentLayer);
    in.optionalText("audioGain", action->audioGain);
    return action;
}

PrProjActionPtr buildSetSeqTrackOrder(ActionMembers& in) {
    auto action = makeRecord<SetSeqTrackOrderAction>(kKindSequence);
    in.text("sequenceID", action->itemID);
    // Track arrays are optional. An absent or non-array member gives an empty vector, while
    // sequenceID is required.
    action->videoTrack_fromOldIndexToNew = in.trackArray("videoTrack_fromOldIndexToNew");
    action->audioTrack_fromOldIndexToNew = in.trackArray("audioTrack_fromOldIndexToNew");
    return action;
}

PrProjActionPtr buildRemoveSequenceTrack(ActionMembers& in) {
    auto action = makeRecord<RemoveSequenceTrackAction>(kKindSequence);
    in.text("sequenceID", action->itemID);
    action->videoTrackIndices = lowSixteenBits(in.trackArray("videoTrackIndices"));
    action->audioTrackIndices = lowSixteenBits(in.trackArray("audioTrackIndices"));
    return action;
}

// One row per "action" name: the type it fills, or the global action it sets.
struct ActionRow {
    const char* name;
    int32_t type;     // kNoActionType for a global action
    int globalIndex;  // -1 for an action with a record
    ActionBuilder build;
};

// Built once on first use. Names are unique, so findActionRow's first match is the only match.
const std::vector<ActionRow>& actionTable() {
    static const std::vector<ActionRow> rows = {
        {"replaceMediaPath", kReplaceMediaPath, -1, buildReplace},
        {"fixMarkers_projectItem", kFixMarkersProjectItem, -1, buildMarkersFix},
        {"fixKeyFrames_projectItem", kFixKeyFramesProjectItem, -1, keyframesFix(kKindProjectItem)},
        {"fixKeyFrames_trackItem", kFixKeyFramesTrackItem, -1, keyframesFix(kKindTrackItem)},
        {"fixSubclip", kFixSubclip, -1, buildSubClipFix},
        {"fixHardSubclip", kFixHardSubclip, -1, buildHardSubClipFix},
        {"fixHoldFrame_trackItem", kFixHoldFrameTrackItem, -1, buildHoldFrameFix},
        {"unMergeClips", kUnMergeClips, -1, buildUnMerge},
        {"setTrackItemInfos", kSetTrackItemInfos, -1, buildSetTrackItemInfos},
        {"setSeqTrackOrder", kSetSeqTrackOrder, -1, buildSetSeqTrackOrder},
        {"removeSequenceTrack", kRemoveSequenceTrack, -1, buildRemoveSequenceTrack},
        {"restoreAudioChannelGroups_projectItem", kRestoreAudioChannelGroups, -1, buildRestoreAudioChannelGroups},
        {"fixProductionRef", kNoActionType, kFixProductionRef, nullptr},
        {"unMergeClipsAll", kNoActionType, kUnMergeClipsAll, nullptr},
        {"removeMediaHistory", kNoActionType, kRemoveMediaHistory, nullptr},
    };
    return rows;
}

// Exact, case-sensitive comparison; an unknown name gives null.
const ActionRow* findActionRow(const std::string& name) {
    for (const ActionRow& row : actionTable())
        if (name == row.name) return &row;
    return nullptr;
}

// Reads one element of a group's array into the container. False on a failure, kept in error.
bool readAction(const JsonValue& element, const qvUtf8String& group, int groupIndex, GroupActionLists& lists,
                ReplaceAndFixActions& actions, QvResult& error) {
    ActionMembers in(element, group, groupIndex);
    // An element that is not an object fails the whole read.
    if (!element.IsObject()) {
        in.fail("Impossible to get Object in Action Array", kSyntaxError);
        error = in.error();
        return false;
    }
    std::string name;
    // A missing or non-string "action", or an unknown name, skips the element and reading goes on.
    if (JsonDocument::getString(element, "action", name) != JsonError::NoError) return true;
    const ActionRow* row = findActionRow(name);
    if (row == nullptr) return true;
    // A global action only sets its flag; repeats set the same flag. Its record is the one the
    // constructor made, so nothing is stored in the group lists.
    if (row->globalIndex >= 0) {
        actions.globalFlags.set(static_cast<size_t>(row->globalIndex));
        return true;
    }
    PrProjActionPtr action = row->build(in);
    if (in.failed()) {
        error = in.error();
        return false;
    }
    // A refused action is still stored with its type and group.
    if (!in.refusedKey().empty()) {
        // Reported with the others, without success, and never bound to an element.
        action->refused = true;
        READER_LOG(qvLogLevels::ERR, "Impossible to apply " + name + " - " + in.refusedKey() + " " +
                                         in.refusedReason() + " : " + in.refusedText());
    }
    action->type = row->type;
    // success starts false. The rewrite sets it through the shared record later.
    action->success = false;
    action->groupKey = group;
    // A group's lists are indexed by action type, so the type picks the list directly.
    lists[static_cast<size_t>(row->type)]->push_back(std::move(action));
    actions.hasActionType.set(static_cast<size_t>(row->type));
    return true;
}

}  // namespace

// One record is made per global action, so handlers can index globalActions by PrProjGlobalAction
// without checking its size.
ReplaceAndFixActions::ReplaceAndFixActions() : globalActions(std::make_shared<std::vector<PrProjActionPtr>>()) {
    for (int i = 0; i < kGlobalActionCount; ++i)
        globalActions->push_back(std::make_shared<PrProjAction>());
}

std::shared_ptr<GroupActionLists> ReplaceAndFixActions::getOrCreateActionLists(const qvUtf8String& groupKey) {
    // operator[] inserts an empty entry on first use, so groups keep the order in which they were
    // first met. A repeated key returns the same lists.
    std::shared_ptr<GroupActionLists>& lists = keyToActionLists[groupKey];
    if (!lists) {
        lists = std::make_shared<GroupActionLists>();
        for (int i = 0; i < kActionTypeCount; ++i)
            lists->push_back(std::make_shared<ActionList>());
    }
    return lists;
}

QvResult readJSONReplaceAndFixActions(const qvUtf8String& path, ReplaceAndFixActions& actions) {
    JsonDocument document;
    if (const QvResult read = document.readFile(path); read.error)
        return QvResult::failure(read.kind(), kReadError + std::string(read.messageText()));
    // The root must be an object whose members are the groups.
    if (!document.root().IsObject()) return QvResult(std::string(kReadError) + "Json should be an Array");

    QvResult result;
    int groupIndex = 0;
    bool stopped = false;
    JsonDocument::forEachMember(document.root(), [&](const std::string& key, JsonValue& value) {
        // forEachMember cannot be broken out of, so once stopped is set, every remaining call
        // returns at once.
        if (stopped) return;
        if (!value.IsArray()) {
            result = QvResult(std::string(kReadError) + "Element in Object is not Array");
            stopped = true;
            return;
        }
        const qvUtf8String group(key);
        // The lists are created before any element is read. A group with an empty array, or whose
        // first element fails, still appears in keyToActionLists and so makes isEmpty false.
        std::shared_ptr<GroupActionLists> lists = actions.getOrCreateActionLists(group);
        int count = 0;
        for (const JsonValue& element : value.GetArray()) {
            if (!readAction(element, group, groupIndex, *lists, actions, result)) {
                stopped = true;
                return;
            }
            if (++count == MAX_ACTION_PER_KEY) {
                READER_LOG(qvLogLevels::ERR,
                           qvUtf8String("Error index2 " + std::to_string(count) + " >= MAX_ACTION_PER_KEY " +
                                        std::to_string(MAX_ACTION_PER_KEY)));
                break;
            }
        }
        // Counted once per group, including groups that had no elements.
        if (++groupIndex == kMaxGroups) stopped = true;
    });
    // result holds only the first failure; it stays default when every group was read.
    return result;
}
