/*
 * Builds the SequenceInfos of one parsed sequence. fillSequenceInfos reads each track group's
 * format, then fillTrack builds each track and fillTrackItemInfos each clip item. Along the way,
 * transitions, effects, masks, project item and media links, and remix and original-clip
 * dependencies are collected into the shared ProjectInfos. Records come from getOrCreate calls
 * keyed by object ID or file path. SequenceAnalysisContext carries the model, the ProjectInfos,
 * the lookup maps, a per-master-clip cache and the result shared by all these calls. Some faults
 * only set context.result and the walk goes on; others throw std::runtime_error and end the
 * analysis.
 */
#include "analysis/prprojXML_ProjectInfosXML_sequences.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "analysis/prprojXML_ProjectInfosXML_keyframes.h"
#include "prproj/timelineTools.h"
#include "prproj/prprojXML_RecordArena.h"
#include "prproj/prprojXML_EffectValues.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Function label passed to each QV_LOG_AS call in this file.
constexpr const char* kStep = "operator ()";

// Values compared with a clip's kind. kRemixClip matches kRemixClipKind in the remix step, and an
// audio item counts as an audio clip for both kAudioClip and kRemixClip.
enum ClipKind { kVideoClip = 1, kAudioClip = 2, kRemixClip = 4 };

// The log flag is handed to validRef. Callers pass false where a missing source is an expected
// case, such as a clip that has a sequence source instead.
std::shared_ptr<MediaSourceXMLInfos> mediaSourceOf(const ClipXMLInfos& clip, bool log) {
    return validRef(clip.MediaSource_ObjectRef, log);
}

std::shared_ptr<SequenceSourceXMLInfos> sequenceSourceOf(const ClipXMLInfos& clip, bool log) {
    return validRef(clip.SequenceSource_ObjectRef, log);
}

// Whether map holds id. An empty id is false without a log line; a missing one is logged at ERR.
bool isIdInMap(const TagXMLInfosMap& map, const qvUtf8String& id, const qvUtf8String& mapName) {
    if (id.empty()) return false;
    if (map.count(id)) return true;
    QV_LOG(qvLogLevels::ERR, " Map " + mapName + " does not contain id : " + id);
    return false;
}

// Turns the clip track item behind ref, at index in track, into a TrackItemInfos and stores
// it in the track and in objectIDToTrackItemInfos. Throws std::runtime_error on the project
// inconsistencies the analysis cannot go past.
void fillTrackItemInfos(const SequenceAnalysisContext& context, const std::shared_ptr<SequenceInfos>& sequence,
                        TrackInfos& track, int index, const std::weak_ptr<ClipTrackItemXMLInfos>& ref,
                        SequenceXMLInfos& sequenceXML);

// Track step 2.3: an audio track's type and solo flag, then the type and "Mute" parameters of
// its component chain (its own IsMuted tag is not consulted).
void fillAudioTrack(TrackInfos& track, const TrackXMLInfos& t) {
    // The track's kind is set to 2 even when the parsed track's chain turns out not to be audio.
    track.kind = 2;
    track.isSolo = t.Solo != 0;
    // 999 means no channel type. The chain's type, read later, overrides the track's: with track
    // ChannelType 1 and chain ChannelType 2, the result is AUDIO_5.1, not AUDIO_STEREO.
    if (t.ChannelType != 999) track.audioTrackType = getAudioTrackTypeFromIntType(t.ChannelType);
    auto chain = validRef(t.Components_ObjectRef, true);
    if (!chain) return;
    if (!chain->isAudio) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep, "AudioTrack with a non AudioComponentChain ..? " + t.ObjectID);
        return;
    }
    if (chain->ChannelType != 999) track.audioTrackType = getAudioTrackTypeFromIntType(chain->ChannelType);
    for (const auto& componentRef : chain->Component_ObjectRefs) {
        auto component = validRef(componentRef, true);
        if (!component) continue;
        for (const auto& paramRef : component->Param_ObjectRefs) {
            auto param = validRef(paramRef, true);
            if (!param || param->Name != "Mute") continue;
            // Keyframes take precedence over StartKeyframe. Only a single keyframe value of
            // exactly "true" mutes, and isMuted is never set back to false here, so one muting
            // parameter anywhere in the chain is enough.
            const qvUtf8String& text = param->Keyframes.empty() ? param->StartKeyframe : param->Keyframes;
            bool several = false;
            if (getKeyframeValue(getSingleKeyframe(text, several)) == "true") track.isMuted = true;
        }
    }
}

