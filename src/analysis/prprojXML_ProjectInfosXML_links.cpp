// Filtered links: of the track items a sequence's persistent groups bind together, each item
// keeps the partners that behave as the same clip (same place, project item, speed and
// direction).

#include "analysis/prprojXML_ProjectInfosXML_fill.h"
#include "prproj/timelineTools.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr const char* kFunction = "addFilteredLinksToTrackItems";

// Whether both references lock to the same record, or both to none (a record that is gone
// counts as none), without taking a reference to it: the records are never shared under another
// pointer, so one owner is one record.
template <typename T>
bool sameRecord(const std::weak_ptr<T>& a, const std::weak_ptr<T>& b) {
    if (!a.owner_before(b) && !b.owner_before(a)) return true;
    return a.expired() && b.expired();
}

bool behavesAsSameClip(const TrackItemInfos& h, const TrackItemInfos& n) {
    if (&h == &n) return false;
    if (h.start != n.start || h.end != n.end) return false;
    if (!sameRecord(h.projectItem_ref, n.projectItem_ref)) return false;
    if (h.speed != n.speed || h.isSpeedReversed != n.isSpeedReversed) return false;
    return h.objectId != n.objectId;
}

}  // namespace

void addFilteredLinksToTrackItems(ProjectInfosXML& model, ProjectInfos& infos) {
    PlacedTrackItems none;
    addFilteredLinksToTrackItems(model, infos, none);
}

void addFilteredLinksToTrackItems(ProjectInfosXML& model, ProjectInfos& infos, PlacedTrackItems& placed) {
    auto& trackItems = infos.objectIDToTrackItemInfos;
    // A member's entry: where the analysis placed its record, else a search by its ObjectID.
    // The placed records are found in one compact sorted array, where a search of the map
    // would follow a path of tree nodes and keys spread over the heap.
    std::sort(placed.begin(), placed.end(),
              [](const auto& a, const auto& b) { return std::less<const ClipTrackItemXMLInfos*>()(a.first, b.first); });
    using Entry = InfosHashMap<TrackItemInfos>::value_type;
    auto entryOf = [&](const ClipTrackItemXMLInfos& item) -> Entry* {
        auto at = std::lower_bound(placed.begin(), placed.end(), &item, [](const auto& entry, const auto* wanted) {
            return std::less<const ClipTrackItemXMLInfos*>()(entry.first, wanted);
        });
        if (at != placed.end() && at->first == &item) return at->second;
        auto found = trackItems.find(item.ObjectID);
        return found == trackItems.end() ? nullptr : &*found;
    };
    // A group's members, each read and looked up once for the whole group rather than once per
    // pair: `item` is null for an unread member, `entry` null for one no track holds.
    struct Member {
        std::shared_ptr<ClipTrackItemXMLInfos> item;
        Entry* entry;
    };
    std::vector<Member> members;
    for (const auto& sequenceEntry : infos.idToSequenceInfos) {
        auto sequence = findXMLInfos<SequenceXMLInfos>(model.sequencesInfos, sequenceEntry.first);
        if (!sequence) continue;
        for (const auto& groupRef : sequence->PersistentGroup_ObjectRefs) {
            auto group = groupRef.lock();
            if (!group) continue;
            members.clear();
            for (const auto& ref : group->TrackItem_ObjectRefs) {
                auto item = validRef(ref, false);
                Entry* const entry = item ? entryOf(*item) : nullptr;
                members.push_back({std::move(item), entry});
            }
            for (const Member& a : members) {
                if (!a.item) continue;
                if (!a.entry) {
                    QV_LOG_AS(qvLogLevels::WARN, __FILE__, kFunction,
                              "Could not found track item in map objectIDToTrackItemInfos (probably linked item has "
                              "been deleted but still in link tag in prproj xml) - ID: " +
                                  a.item->ObjectID);
                    continue;
                }
                for (const Member& b : members) {
                    if (!b.item) continue;
                    if (!b.entry) {
                        QV_LOG_AS(qvLogLevels::WARN, __FILE__, kFunction,
                                  "Could not found linked track item in map objectIDToTrackItemInfos (probably linked "
                                  "item has been deleted but still in link tag in prproj xml) - ID: " +
                                      a.item->ObjectID);
                        continue;
                    }
                    if (behavesAsSameClip(*a.entry->second, *b.entry->second))
                        a.entry->second->filteredLinkedTrackItems.push_back(b.entry->second);
                }
            }
        }
    }
}
