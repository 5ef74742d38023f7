#pragma once
// Small helpers shared by the analysis and the rewrite: following a tag-record reference after
// its validity test.

#include <memory>
#include <string>

#include "core/qvLogging.h"
#include "prproj/prprojXML_ProjectInfosXML.h"

// The record ref leads to when it is valid (a live, filled record), else an empty pointer. An
// invalid reference is logged at ERR when logIfInvalid.
template <typename T>
std::shared_ptr<T> validRef(const std::weak_ptr<T>& ref, bool logIfInvalid) {
    std::shared_ptr<T> record = ref.lock();
    // Moved out, not copied: a copy and the release of the original are two more atomic
    // operations on the record's count, for every reference the walks follow.
    if (isRefValid(record, logIfInvalid)) return record;
    return nullptr;
}

// Calls visit with every valid clip track item of sequence, group by group, track by track, in
// element order. groupKind 0 takes every track group, otherwise only groups of that kind.
// Invalid groups are logged when logInvalidGroups; invalid tracks and items always are.
template <typename Visit>
void forEachClipTrackItem(const SequenceXMLInfos& sequence, int groupKind, bool logInvalidGroups, Visit&& visit) {
    for (const auto& groupRef : sequence.TrackGroup_ObjectRefs) {
        auto group = validRef(groupRef, logInvalidGroups);
        if (!group || (groupKind != 0 && group->kind != groupKind)) continue;
        for (const auto& trackEntry : group->Track_ObjectURefs) {
            auto track = validRef(trackEntry.second, true);
            if (!track) continue;
            for (const auto& itemEntry : track->ClipItem_ObjectRefs)
                if (auto item = validRef(itemEntry.second, true)) visit(*item);
        }
    }
}
