#pragma once
// Sequence family: sequences, their track groups and tracks. The factory also makes the
// processors of the track items, groups, links and previews (prprojXML_TrackItemInfos.h).

#include <memory>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 Sequence, 1 VideoTrackGroup, 2 AudioTrackGroup, 3 DataTrackGroup, 4 VideoClipTrack,
// 5 AudioClipTrack, 6 CaptionDataClipTrack, 7 VideoTransitionTrackItem,
// 8 AudioTransitionTrackItem, 9 VideoClipTrackItem, 10 AudioClipTrackItem,
// 11 PreviewMediaSerializer, 12 PersistentGroup, 13 Link, 14 AudioMixTrack.
// Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getSequenceTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);
