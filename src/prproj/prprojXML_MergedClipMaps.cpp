/*
 * Builds two lookup maps for merged clips from a fully read model. The first loop follows each
 * clip project item through its master clip, that master's clips and their sequence sources to a
 * sequence, and maps each merged-clip sequence to the item. The second loop walks the clip track
 * items of every merged-clip sequence, follows each sub clip to its master clip, and maps that
 * master clip to the item found by the first loop. The second loop depends on the first loop's
 * map, so the order of the two loops must stay as it is.
 */
#include "prproj/prprojXML_MergedClipMaps.h"

#include "prproj/timelineTools.h"

namespace {
// Source name that the log calls report.
constexpr const char* kFunction = "generateMergedClipsSpecialInfos";
}  // namespace

void generateMergedClipsSpecialInfos(ProjectInfosXML& model) {
    // Merged-clip sequences to the clip project items that use them.
    for (const auto& [itemID, record] : model.clipProjectItemsInfos) {
        auto item = std::static_pointer_cast<ClipProjectItemXMLInfos>(record);
        // These lookups pass false and so skip broken links quietly; only the sequence and
        // track-item lookups pass true.
        auto master = validRef(item->MasterClip_ObjectURef, false);
        if (!master) continue;
        for (const auto& clipRef : master->Clip_ObjectRefs) {
            auto clip = validRef(clipRef, false);
            if (!clip) continue;
            auto source = validRef(clip->SequenceSource_ObjectRef, false);
            if (!source) continue;
            auto sequence = validRef(source->Sequence_ObjectURef, true);
            // The map is assigned, not inserted into, so when several items reach one sequence,
            // the item latest in byte order of ID wins.
            if (sequence && sequence->IsMergedClip) model.mapSequenceIDtoProjectItemID[sequence->ObjectID] = itemID;
        }
    }

    // Component master clips on the tracks of merged-clip sequences to the merged project item.
    for (const auto& entry : model.sequencesInfos) {
        // Named, not a structured binding: clang 14 lambdas cannot capture those.
        const qvUtf8String& sequenceID = entry.first;
        auto sequence = std::static_pointer_cast<SequenceXMLInfos>(entry.second);
        // Plain sequences are skipped; only merged-clip sequences' track items are mapped.
        if (!sequence->IsMergedClip) continue;
        forEachClipTrackItem(*sequence, 0, false, [&](const ClipTrackItemXMLInfos& item) {
            auto sub = validRef(item.SubClip_ObjectRef, true);
            if (!sub) return;
            auto master = validRef(sub->MasterClip_ObjectURef, true);
            if (!master) return;
            // A master clip that is not flagged as a component is logged and left out of the map.
            if (!master->IsComponentMasterClip) {
                QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction,
                          "Merged Clip Master Clip should be tagged as IsPartOfAMergedClip ! Master Clip is : " +
                              master->ObjectID);
                return;
            }
            // An entry that already exists is kept, whether it was set before the call or by an
            // earlier sequence.
            if (model.masterClipMergedTrackItem_to_MergedProjectItem.count(master->ObjectID)) return;
            // When the first loop found no project item for this sequence, nothing is mapped and
            // the sequence is logged.
            auto mapped = model.mapSequenceIDtoProjectItemID.find(sequenceID);
            if (mapped != model.mapSequenceIDtoProjectItemID.end()) {
                model.masterClipMergedTrackItem_to_MergedProjectItem[master->ObjectID] = mapped->second;
            } else {
                QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction,
                          "Merged Clip Sequence ID Should be inside the special map to Project ID ! Sequence ID : " +
                              sequenceID);
            }
        });
    }
}
