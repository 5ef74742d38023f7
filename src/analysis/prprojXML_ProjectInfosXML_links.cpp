// Filtered links: of the track items a sequence's persistent groups bind together, each item
// keeps the partners that behave as the same clip (same place, project item, speed and
// direction).

#include "analysis/prprojXML_ProjectInfosXML_fill.h"
#include "analysis/timelineTools.h"

namespace {

constexpr const char* kFunction = "addFilteredLinksToTrackItems";

bool behavesAsSameClip(const TrackItemInfos& h, const TrackItemInfos& n) {
    if (&h == &n) return false;
    if (h.start != n.start || h.end != n.end) return false;
    if (h.projectItem_ref.lock() != n.projectItem_ref.lock()) return false;
    if (h.speed != n.speed || h.isSpeedReversed != n.isSpeedReversed) return false;
    return h.objectId != n.objectId;
}

}  // namespace

void addFilteredLinksToTrackItems(ProjectInfosXML& model, ProjectInfos& infos) {
    const auto& trackItems = infos.objectIDToTrackItemInfos;
    for (const auto& sequenceEntry : infos.idToSequenceInfos) {
        auto sequence = findXMLInfos<SequenceXMLInfos>(model.sequencesInfos, sequenceEntry.first);
        if (!sequence) continue;
        for (const auto& groupRef : sequence->PersistentGroup_ObjectRefs) {
            auto group = groupRef.lock();
            if (!group) continue;
            for (const auto& aRef : group->TrackItem_ObjectRefs) {
                auto a = validRef(aRef, false);
                if (!a) continue;
                auto h = trackItems.find(a->ObjectID);
                if (h == trackItems.end()) {
                    QV_LOG_AS(qvLogLevels::WARN, __FILE__, kFunction,
                              "Could not found track item in map objectIDToTrackItemInfos (probably linked item has "
                              "been deleted but still in link tag in prproj xml) - ID: " +
                                  a->ObjectID);
                    continue;
                }
                for (const auto& bRef : group->TrackItem_ObjectRefs) {
                    auto b = validRef(bRef, false);
                    if (!b) continue;
                    auto n = trackItems.find(b->ObjectID);
                    if (n == trackItems.end()) {
                        QV_LOG_AS(qvLogLevels::WARN, __FILE__, kFunction,
                                  "Could not found linked track item in map objectIDToTrackItemInfos (probably linked "
                                  "item has been deleted but still in link tag in prproj xml) - ID: " +
                                      a->ObjectID);
                        continue;
                    }
                    if (behavesAsSameClip(*h->second, *n->second))
                        h->second->filteredLinkedTrackItems.push_back(n->second);
                }
            }
        }
    }
}