// Builds one track from its reference and stores it in the sequence's video, audio or data tracks
// under index, chosen by the group's kind. An invalid reference still stores an empty track that
// knows its sequence; a group kind other than 1 to 3 drops the track.
void fillTrack(const SequenceAnalysisContext& context, const std::shared_ptr<SequenceInfos>& sequence,
               SequenceXMLInfos& sequenceXML, const TrackGroupXMLInfos& group, int index,
               const std::weak_ptr<TrackXMLInfos>& ref) {
    TrackInfos track;
    track.sequence = sequence;

    if (auto t = validRef(ref, true)) {
        // The mismatch is only logged. The track is still filled by its own kind and stored by the
        // group's kind.
        if (group.kind == 2 && t->kind != 2)
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep, "Error !! TrackGroup is Audio and Track is not Audio !!");
        if (t->kind == 1) {
            track.kind = 1;
            track.isMuted = t->IsMuted;
        } else if (t->kind == 2) {
            fillAudioTrack(track, *t);
        } else if (t->kind == 3) {
            track.kind = 3;
            // isIdInMap logs an ERR when the style is missing from the clip project items. The
            // track then keeps no project item.
            if (!t->ParentStyle_ObjectURef.empty() &&
                isIdInMap(context.model.clipProjectItemsInfos, t->ParentStyle_ObjectURef, "clipProjectItemsInfos")) {
                const auto& style = context.model.clipProjectItemsInfos.at(t->ParentStyle_ObjectURef);
                track.projectItem = context.infos.getOrCreateProjectItemInfos(style->ObjectID);
            }
        }

        // One entry per reference at most: each array is made once, not grown entry by entry.
        track.trackItems.reserve(t->ClipItem_ObjectRefs.size());
        track.transitions.reserve(t->TransitionItem_ObjectRefs.size());
        // Each entry pairs a position with a reference. fillTrackItemInfos writes the item into
        // track.trackItems under that position.
        for (const auto& [itemIndex, itemRef] : t->ClipItem_ObjectRefs)
            fillTrackItemInfos(context, sequence, track, itemIndex, itemRef, sequenceXML);

        for (const auto& [transitionIndex, transitionRef] : t->TransitionItem_ObjectRefs) {
            auto x = validRef(transitionRef, true);
            // An invalid transition reference is skipped, so that position gets no entry in
            // track.transitions.
            if (!x) continue;
            auto transition = context.infos.getOrCreateTransitionInfos(x->ObjectID);
            transition->isAudio = x->isAudio;
            transition->start = x->Start;
            transition->end = x->End;
            transition->typeTransition = x->DisplayName;
            track.transitions[transitionIndex] = transition;
        }
    }

    // The track is moved in only after all its items are filled, because fillTrackItemInfos writes
    // into this local TrackInfos.
    switch (group.kind) {
        case 1:
            sequence->videoTracks[index] = std::move(track);
            break;
        case 2:
            sequence->audioTracks[index] = std::move(track);
            break;
        case 3:
            sequence->dataTracks[index] = std::move(track);
            break;
        default:
            break;
    }
}

// Records the render file of one preview under its index and flags its media record as a preview.
// An invalid preview or media reference is skipped.
void fillPreview(const SequenceAnalysisContext& context, SequenceInfos& sequence, int index,
                 const std::weak_ptr<PreviewsMediaSerializerXMLInfos>& ref) {
    auto preview = validRef(ref, true);
    if (!preview) return;
    auto media = validRef(preview->Media_ObjectURef, true);
    if (!media) return;
    // FilePath is used unless it is empty and ActualMediaFilePath is not. For example, FilePath ""
    // with ActualMediaFilePath "r.mxf" looks up "r.mxf".
    const qvUtf8String& path =
        (media->FilePath.empty() && !media->ActualMediaFilePath.empty()) ? media->ActualMediaFilePath : media->FilePath;
    // A preview whose media the analysis does not know is left out: render files are
    // disposable, so one missing record must not cost the whole analysis.
    auto found = context.infos.filePathToMediaInfos.find(path);
    if (found == context.infos.filePathToMediaInfos.end()) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep,
                  "Impossible to find Preview MediaPath " + path + " in o_projectInfos.filePathToMediaInfos");
        return;
    }
    sequence.previewPaths[index] = path;
    found->second->isPreview = true;
}

// Step 5.2: the recognisers of the transform, volume and opacity values.
void recogniseEffectValues(const std::shared_ptr<FilterComponentXMLInfos>& f,
                           const std::shared_ptr<TrackItemInfos>& ti) {
    const std::string_view match(f->MatchName);
    const std::string_view filterMatch(f->FilterMatchName);
    // The three tests are independent. Motion and opacity are matched on MatchName, volume on
    // FilterMatchName. The caller runs this only when qvWarpAllInfos is set and the component is
    // not bypassed.
    if (match == "AE.ADBE Motion") fillMotionEffectInfos(f, ti);
    if (filterMatch == "Internal Volume Stereo" || filterMatch == "Internal Volume Mono")
        fillInternalVolumeEffectInfos(f, ti);
    if (match == "AE.ADBE Opacity") fillOpacityEffectInfos(f, ti);
}

