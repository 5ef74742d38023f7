#pragma once
// "setSeqTrackOrder" and "removeSequenceTrack": the tracks of a sequence moved to new positions
// or taken out of it. A track group lists its tracks in a <Tracks> element, one <Track Index=..
// ObjectURef=..> line each; every track element carries its own position in three <Index> lines.
// The preparations register the groups and tracks to edit; the second-pass handlers rebuild the
// Tracks lists and renumber the <Index> lines.

#include <memory>

#include "core/QvResult.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// Registers the video (audio) track group of each sequence with a non-empty video (audio) order,
// and its tracks. An order whose first n entries are not a permutation of the group's n track
// positions is refused with an ERR line: nothing of that action is registered, so the project
// keeps its order and the action reports no success. A longer order only logs the size line.
// Always succeeds.
QvResult prepareSetSeqTrackOrder(std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions);

// Registers the video (audio) track group of each sequence with a non-empty video (audio)
// removal list, and all its tracks. Always succeeds.
QvResult prepareRemoveSequenceTrack(std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions);

// VideoTrackGroup (kind 0) and AudioTrackGroup (kind 1) elements: rebuilds the Tracks list of a
// registered group, reordered or without the removed positions, renumbered without gaps.
TagCallback makeTrackGroupHandler(ReplaceAndFixActions& actions);

// VideoClipTrack (kind 0) and AudioClipTrack (kind 1) elements: renumbers the <Index> lines of a
// registered track.
TagCallback makeTrackHandler(ReplaceAndFixActions& actions);
