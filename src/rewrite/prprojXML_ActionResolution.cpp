/*
 * Works in two passes. First, every action that is not refused is filed by kind under its key
 * text. Then each model map is walked once, and each valid record whose key finds a list is bound
 * in xmlInfosToAction, per action type. Clip project items keep one entry per action; the other
 * kinds go through set, so the last action of a type replaces earlier ones but keeps the first
 * one's place.
 */
#include "rewrite/prprojXML_ActionResolution.h"

#include <memory>
#include <unordered_map>

#include "prproj/prprojXML_Tools.h"

namespace {

// Key text -> the actions filed under it, in the order met.
using ActionTable = std::unordered_map<qvUtf8String, ActionList>;

// One table per record kind searched; project items are split between clip and file items by
// isFileProjectItem.
struct WorkingTables {
    ActionTable clipItems;
    ActionTable fileItems;
    ActionTable trackItems;
    ActionTable noProjectItem;
    ActionTable sequences;
};

void fileAction(WorkingTables& tables, const PrProjActionPtr& action) {
    // Refused actions are left out here, so they stay in their groups yet bind nothing.
    if (action->refused) return;
    switch (action->kind) {
        case kKindProjectItem: {
            ActionTable& table = action->isFileProjectItem ? tables.fileItems : tables.clipItems;
            table[action->itemID].push_back(action);
            break;
        }
        case kKindTrackItem:
            tables.trackItems[action->itemID].push_back(action);
            break;
        // Other action types of this kind are filed nowhere.
        case kKindNoProjectItem:
            // Only a media replacement names no project item: its media path is the key.
            if (action->type == kReplaceMediaPath)
                tables.noProjectItem[static_cast<const ReplaceAction&>(*action).input_file].push_back(action);
            break;
        case kKindSequence:
            tables.sequences[action->itemID].push_back(action);
            break;
        // Actions of any other kind, such as global ones, are filed nowhere.
        default:
            break;
    }
}

// The list filed under the record's <ID>, else under its identifier; nullptr when neither.
const ActionList* lookUp(const ActionTable& table, const qvUtf8String& id, const qvUtf8String& objectID) {
    // An empty <ID> is not looked up. When the <ID> finds a list, the actions filed under the
    // identifier are not used for this record.
    if (!id.empty()) {
        auto found = table.find(id);
        if (found != table.end()) return &found->second;
    }
    auto found = table.find(objectID);
    return found == table.end() ? nullptr : &found->second;
}

// Every valid record of map whose key list is found; the last action of a type wins.
template <typename Record, typename KeyOf>
void bindLastWins(const TagXMLInfosMap& map, const ActionTable& table, ReplaceAndFixActions& actions, KeyOf keyOf) {
    // With no actions of this kind, the model map is not walked.
    if (table.empty()) return;
    for (const auto& [objectID, record] : map) {
        // Records that were never filled, and other invalid ones, are logged and skipped.
        if (!isRefValid(record, true)) continue;
        const ActionList* found = keyOf(static_cast<const Record&>(*record), table);
        if (found == nullptr) continue;
        // set keeps the entry's first place and replaces its action, so if a1 and then a2 of one
        // type are found, a2 stays.
        for (const PrProjActionPtr& action : *found)
            actions.xmlInfosToAction[static_cast<size_t>(action->type)].set(record, action);
    }
}

void bindClipProjectItems(const ProjectInfosXML& model, const ActionTable& table, ReplaceAndFixActions& actions) {
    if (table.empty()) return;
    for (const auto& [objectID, record] : model.clipProjectItemsInfos) {
        if (!isRefValid(record, true)) continue;
        const auto& item = static_cast<const ClipProjectItemXMLInfos&>(*record);
        const ActionList* found = lookUp(table, item.ID, item.ObjectID);
        if (found == nullptr) continue;
        for (const PrProjActionPtr& action : *found) {
            auto& bound = actions.xmlInfosToAction[static_cast<size_t>(action->type)];
            // One entry per action: a second action of the type on this item gets a copy.
            std::shared_ptr<TagXMLInfos> key = record;
            // The map is keyed by record pointer, so each further action of a type needs a fresh
            // copy as its key. Three actions give the record plus two copies, and none of the
            // copies is in the model.
            if (bound.contains(key)) key = std::make_shared<ClipProjectItemXMLInfos>(item);
            bound.insert(key, action);
        }
    }
}

}  // namespace

QvResult resolveActionsToXMLInfos(const ProjectInfosXML& model, ReplaceAndFixActions& actions) {
    WorkingTables tables;
    // Each list keeps the order in which actions are met here, which decides the order of entries
    // and which action wins.
    for (const auto& [groupKey, lists] : actions.keyToActionLists)
        for (const std::shared_ptr<ActionList>& list : *lists)
            for (const PrProjActionPtr& action : *list)
                fileAction(tables, action);

    bindClipProjectItems(model, tables.clipItems, actions);
    bindLastWins<FileProjectItemXMLInfos>(model.fileProjectItemsInfos, tables.fileItems, actions,
                                          [](const FileProjectItemXMLInfos& item, const ActionTable& table) {
                                              return lookUp(table, item.ID, item.ObjectID);
                                          });
    bindLastWins<ClipTrackItemXMLInfos>(model.clipTrackItemInfos, tables.trackItems, actions,
                                        [](const ClipTrackItemXMLInfos& item, const ActionTable& table) {
                                            return lookUp(table, item.ID, item.ObjectID);
                                        });
    bindLastWins<MediaXMLInfos>(model.mediasInfos, tables.noProjectItem, actions,
                                [](const MediaXMLInfos& media, const ActionTable& table) -> const ActionList* {
                                    // The path is normalised on a copy, so the model keeps its own
                                    // text. Every media whose normalised path equals an action's
                                    // key is bound.
                                    std::string path = media.FilePath;
                                    processMediaPath(path);
                                    auto found = table.find(qvUtf8String(path));
                                    return found == table.end() ? nullptr : &found->second;
                                });
    bindLastWins<SequenceXMLInfos>(model.sequencesInfos, tables.sequences, actions,
                                   [](const SequenceXMLInfos& sequence, const ActionTable& table) -> const ActionList* {
                                       // Sequences are found by identifier only.
                                       auto found = table.find(sequence.ObjectID);
                                       return found == table.end() ? nullptr : &found->second;
                                   });
    return QvResult();
}