// Steps 5.3 and 5.4: keyframed parameters of the component and of its sub-components, and the
// AI masks among the sub-components.
void markEffectKeyframesAndMasks(const FilterComponentXMLInfos& f, EffectInfos& effect, TrackItemInfos& ti) {
    // The flags only ever go to true. Every parameter of the component is checked, while for each
    // sub-component the search stops at its first keyframed parameter.
    for (const auto& paramRef : f.Param_ObjectRefs) {
        auto param = validRef(paramRef, true);
        if (param && !param->Keyframes.empty()) {
            effect.hasKeyframes = true;
            ti.hasKeyFrames = true;
        }
    }
    for (const auto& subRef : f.SubComponent_ObjectRefs) {
        auto sub = validRef(subRef, true);
        if (!sub) continue;
        if (isMaskAiUsedComponent(sub)) {
            ti.isMaskAiUsed = true;
            QV_LOG_AS(qvLogLevels::TRACE, __FILE__, kStep,
                      "Mask AI detected on trackItem (effect mask): " + ti.objectId);
        }
        for (const auto& paramRef : sub->Param_ObjectRefs) {
            auto param = validRef(paramRef, true);
            if (param && !param->Keyframes.empty()) {
                effect.hasKeyframes = true;
                ti.hasKeyFrames = true;
                break;
            }
        }
    }
}

// Steps 5.5 and 5.6: the style item of the component and what its media dependencies lead to
// (project items, unless bypassed; graphic sequences, even when bypassed).
void addEffectDependencies(const SequenceAnalysisContext& context, const FilterComponentXMLInfos& f,
                           EffectInfos& effect, const std::shared_ptr<TrackItemInfos>& ti) {
    ProjectInfos& infos = context.infos;
    // A component without a style is common, so this lookup does not log. The style item and the
    // track item are linked both ways, without duplicates.
    if (auto style = validRef(f.ParentStyle_ObjectURef, false)) {
        auto styleItem = infos.getOrCreateProjectItemInfos(style->ObjectID);
        addIfAbsent(effect.projectItemDeps, styleItem);
        addIfAbsent(styleItem->trackItemNodeIdList, ti);
    }
    for (const auto& depRef : f.mediaDependencies) {
        auto dep = validRef(depRef, true);
        if (!dep) continue;
        if (auto master = validRef(dep->MasterClip_ObjectURef, true)) {
            auto known = context.masterClipToProjectItem.find(master->ObjectID);
            // A bypassed component gives no project item dependency. Its graphic sequences below
            // are still recorded and flagged, whatever Bypass holds.
            if (known != context.masterClipToProjectItem.end() && !f.Bypass)
                effect.projectItemDeps.push_back(infos.getOrCreateProjectItemInfos(known->second));
        }
        if (auto clip = validRef(dep->Clip_ObjectRef, true)) {
            if (auto source = sequenceSourceOf(*clip, false)) {
                if (auto seq = validRef(source->Sequence_ObjectURef, true)) {
                    auto graphic = infos.getOrCreateSequenceInfos(seq->ObjectID);
                    graphic->isAEgraphicRef = true;
                    effect.sequenceDeps.push_back(graphic);
                }
            }
        }
    }
}

// Step 5: the effects of the item's component chain.
void fillTrackItemEffects(const SequenceAnalysisContext& context, const std::shared_ptr<TrackItemInfos>& ti,
                          const ClipTrackItemXMLInfos& x) {
    auto chain = validRef(x.Components_ObjectRef, true);
    if (!chain) return;
    ti->effects.reserve(ti->effects.size() + chain->Component_ObjectRefs.size());
    bool compoundSeen = false;
    for (const auto& componentRef : chain->Component_ObjectRefs) {
        auto f = validRef(componentRef, true);
        if (!f) continue;
        // Compound components get no EffectInfos of their own; they are only noted, so their
        // keyframes can be gathered once after the loop.
        if (f->isCompound) {
            compoundSeen = true;
            continue;
        }
        // Room for every component was made above: the entry stays where it is made.
        EffectInfos& effect = addEffectInfos(ti->effects, *f);
        // Keyframe, mask and dependency steps run for every non-compound component, bypassed or
        // not. Only the value recognisers depend on qvWarpAllInfos and Bypass.
        if (context.infos.qvWarpAllInfos && !f->Bypass) recogniseEffectValues(f, ti);
        markEffectKeyframesAndMasks(*f, effect, *ti);
        addEffectDependencies(context, *f, effect, ti);
    }
    // Only the valid compound components of the chain hold keyframes to collect, and most chains
    // have none: their components are not followed again.
    if (compoundSeen) addCompoundKeyframes(context.model, chain, *ti);
}

