/*
 * Undoes merged clips in three steps. UnMerge_fromGlobalToIndividualActions turns the global
 * "unmerge all" flag into one UnMergeAction per project item whose master clip plays a merged-clip
 * sequence. UnMerge_fillActions then registers, under each action, the object IDs of that
 * sequence, of the master clip and of every component's subclips, master clip and audio channels,
 * along with their original names and channel group indices. addUnMergeTagProcessed installs the
 * line handlers that, during the rewrite, look those IDs up in the registry: they drop the
 * merged-clip lines, restore names, drop video chain references and fill unset channel indices.
 * The handlers only find IDs that fillActions registered, so it must run before the rewrite pass.
 */
#include "rewrite/prprojXML_UnMerge.h"

#include <limits>
#include <string>
#include <string_view>

#include "prproj/timelineTools.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"
#include "rewrite/prprojXML_ProductionRefFix.h"

namespace {

constexpr const char* kIndividualActions = "individualActions";
// Line counter of a merged-clip sequence once its first merged-clip line was dropped.
constexpr int kMergedLinesDropped = 2;
// The largest uint64_t value, which the channel serializer handler treats as an index still to be
// set.
constexpr uint64_t kMinusOne = std::numeric_limits<uint64_t>::max();

bool has(std::string_view line, std::string_view pattern) {
    return findInLine(line, pattern) != std::string_view::npos;
}

// Unchecked cast: only actions of the kUnMergeClips type may be passed.
UnMergeAction& asUnMerge(const PrProjActionPtr& action) { return static_cast<UnMergeAction&>(*action); }

// The merged-clip sequence that the clip plays, or nothing.
std::shared_ptr<SequenceXMLInfos> playedSequence(const std::weak_ptr<ClipXMLInfos>& clipRef) {
    // Follows clip, then its sequence source, then the sequence; a broken reference at any step
    // gives nullptr.
    auto clip = validRef(clipRef, true);
    if (!clip) return nullptr;
    auto source = validRef(clip->SequenceSource_ObjectRef, false);
    return source ? validRef(source->Sequence_ObjectURef, true) : nullptr;
}

// True when at least one of the master clip's clips plays a merged-clip sequence; an item without
// a valid master clip is never merged.
bool isMergedClipItem(const ClipProjectItemXMLInfos& item) {
    auto masterClip = validRef(item.MasterClip_ObjectURef, false);
    if (!masterClip) return false;
    for (const auto& clipRef : masterClip->Clip_ObjectRefs) {
        auto sequence = playedSequence(clipRef);
        if (sequence && sequence->IsMergedClip) return true;
    }
    return false;
}

// A component clip of the merged-clip sequence: its subclip, its master clip, the master clip's
// other subclips and channel serializers, all named after the master clip's original name.
void registerComponent(const ClipTrackItemXMLInfos& trackItem, const PrProjActionPtr& action,
                       InsertionOrderedMap<qvUtf8String, PrProjActionPtr>& registry) {
    auto subClip = validRef(trackItem.SubClip_ObjectRef, true);
    if (!subClip) return;
    auto component = validRef(subClip->MasterClip_ObjectURef, true);
    if (!component) return;
    UnMergeAction& unmerge = asUnMerge(action);
    // Every object registered here takes the component master clip's original name, so all of them
    // are renamed alike.
    const qvUtf8String& name = component->ComponentMasterClipOriginalName;
    unmerge.originalTrackItemName[subClip->ObjectID] = name;
    unmerge.originalTrackItemName[component->ObjectID] = name;
    registry.set(component->ObjectID, action);
    registry.set(subClip->ObjectID, action);
    for (const auto& otherRef : component->subClips) {
        auto other = otherRef.lock();
        if (!other) continue;
        registry.set(other->ObjectID, action);
        unmerge.originalTrackItemName[other->ObjectID] = name;
    }
    auto groups = validRef(component->AudioClipChannelGroups_ObjectRef, true);
    if (!groups) return;
    // The channel index written later is the position of the channel's vector within the group
    // list, narrowed to uint16_t.
    for (size_t i = 0; i < groups->ClipChannelVectorItem_ObjectRefs.size(); ++i) {
        auto vector = validRef(groups->ClipChannelVectorItem_ObjectRefs[i], true);
        if (!vector) continue;
        for (const auto& channelRef : vector->ClipChannelItem_ObjectRefs) {
            auto channel = validRef(channelRef, true);
            if (!channel) continue;
            registry.set(channel->ObjectID, action);
            unmerge.audioChannelToIndex[channel->ObjectID] = static_cast<uint16_t>(i);
        }
    }
}

// The text between <Name> and </Name> set to name; the tags themselves are never searched in.
void setName(qvUtf8String& line, const qvUtf8String& name) {
    // Precondition: the line holds both tags. 6 is the length of "<Name>", and the closing tag is
    // searched for only after the opening one; for "<Name>A</Name>", start is 0, end is 7, and one
    // character at 6 is replaced.
    const size_t start = findInLine(line, "<Name>");
    const size_t end = findInLine(line, "</Name>", start + 6);
    line.replace(start + 6, end - start - 6, name);
}

// The Name line of a registered master clip or subclip: its original name, when there is one.
void renameLine(qvUtf8String& line, const qvUtf8String& objectID, const UnMergeAction& action,
                const char* missingMessage) {
    const auto entry = action.originalTrackItemName.find(objectID);
    // An unregistered ID leaves the line unchanged and logs the message with the ID appended.
    if (entry == action.originalTrackItemName.end()) {
        QV_LOG(qvLogLevels::ERR, missingMessage + objectID);
        return;
    }
    // An empty original name keeps the current name.
    if (!entry->second.empty()) setName(line, entry->second);
}

// The value between the tags replaced by text.
void setValue(qvUtf8String& line, std::string_view open, std::string_view close, const std::string& text) {
    // Precondition: both tags are on the line; the search for the closing tag starts at the end of
    // the opening one.
    const size_t start = findInLine(line, open) + open.size();
    const size_t end = findInLine(line, close, start);
    line.replace(start, end - start, text);
}

TagCallback makeSequenceHandler(ReplaceAndFixActions& actions) {
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String& objectID,
                      bool isBegin, int& lineCounter, bool& removeLine) {
        // Only inner lines of a Sequence are examined; only the three merged-clip line kinds can
        // be dropped.
        if (isBegin) return;
        if (!has(line, "<BE.Sequence.IsMergedClip>true</BE.Sequence.IsMergedClip>") &&
            !has(line, "<MZ.MergedClip.AudioTimecodeBaseTrackNumber>") && !has(line, "<MZ.ZeroPoint>"))
            return;
        // The first merged-clip line needs the sequence to be registered; it marks the action a
        // success and sets the counter so later matching lines skip the lookup.
        if (lineCounter != kMergedLinesDropped) {
            const PrProjActionPtr* action = actions.objectIDToAction[kUnMergeClips].find(objectID);
            if (!action) return;
            (*action)->success = true;
            lineCounter = kMergedLinesDropped;
        }
        removeLine = true;
    };
}

