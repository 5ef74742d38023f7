#pragma once
// The timeline part of the analysis pass: one sequence with its tracks and transitions, one
// clip track item with its effects, clip, project item and source, and the remix clips.
// fillSequenceInfos and addFilteredLinksToTrackItems are declared with the pass itself.

#include <memory>

#include "analysis/prprojXML_ProjectInfos.h"
#include "analysis/prprojXML_ProjectInfosXML_fill.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"

// "AUDIO_MONO", "AUDIO_STEREO", "AUDIO_5.1", "AUDIO_ADAPTATIVE" for 0 to 3; "AUDIO_UNKNOWN"
// otherwise (logged at INFO unless the value is 999, the "not given" value).
qvUtf8String getAudioTrackTypeFromIntType(int64_t type);

// For a remix clip: marks the track item as a remix clip, links it to its remix sequence and
// to the project item (or media) it stands for. fromOriginalClip: the clip was met as the
// original clip of an audio item, and only its sequence is marked. Nothing for other clips.
// Throws std::runtime_error when the remix sequence mixes project items or when no original
// child clip can stand in.
void processRemixClipIfNeeded(ProjectInfosXML& model, const std::shared_ptr<ClipXMLInfos>& clip,
                              const ObjectIDMap& masterClipToProjectItem, bool fromOriginalClip,
                              const std::shared_ptr<TrackItemInfos>& trackItem, ProjectInfos& infos);