// Step 6: AI masks among the selection components.
void detectSelectionMasks(const std::shared_ptr<TrackItemInfos>& ti, const ClipTrackItemXMLInfos& x) {
    // Most items have no selection components, so a missing reference is not logged.
    auto selection = validRef(x.SelectionComponents_ObjectRef, false);
    if (!selection) return;
    for (const auto& componentRef : selection->Component_ObjectRefs) {
        auto component = validRef(componentRef, true);
        // Only AE.ADBE AEMask2 components are examined, each both on its own and through each of
        // its sub-components.
        if (!component || std::string_view(component->MatchName) != "AE.ADBE AEMask2") continue;
        if (isMaskAiUsedComponent(component)) {
            ti->isMaskAiUsed = true;
            QV_LOG_AS(qvLogLevels::TRACE, __FILE__, kStep,
                      "Mask AI detected on trackItem (direct params): " + ti->objectId);
        }
        for (const auto& subRef : component->SubComponent_ObjectRefs) {
            auto sub = validRef(subRef, true);
            if (sub && isMaskAiUsedComponent(sub)) {
                ti->isMaskAiUsed = true;
                QV_LOG_AS(qvLogLevels::TRACE, __FILE__, kStep,
                          "Mask AI detected on trackItem (subComponent): " + ti->objectId);
            }
        }
    }
}

// Sets the analysis result to an error without stopping the walk. Each call replaces the previous
// text, so the last error set is the one kept.
void setResultError(const SequenceAnalysisContext& context, const qvUtf8String& text) {
    context.result = QvResult(text);
}

// Step 8.1: a component master clip of a merged-clip sequence maps to the merged clip's project
// item, which is linked both ways with the clip project items of the master clip.
void linkMergedClipComponent(const SequenceAnalysisContext& context, const std::shared_ptr<TrackItemInfos>& ti,
                             const MasterClipXMLInfos& master, const qvUtf8String& sequenceID) {
    if (!master.IsComponentMasterClip) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep, "Master Clip in Merged Clip is not tagged as IsPartOfAMergedClip");
        return;
    }
    ti->isMergedClipComponent = true;
    ProjectInfosXML& model = context.model;
    // A master clip already mapped returns here. Because the links below are appended with
    // push_back, this check keeps a second item of the same master clip from adding each pair
    // again.
    if (model.masterClipMergedTrackItem_to_MergedProjectItem.count(master.ObjectID)) return;
    auto merged = context.mergedSequenceToProjectItem.find(sequenceID);
    if (merged == context.mergedSequenceToProjectItem.end()) {
        QV_LOG_AS(
            qvLogLevels::ERR, __FILE__, kStep,
            "Merged Clip Sequence ID Should be inside the special map to Project ID ! Sequence ID : " + sequenceID);
        return;
    }
    const qvUtf8String& g = merged->second;
    model.masterClipMergedTrackItem_to_MergedProjectItem[master.ObjectID] = g;
    for (const auto& clipItemRef : master.clipProjectItems) {
        // Expired references are skipped without a log line.
        auto clipItem = clipItemRef.lock();
        if (!clipItem) continue;
        auto a = context.infos.getOrCreateProjectItemInfos(clipItem->ObjectID);
        // The links are made only when the merged project item ID is a known clip project item.
        // The test does not depend on the loop, so it holds or fails for every clip project item
        // alike.
        if (model.clipProjectItemsInfos.count(g)) {
            auto b = context.infos.getOrCreateProjectItemInfos(g);
            a->linkedProjectItems.push_back(b);
            b->linkedProjectItems.push_back(a);
        }
    }
}

// The ObjectUID of the clip project item a master clip was mapped to; the model always holds it,
// so a miss ends the analysis. `where` tells the two callers apart in the log.
const qvUtf8String& mappedClipProjectItem(ProjectInfosXML& model, const qvUtf8String& projectItemID,
                                          const char* where) {
    auto clipItem = model.clipProjectItemsInfos.find(projectItemID);
    if (clipItem == model.clipProjectItemsInfos.end()) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep,
                  "projectItemObjectUID " + projectItemID +
                      " is not in clipProjectItemsInfos - Should be impossible here" + where);
        throw std::runtime_error("ProjectItem not found in clipProjectItemsInfos - ID : " + projectItemID);
    }
    return clipItem->second->ObjectID;
}

void linkTrackItemToProjectItem(const std::shared_ptr<TrackItemInfos>& ti,
                                const std::shared_ptr<ProjectItemInfos>& projectItem) {
    ti->projectItem_ref = projectItem;
    addIfAbsent(projectItem->trackItemNodeIdList, ti);
}

