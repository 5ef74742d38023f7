// Remix clips: a clip whose source is a sequence of the audio clips it was made from, standing
// for the project item of those clips, or failing that for its original child clip.

#include <stdexcept>

#include "analysis/prprojXML_ProjectInfosXML_sequences.h"
#include "prproj/timelineTools.h"

namespace {

// Resolves what the track item of a remix clip stands for. processRemixClipIfNeeded marks the
// clip's source sequence as a remix sequence. For a direct clip, it then links the track item to
// the one project item behind the clips on that sequence's group of kind 2. When none is found, it
// falls back to the original child clip's master clip, and failing that to the first media of that
// master's clips. Called for an original clip, it only marks the sequence. Some inconsistent
// projects end the analysis with std::runtime_error.
constexpr const char* kFunction = "processRemixClipIfNeeded";
// Clip kind value that marks a remix clip; the sequence walk compares clip kinds against the same
// value.
constexpr int kRemixClipKind = 4;

// Points the track item at the project item and lists the item under it. addIfAbsent stops a
// project item met on several clips of the remix sequence from listing the track item twice.
void standFor(TrackItemInfos& ti, const std::shared_ptr<TrackItemInfos>& trackItem,
              const std::shared_ptr<ProjectItemInfos>& projectItem) {
    ti.projectItem_ref = projectItem;
    addIfAbsent(projectItem->trackItemNodeIdList, trackItem);
}

// Step 3.4: the project item of the clips on the remix sequence's audio tracks; true when one
// was found. Clips of two different project items end the analysis.
bool findProjectItemInRemixSequence(const ClipXMLInfos& clip, const SequenceXMLInfos& remixXML,
                                    const std::shared_ptr<TrackItemInfos>& trackItem, ProjectInfos& infos) {
    TrackItemInfos& ti = *trackItem;
    bool projectItemFound = false;
    // Only items of groups of kind 2 are visited. A clip whose project item equals the one already
    // linked passes the check below and relinks to the same record.
    forEachClipTrackItem(remixXML, 2, true, [&](const ClipTrackItemXMLInfos& item) {
        auto sub = validRef(item.SubClip_ObjectRef, true);
        auto master = sub ? validRef(sub->MasterClip_ObjectURef, true) : nullptr;
        if (!master) return;
        for (const auto& clipItemRef : master->clipProjectItems) {
            auto clipItem = validRef(clipItemRef, true);
            if (!clipItem) continue;
            auto projectItem = infos.getOrCreateProjectItemInfos(clipItem->ObjectID);
            auto current = ti.projectItem_ref.lock();
            // The first project item found is already linked when a second, different one is met,
            // so the throw leaves the track item pointing at the first.
            if (current && current != projectItem) {
                const qvUtf8String text =
                    "Remix Clip " + clip.ObjectID + " - Remix Sequence has clips with different Project Items !";
                QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, text);
                throw std::runtime_error(text);
            }
            standFor(ti, trackItem, projectItem);
            projectItemFound = true;
        }
    });
    return projectItemFound;
}

// Steps 5 to 7: the project item of the original child clip's master clip, failing that the
// first media of its clips.
void standInFromOriginalChildClip(ProjectInfosXML& model, const ClipXMLInfos& clip,
                                  const ObjectIDMap& masterClipToProjectItem,
                                  const std::shared_ptr<TrackItemInfos>& trackItem, ProjectInfos& infos) {
    TrackItemInfos& ti = *trackItem;
    // This ERR line is written on every fallback, before it is known whether the fallback finds
    // anything.
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction,
              "Remix Clip " + clip.ObjectID +
                  " - Impossible to find Project Item from Sequence Source - Checking now from OriginalChildClip");
    auto originalChild = validRef(clip.OriginalChildClip_ObjectRef, true);
    if (!originalChild) {
        const qvUtf8String text = "Remix Clip should have an OriginalChildClip_ObjectRef : " + clip.ObjectID;
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, text);
        throw std::runtime_error(text);
    }
    auto master = validRef(originalChild->MasterClip_ObjectURef, true);
    // A missing master clip leaves the track item linked to nothing, with no exception and no
    // result error.
    if (!master) return;

    auto known = masterClipToProjectItem.find(master->ObjectID);
    if (known != masterClipToProjectItem.end()) {
        const qvUtf8String& id = known->second;
        // The mapped ID is used directly as the project item key, but only after checking that the
        // model's clip project items hold it.
        if (!model.clipProjectItemsInfos.count(id)) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, "projectItemObjectID is not in List ! " + id);
            throw std::runtime_error("projectItemObjectID is not in List !" + id);
        }
        standFor(ti, trackItem, infos.getOrCreateProjectItemInfos(id));
        return;
    }

    QV_LOG_AS(qvLogLevels::WARN, __FILE__, kFunction,
              "Remix Clip has OriginalChildClip linked to MasterClip without associated Project Item - MasterClipID: " +
                  master->ObjectID);
    // Only the first clip with a valid media source and media is used: its media becomes the
    // item's other dependency, and the function returns. With none, nothing is linked.
    for (const auto& clipRef : master->Clip_ObjectRefs) {
        auto candidate = validRef(clipRef, true);
        if (!candidate) continue;
        auto mediaSource = validRef(candidate->MediaSource_ObjectRef, false);
        if (!mediaSource) continue;
        auto media = validRef(mediaSource->Media_ObjectURef, true);
        if (!media) continue;
        auto mediaInfos = infos.getOrCreateMediaInfos(media->FilePath);
        ti.mediaOtherDep = mediaInfos;
        addIfAbsent(mediaInfos->trackItemsDirectDep, trackItem);
        return;
    }
}

}  // namespace

void processRemixClipIfNeeded(ProjectInfosXML& model, const std::shared_ptr<ClipXMLInfos>& clip,
                              const ObjectIDMap& masterClipToProjectItem, bool fromOriginalClip,
                              const std::shared_ptr<TrackItemInfos>& trackItem, ProjectInfos& infos) {
    // Non-remix clips are left untouched. For an original clip (fromOriginalClip true),
    // isRemixClip is not set and only the remix sequence is marked.
    if (!clip || clip->kind != kRemixClipKind) return;
    TrackItemInfos& ti = *trackItem;
    if (!fromOriginalClip) ti.isRemixClip = true;

    bool projectItemFound = false;
    auto source = validRef(clip->SequenceSource_ObjectRef, true);
    auto remixXML = source ? validRef(source->Sequence_ObjectURef, true) : nullptr;
    if (remixXML) {
        auto remix = infos.getOrCreateSequenceInfos(remixXML->ObjectID);
        remix->isRemixSequence = true;
        // Original clips stop here, before any link is made for the track item.
        if (fromOriginalClip) return;
        ti.remixSequence = remix;
        projectItemFound = findProjectItemInRemixSequence(*clip, *remixXML, trackItem, infos);
    }
    // The fallback runs both when the clip has no valid sequence source and when its sequence gave
    // no project item.
    if (fromOriginalClip || projectItemFound) return;
    standInFromOriginalChildClip(model, *clip, masterClipToProjectItem, trackItem, infos);
}