TagCallback makeMasterClipHandler(ReplaceAndFixActions& actions) {
    TagCallback productionRef;
    // The production-ref handler is chained only when that fix is globally enabled, so both fixes
    // share one MasterClip processor.
    if (actions.globalFlags.test(kFixProductionRef)) productionRef = makeMasterClipProductionRefHandler(actions);
    return [&actions, productionRef](std::shared_ptr<ProjectInfosXML> infos, int kind, qvUtf8String& line,
                                     const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine) {
        // No isBegin check here, so every line of a registered master clip is checked: a non-empty
        // Name is restored, and the VideoComponentChain reference is dropped.
        if (const PrProjActionPtr* action = actions.objectIDToAction[kUnMergeClips].find(objectID)) {
            if (!getStringBetween(line, "<Name>", "</Name>").empty())
                renameLine(
                    line, objectID, asUnMerge(*action),
                    "Impossible to Set MasterClip Item Name - originalTrackItemName does not countain MasterClip "
                    "ObjectID ");
            else if (has(line, "<VideoComponentChain ObjectRef="))
                removeLine = true;
        }
        // A line already marked for removal is not passed on to the production-ref handler.
        if (productionRef && !removeLine) productionRef(infos, kind, line, objectID, isBegin, lineCounter, removeLine);
    };
}

TagCallback makeSubClipHandler(ReplaceAndFixActions& actions) {
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String& objectID,
                      bool isBegin, int&, bool&) {
        if (isBegin) return;
        const PrProjActionPtr* action = actions.objectIDToAction[kUnMergeClips].find(objectID);
        // Lines with no Name text, or an empty one, are left alone.
        if (!action || getStringBetween(line, "<Name>", "</Name>").empty()) return;
        renameLine(line, objectID, asUnMerge(*action),
                   "Impossible to Set Subclip Name - originalTrackItemName does not countain subclip ObjectID ");
    };
}