// Step 8.2: the project item the master clip stands for; each map is searched once per track
// item, and once per master clip where masterClipToProjectItem knows the clip (neither that map
// nor the clip project items change during the walk).
void fillTrackItemProjectItem(const SequenceAnalysisContext& context, const std::shared_ptr<TrackItemInfos>& ti,
                              const MasterClipXMLInfos& master) {
    ProjectInfosXML& model = context.model;
    // The cache is keyed by the master clip's address. Only a non-empty mapping from
    // masterClipToProjectItem is stored in it, so component master clips look up the merged map
    // every time.
    const auto remembered = context.masterClipProjectItems.find(&master);
    if (remembered != context.masterClipProjectItems.end()) {
        linkTrackItemToProjectItem(ti, remembered->second);
        return;
    }
    const qvUtf8String* projectItemID = nullptr;
    const qvUtf8String* clipItemID = nullptr;
    auto known = context.masterClipToProjectItem.find(master.ObjectID);
    if (known != context.masterClipToProjectItem.end()) {
        projectItemID = &known->second;
        // The record is keyed by the ObjectID held in the clip project item entry, not by the
        // mapped ID itself. If master M maps to P, the key is clipProjectItemsInfos[P]->ObjectID.
        clipItemID = &mappedClipProjectItem(model, *projectItemID, "");
        if (!projectItemID->empty()) {
            auto projectItem = context.infos.getOrCreateProjectItemInfos(*clipItemID);
            context.masterClipProjectItems.emplace(&master, projectItem);
            linkTrackItemToProjectItem(ti, projectItem);
            return;
        }
    } else if (master.IsComponentMasterClip) {
        auto merged = model.masterClipMergedTrackItem_to_MergedProjectItem.find(master.ObjectID);
        if (merged == model.masterClipMergedTrackItem_to_MergedProjectItem.end()) {
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep,
                      "Impossible to find subClip->MasterClip_ObjectURef in "
                      "masterClipMergedTrackItem_to_MergedProjectItem - ID : " +
                          qvUtf8String(ti->ID) + " - Name : " + qvUtf8String(ti->name) + " - Ref : " + master.ObjectID);
            throw std::runtime_error(
                "Impossible to find subClip->MasterClip_ObjectURef in masterClipMergedTrackItem_to_MergedProjectItem "
                "for " +
                master.ObjectID);
        }
        projectItemID = &merged->second;
        clipItemID = &mappedClipProjectItem(model, *projectItemID, " (2)");
    } else if (ti->name != "Graphic" && ti->name != "Mirror") {
        QV_LOG_AS(qvLogLevels::WARN, __FILE__, kStep,
                  "Impossible to find ProjectItem ID for this TrackItem - ID : " + qvUtf8String(ti->ID) +
                      " - Name : " + qvUtf8String(ti->name));
    }
    // Reached only by the component master clip path, which links here without caching. An empty
    // mapping from the first branch links nothing.
    if (projectItemID && !projectItemID->empty())
        linkTrackItemToProjectItem(ti, context.infos.getOrCreateProjectItemInfos(*clipItemID));
}

// Step 8.3: the first media source among the master clip's clips; null when there is none, an
// error of the analysis when there is no sequence source either.
std::shared_ptr<MediaSourceXMLInfos> masterClipMediaSource(const SequenceAnalysisContext& context,
                                                           const std::shared_ptr<TrackItemInfos>& ti,
                                                           const MasterClipXMLInfos& master) {
    // A clip that has only a sequence source is skipped but counts as seen. A clip with neither
    // kind of source is warned about.
    bool sequenceSourceSeen = false;
    for (const auto& clipRef : master.Clip_ObjectRefs) {
        auto clip = validRef(clipRef, true);
        if (!clip) continue;
        if (auto mediaSource = mediaSourceOf(*clip, false)) return mediaSource;
        if (sequenceSourceOf(*clip, true)) {
            sequenceSourceSeen = true;
            continue;
        }
        QV_LOG_AS(
            qvLogLevels::WARN, __FILE__, kStep,
            "Impossible to find Source in mediaSourcesInfos or in SequenceSourceInfos for Clip ID : " + clip->ObjectID);
    }
    // The result error is set only when no clip had a sequence source. A master clip with no valid
    // clips at all therefore sets it too.
    if (!sequenceSourceSeen) {
        const qvUtf8String text =
            "Impossible to find Source in mediaSourcesInfos or in SequenceSourceInfos for TrackItem : " + ti->objectId;
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep, text);
        setResultError(context, text);
    }
    return nullptr;
}

