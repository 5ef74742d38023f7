#pragma once
// The analysis pass: turns the tag records of a read project model into the records of
// ProjectInfos (media, bins and their entries, project items, their effects and keyframes),
// runs the per-sequence analysis and ends with the filtered links.

#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/prprojXML_ProjectInfos.h"
#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"

// Builds the analysis records from the model. Normalises media paths and unescapes bin,
// master clip and file item names in the model in place. Recoverable inconsistencies make the
// result an error (the last one wins) and the pass goes on; fatal ones throw
// std::runtime_error.
QvResult fillProjectInfos(ProjectInfosXML& model, ProjectInfos& infos);
// The same, and `next` (what follows the pass, such as the used state walk) run once every
// record is made but the filtered links, the pass's last step: these only add to the track
// items' filteredLinkedTrackItems, which nothing but the result writers reads, and read nothing
// that `next` may change. While no log line can be written, on a project of at least
// minTrackItemsApart placed track items (a thread costs more than the links of a small one),
// they are made on a helper thread as `next` runs; otherwise before it, so that their warnings
// keep their place in the log. A failure of the links is thrown before one of `next`, as when
// they run first.
QvResult fillProjectInfos(ProjectInfosXML& model, ProjectInfos& infos, const std::function<void()>& next,
                          size_t minTrackItemsApart = 2000);

// Step 2a: what one audio stream tells about its media.
void applyAudioStreamToMedia(const std::shared_ptr<AudioStreamXMLInfos>& stream,
                             const std::shared_ptr<MediaInfos>& media);

// Step 2b: what one video stream tells about its media, with the image-sequence rule. Throws
// std::runtime_error when one image sequence was imported with two different frame rates.
void applyVideoStreamToMedia(const std::shared_ptr<VideoStreamXMLInfos>& stream,
                             const std::shared_ptr<MediaInfos>& media, const qvUtf8String& mediaPath);

// Object identifier -> object identifier; only ever searched by key, never walked in order, so
// hashed: it is searched once or more for every track item.
using ObjectIDMap = std::unordered_map<qvUtf8String, qvUtf8String, TextKeyHash>;

// Clip track item records and the entry of objectIDToTrackItemInfos under the ObjectID of each:
// the entry that a search by that ObjectID finds, now and after later items replace its record.
using PlacedTrackItems =
    std::vector<std::pair<const ClipTrackItemXMLInfos*, InfosHashMap<TrackItemInfos>::value_type*>>;

// What the pass hands to the per-sequence analysis; fixed for one run of fillProjectInfos.
struct SequenceAnalysisContext {
    ProjectInfosXML& model;
    ProjectInfos& infos;
    // Set to an error by recoverable faults of the sequence analysis; never reset.
    QvResult& result;
    // Sequences that are the source of a multicam master clip.
    const std::set<qvUtf8String>& multicamSequenceIDs;
    // Master clip ObjectUID -> ObjectUID of the first clip project item met that uses it.
    const ObjectIDMap& masterClipToProjectItem;
    // Merged-clip sequence ObjectUID -> ObjectUID of the clip project item whose clip uses it.
    const ObjectIDMap& mergedSequenceToProjectItem;
    // Master clip -> the project item its track items stand for, filled as the track items
    // find it through masterClipToProjectItem: a clip is often on the timeline many times.
    mutable std::unordered_map<const MasterClipXMLInfos*, std::shared_ptr<ProjectItemInfos>> masterClipProjectItems{};
    // Every clip track item record placed on a track, with the entry of objectIDToTrackItemInfos
    // under its ObjectID, appended as the items are filled.
    mutable PlacedTrackItems placedTrackItems{};
};

// The per-sequence analysis and the filtered links, run by fillProjectInfos (they live with
// the timeline analysis).
void fillSequenceInfos(const SequenceAnalysisContext& context, const qvUtf8String& sequenceID,
                       SequenceXMLInfos& sequence);
void addFilteredLinksToTrackItems(ProjectInfosXML& model, ProjectInfos& infos);
// The same, finding the placed records' entries in `placed` (sorted here) instead of searching
// objectIDToTrackItemInfos: the links, warnings and their order are the same.
void addFilteredLinksToTrackItems(ProjectInfosXML& model, ProjectInfos& infos, PlacedTrackItems& placed);
