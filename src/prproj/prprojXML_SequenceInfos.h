#pragma once
// Sequence family: sequences, their track groups and tracks. The factory also makes the
// processors of the track items, groups, links and previews (prprojXML_TrackItemInfos.h).

#include <memory>

#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 Sequence, 1 VideoTrackGroup, 2 AudioTrackGroup, 3 DataTrackGroup, 4 VideoClipTrack,
// 5 AudioClipTrack, 6 CaptionDataClipTrack, 7 VideoTransitionTrackItem,
// 8 AudioTransitionTrackItem, 9 VideoClipTrackItem, 10 AudioClipTrackItem,
// 11 PreviewMediaSerializer, 12 PersistentGroup, 13 Link, 14 AudioMixTrack.
// Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getSequenceTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);

// lineCounter: 1 inside the track-group block, 2 inside the persistent-group container.
void fillSequenceTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                     const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
// Throws std::runtime_error when a FrameRect or PixelAspectRatio piece is not a number.
void fillTrackGroupsTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                        const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
// lineCounter: 1 inside the clip-items block, 2 inside the transition-items block.
void fillTrackTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                  const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