// Step 8.4: the media of a merged-clip sequence's item belongs to the merged clip's project item.
void linkMergedClipMedia(const SequenceAnalysisContext& context, const MediaXMLInfos& media,
                         const qvUtf8String& sequenceID) {
    // Links the media of a merged-clip sequence's item to the merged clip's project item, in both
    // directions. A missing sequence mapping returns at once.
    ProjectInfos& infos = context.infos;
    auto merged = context.mergedSequenceToProjectItem.find(sequenceID);
    if (merged == context.mergedSequenceToProjectItem.end()) {
        const qvUtf8String text =
            "Impossible to find Sequence ID in mapSequenceIDtoProjectItemID (Merged Clip) : " + sequenceID;
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep, text);
        setResultError(context, text);
        return;
    }
    const qvUtf8String& g = merged->second;
    // A missing project item or media record only sets the result error. Both are then made
    // through getOrCreate and linked anyway.
    if (!infos.idToProjectItemInfos.count(g)) {
        const qvUtf8String text = "Impossible to find ProjectItem in list for merged Clip special action : " + g;
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep, text);
        setResultError(context, text);
    }
    auto projectItem = infos.getOrCreateProjectItemInfos(g);
    // Any offline reason on the media marks the merged project item as offline. It is never
    // cleared here.
    if (!media.OfflineReason.empty()) projectItem->isOfflineClip = true;
    if (!infos.filePathToMediaInfos.count(media.FilePath)) {
        const qvUtf8String text = "Impossible to find MediaInfos in list for merged Clip mediaPath : " + media.FilePath;
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep, text);
        setResultError(context, text);
    }
    auto mediaInfos = infos.getOrCreateMediaInfos(media.FilePath);
    addIfAbsent(mediaInfos->projectItemNodeIdList, projectItem);
    addIfAbsent(projectItem->medias, mediaInfos);
}

// Step 8: merged-clip links, the project item, the source duration and merged-clip media.
void fillTrackItemMasterClip(const SequenceAnalysisContext& context, const std::shared_ptr<SequenceInfos>& sequence,
                             const std::shared_ptr<TrackItemInfos>& ti, const MasterClipXMLInfos& master,
                             const SequenceXMLInfos& sequenceXML) {
    // Must run before fillTrackItemProjectItem: it fills the merged-clip map that a component
    // master clip's project item lookup reads, and without that entry the lookup throws.
    if (sequenceXML.IsMergedClip) linkMergedClipComponent(context, ti, master, sequenceXML.ObjectID);
    fillTrackItemProjectItem(context, ti, master);
    auto mediaSource = masterClipMediaSource(context, ti, master);
    // Without a media source, the item keeps its default originalDuration and no merged media link
    // is made.
    if (!mediaSource) return;
    ti->originalDuration = mediaSource->OriginalDuration;
    auto media = validRef(mediaSource->Media_ObjectURef, true);
    if (media && sequence->isMergedClip) linkMergedClipMedia(context, *media, sequenceXML.ObjectID);
}