TagCallback makeChannelSerializerHandler(ReplaceAndFixActions& actions) {
    return [&actions](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String& objectID,
                      bool isBegin, int&, bool&) {
        if (isBegin) return;
        const PrProjActionPtr* action = actions.objectIDToAction[kUnMergeClips].find(objectID);
        if (!action) return;
        uint64_t value = 0;
        if (checkTagUInt64(line, "<SourceClipIndex>", "</SourceClipIndex>", value)) {
            // Any other SourceClipIndex value is kept; the return means such a line is never
            // checked for a channel index as well.
            if (value != kMinusOne) return;
            const UnMergeAction& unmerge = asUnMerge(*action);
            const auto index = unmerge.audioChannelToIndex.find(objectID);
            if (index == unmerge.audioChannelToIndex.end()) {
                QV_LOG(qvLogLevels::ERR,
                       "Impossible to Set Channel Serializer Number - audioChannelToIndex does not countain data " +
                           objectID);
                return;
            }
            setValue(line, "<SourceClipIndex>", "</SourceClipIndex>", std::to_string(index->second));
            return;
        }
        // An unset source channel index becomes 0 whether or not the channel was registered with a
        // group index.
        if (checkTagUInt64(line, "<mSourceChannelIndex>", "</mSourceChannelIndex>", value) && value == kMinusOne)
            setValue(line, "<mSourceChannelIndex>", "</mSourceChannelIndex>", "0");
    };
}

}  // namespace

QvResult UnMerge_fromGlobalToIndividualActions(std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("UnMerge_fromGlobalToIndividualActions"));
    // Without the global flag no actions are created and the global action is not touched.
    if (!actions.globalFlags.test(kUnMergeClipsAll)) return QvResult();
    for (const auto& [objectID, record] : infos->clipProjectItemsInfos) {
        if (!isRefValid(record, true)) continue;
        // The cast is valid because the records come from clipProjectItemsInfos, which isRefValid
        // has just checked.
        if (!isMergedClipItem(static_cast<const ClipProjectItemXMLInfos&>(*record))) continue;
        auto action = std::make_shared<UnMergeAction>();
        action->type = kUnMergeClips;
        action->kind = kKindProjectItem;
        action->itemID = record->ObjectID;
        // All created actions share the "individualActions" group, created on first use.
        action->groupKey = kIndividualActions;
        actions.getOrCreateActionLists(kIndividualActions)->at(kUnMergeClips)->push_back(action);
        actions.hasActionType.set(kUnMergeClips);
    }
    (*actions.globalActions)[kUnMergeClipsAll]->success = true;
    return QvResult();
}

QvResult UnMerge_fillActions(std::shared_ptr<ProjectInfosXML>, ReplaceAndFixActions& actions) {
    QV_LOG(qvLogLevels::INFO, qvUtf8String("UnMerge_fillActions"));
    auto& registry = actions.objectIDToAction[kUnMergeClips];
    for (const auto& entry : actions.xmlInfosToAction[kUnMergeClips]) {
        // Named, not a structured binding: clang 14 lets no lambda capture a binding.
        const PrProjActionPtr& action = entry.second;
        auto masterClip =
            validRef(static_cast<const ClipProjectItemXMLInfos&>(*entry.first).MasterClip_ObjectURef, true);
        if (!masterClip) continue;
        UnMergeAction& unmerge = asUnMerge(action);
        for (const auto& clipRef : masterClip->Clip_ObjectRefs) {
            auto sequence = playedSequence(clipRef);
            if (!sequence) continue;
            // A master clip can have clips playing ordinary sequences; those are logged and
            // skipped, and only merged ones are registered.
            if (!sequence->IsMergedClip) {
                QV_LOG(qvLogLevels::INFO, qvUtf8String("NOT MERGED CLIP"));
                continue;
            }
            registry.set(sequence->ObjectID, action);
            registry.set(masterClip->ObjectID, action);
            // The master clip keeps its own original name, registered alongside the sequence so
            // both handlers can find the action.
            unmerge.originalTrackItemName[masterClip->ObjectID] = masterClip->ComponentMasterClipOriginalName;
            forEachClipTrackItem(*sequence, 0, false, [&](const ClipTrackItemXMLInfos& trackItem) {
                registerComponent(trackItem, action, registry);
            });
        }
    }
    return QvResult();
}

QvResult addUnMergeTagProcessed(std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions,
                                std::vector<TagProcessed>& processors) {
    // No processors are added unless some unmerge action exists or the global flag is set.
    if (!actions.hasActionType.test(kUnMergeClips) && !actions.globalFlags.test(kUnMergeClipsAll)) return QvResult();
    const char* uid = "ObjectUID=\"";
    const char* id = "ObjectID=\"";
    const char* suffix = "\" ";
    // The trailing space keeps "<Sequence " from matching longer tags such as "<SequenceSource";
    // Sequence and MasterClip are keyed by ObjectUID, the other two by ObjectID, each ending at
    // the closing quote and space.
    processors.emplace_back(infos, 0, "<Sequence ", "</Sequence>", uid, suffix, makeSequenceHandler(actions));
    processors.emplace_back(infos, 0, "<MasterClip ", "</MasterClip>", uid, suffix, makeMasterClipHandler(actions));
    processors.emplace_back(infos, 0, "<SubClip ", "</SubClip>", id, suffix, makeSubClipHandler(actions));
    processors.emplace_back(infos, 0, "<ClipChannelSerializer ", "</ClipChannelSerializer>", id, suffix,
                            makeChannelSerializerHandler(actions));
    return QvResult();
}