// Step 10: the media of the original clip (audio audition or rendered clip) of an audio item.
void fillTrackItemOriginalClip(const SequenceAnalysisContext& context, const std::shared_ptr<TrackItemInfos>& ti,
                               const ClipTrackItemXMLInfos& x) {
    // Only audio items are followed. For each clip of the original master clip, a direct media is
    // linked first, and then a sequence source, if any, is walked.
    if (!x.isAudio) return;
    auto originalSub = validRef(x.OriginalSubClip_ObjectRef, false);
    if (!originalSub) return;
    auto originalMaster = validRef(originalSub->MasterClip_ObjectURef, true);
    if (!originalMaster) return;
    ProjectInfos& infos = context.infos;
    bool originalMediaSeen = false;
    for (const auto& clipRef : originalMaster->Clip_ObjectRefs) {
        auto oc = validRef(clipRef, true);
        if (!oc) continue;
        if (auto source = mediaSourceOf(*oc, false)) {
            if (auto media = validRef(source->Media_ObjectURef, true)) {
                auto n = infos.getOrCreateMediaInfos(media->FilePath);
                // Each clip with media overwrites originalAudioMedia, so the last one wins. Each
                // of those media still lists the item.
                ti->originalAudioMedia = n;
                addIfAbsent(n->originalAudioTrackItems, ti);
            }
        }
        auto sequenceSource = sequenceSourceOf(*oc, false);
        if (!sequenceSource) continue;
        if (oc->kind != kRemixClip)
            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep,
                      "Original Clip (Audio Audition / Rendered) is a Sequence Source but is not Remix Clip ! Weird - "
                      "maybe Merged Clip ? - TrackItem: " +
                          ti->objectId);
        auto rs = validRef(sequenceSource->Sequence_ObjectURef, true);
        if (!rs) continue;
        // Cleared for each sequence source, so a conflict is reported only between media found
        // inside the same sequence. A direct media linked above does not count.
        originalMediaSeen = false;
        if (oc->kind == kRemixClip) {
            infos.getOrCreateSequenceInfos(rs->ObjectID)->isRemixSequence = true;
            // Called with fromOriginalClip true, so only the remix sequence is marked and the
            // item's own links stay as they are.
            processRemixClipIfNeeded(context.model, oc, context.masterClipToProjectItem, true, ti, infos);
        }
        // Walks the items of the sequence's group of kind 2. For each master clip, the media of
        // every clip is taken. With media A and then B, an error is logged, originalAudioMedia
        // ends as B, and both A and B list the item.
        forEachClipTrackItem(*rs, 2, true, [&](const ClipTrackItemXMLInfos& y) {
            if (auto sub = validRef(y.SubClip_ObjectRef, true)) {
                if (auto master = validRef(sub->MasterClip_ObjectURef, true)) {
                    for (const auto& c2Ref : master->Clip_ObjectRefs) {
                        auto c2 = validRef(c2Ref, true);
                        if (!c2) continue;
                        if (auto source = mediaSourceOf(*c2, false)) {
                            if (auto media = validRef(source->Media_ObjectURef, true)) {
                                auto n = infos.getOrCreateMediaInfos(media->FilePath);
                                auto current = ti->originalAudioMedia.lock();
                                if (originalMediaSeen && current && current != n)
                                    QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep,
                                              "Track Item has multiple Original Audio (Audio Audition / Rendered) and "
                                              "structure does not accept that for now ... - TrackItem: " +
                                                  ti->objectId);
                                ti->originalAudioMedia = n;
                                addIfAbsent(n->originalAudioTrackItems, ti);
                                originalMediaSeen = true;
                            }
                        }
                        // Nested sequence sources and original sub clips inside the original
                        // sequence are logged at ERR but not followed.
                        if (sequenceSourceOf(*c2, false))
                            QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep,
                                      "Original Clip (Audio Audition / Rendered) is a Sequence which has a TrackItem "
                                      "which is also a sequence..  - No error thrown but this dep will not be included "
                                      "- TrackItem: " +
                                          ti->objectId);
                    }
                }
            }
            if (validRef(y.OriginalSubClip_ObjectRef, false))
                QV_LOG_AS(qvLogLevels::ERR, __FILE__, kStep,
                          "Original Clip (Audio Audition / Rendered) is a Sequence which also has a trackItem which "
                          "has Original Clip .. - No error thrown but this dep will not be included - TrackItem: " +
                              ti->objectId);
        });
    }
}

void fillTrackItemInfos(const SequenceAnalysisContext& context, const std::shared_ptr<SequenceInfos>& sequence,
                        TrackInfos& track, int index, const std::weak_ptr<ClipTrackItemXMLInfos>& ref,
                        SequenceXMLInfos& sequenceXML) {
    ProjectInfos& infos = context.infos;
    // The record is made even for an invalid reference. It is then stored with its default fields
    // and objectId, and is not added to placedTrackItems.
    auto ti = makeRecord<TrackItemInfos>();
    const ClipTrackItemXMLInfos* placed = nullptr;

    if (auto x = validRef(ref, true)) {
        placed = x.get();
        ti->start = x->Start;
        ti->end = x->End;
        ti->ID = infos.texts.keep(x->ID);
        ti->objectId = x->ObjectID;
        ti->isMuted = x->IsMuted;

        if (auto head = validRef(x->HeadTransition_ObjectRef, false)) {
            auto transition = infos.getOrCreateTransitionInfos(head->ObjectID);
            ti->headTransition = transition;
            // Linked both ways: the head transition outputs into this item, and the tail
            // transition takes it as input.
            transition->outputTrackItem = ti;
        }
        if (auto tail = validRef(x->TailTransition_ObjectRef, false)) {
            auto transition = infos.getOrCreateTransitionInfos(tail->ObjectID);
            ti->tailTransition = transition;
            transition->inputTrackItem = ti;
        }

        fillTrackItemEffects(context, ti, *x);
        detectSelectionMasks(ti, *x);

        if (auto sub = validRef(x->SubClip_ObjectRef, true)) {
            // The sub clip's name is unescaped in place, in the model's own record.
            unescapeXMLEntities(sub->Name);
            ti->name = infos.texts.keep(sub->Name);
            if (auto clip = validRef(sub->Clip_ObjectRef, true)) {
                ti->inPoint = clip->InPoint;
                ti->outPoint = clip->OutPoint;
                ti->isAudioClip = clip->kind == kAudioClip || clip->kind == kRemixClip;
                ti->speed = clip->PlaybackSpeed;
                ti->isSpeedReversed = clip->PlayBackwards;
                ti->isTimeRemap = !clip->TimeRemapping_ObjectRef.empty();
                ti->isMulticam = clip->IsMulticam;
                ti->multicamSelectedTrackIndex = clip->SelectedTrackIndex;
                ti->labelName = infos.texts.keep(clip->LabelName);
                int holdType = 0;
                // When FrameHold does not parse as an integer, frameHoldType keeps its default.
                if (clip->FrameHold.toInt(holdType)) ti->frameHoldType = holdType;
                ti->frameHoldStart = clip->FrameHoldStart;
                ti->isRemixClip = clip->kind == kRemixClip;
                ti->isAdjustmentLayer = clip->AdjustmentLayer;
                ti->audioGain = clip->Gain;
                // Runs after isRemixClip is set from the clip's kind. For a remix clip it links
                // the project item or media, which is why the master clip step is skipped for
                // remix clips.
                processRemixClipIfNeeded(context.model, clip, context.masterClipToProjectItem, false, ti, infos);
            }
            if (!ti->isRemixClip)
                if (auto master = validRef(sub->MasterClip_ObjectURef, true))
                    fillTrackItemMasterClip(context, sequence, ti, *master, sequenceXML);
        }

        fillTrackItemOriginalClip(context, ti, *x);

        // Relies on projectItem_ref having been set by the master clip or remix step above. A
        // multicam item without a project item flags nothing.
        if (ti->isMulticam)
            if (auto projectItem = ti->projectItem_ref.lock())
                if (auto multicam = projectItem->sequence.lock()) multicam->isMulticamClip = true;
    }

    track.trackItems[index] = ti;
    // The last use of ti: moved into the map, its key copied from the record before the move.
    auto entry = infos.objectIDToTrackItemInfos.insert_or_assign(ti->objectId, std::move(ti)).first;
    // placedTrackItems pairs the parsed item with the entry just stored in
    // objectIDToTrackItemInfos.
    if (placed) context.placedTrackItems.emplace_back(placed, &*entry);
}

}  // namespace

// Unknown values are logged at INFO and give AUDIO_UNKNOWN, the same as 999.
qvUtf8String getAudioTrackTypeFromIntType(int64_t type) {
    switch (type) {
        case 0:
            return "AUDIO_MONO";
        case 1:
            return "AUDIO_STEREO";
        case 2:
            return "AUDIO_5.1";
        case 3:
            return "AUDIO_ADAPTATIVE";
        case 999:
            return "AUDIO_UNKNOWN";
        default:
            QV_LOG(qvLogLevels::INFO, "Unknown Audio Track Type Int : " + std::to_string(type));
            return "AUDIO_UNKNOWN";
    }
}

// Fills the sequence record with its merged-clip flag, name, format and tracks. The multicam flag
// comes from context.multicamSequenceIDs; a multicam track item can also set it later.
void fillSequenceInfos(const SequenceAnalysisContext& context, const qvUtf8String& sequenceID,
                       SequenceXMLInfos& sequenceXML) {
    auto sequence = context.infos.getOrCreateSequenceInfos(sequenceID);
    sequence->ID = sequenceID;
    sequence->isMergedClip = sequenceXML.IsMergedClip;
    // The name is unescaped in place in the parsed record, and the result is copied into the
    // sequence.
    unescapeXMLEntities(sequenceXML.Name);
    sequence->sequenceName = sequenceXML.Name;
    if (context.multicamSequenceIDs.count(sequenceID)) sequence->isMulticamClip = true;

    for (const auto& groupRef : sequenceXML.TrackGroup_ObjectRefs) {
        auto group = validRef(groupRef, true);
        if (!group) continue;
        if (group->kind == 1) {
            // With several video groups, the last one's format wins.
            sequence->sequenceFrameRateTicks = group->FrameRate;
            // A group without a field type (or with one no byte holds) keeps what the sequence has.
            if (group->FieldType >= 0 && group->FieldType <= 255)
                sequence->fieldType = static_cast<uint8_t>(group->FieldType);
            sequence->pixelAspectRatio = group->PixelAspectRatio;
            // Width and height are the spans of FrameRect: {0, 0, 1920, 1080} gives 1920 by 1080.
            sequence->width = group->FrameRect[2] - group->FrameRect[0];
            sequence->height = group->FrameRect[3] - group->FrameRect[1];
            sequence->colorSpace = group->WorkingColorSpace;
        } else if (group->kind == 2) {
            // For a group of kind 2, FrameRate is stored as the sequence's sample rate ticks.
            sequence->sequenceSampleRateTicks = group->FrameRate;
        }
        // Tracks are filled before previews, group by group, in the order of
        // TrackGroup_ObjectRefs.
        for (const auto& [index, trackRef] : group->Track_ObjectURefs)
            fillTrack(context, sequence, sequenceXML, *group, index, trackRef);
        for (const auto& [index, previewRef] : group->PreviewItem_ObjectRefs)
            fillPreview(context, *sequence, index, previewRef);
    }
}
