#pragma once
// Clip family: master clips, their clips (one per media stream) and sub-clips.

#include <memory>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 MasterClip, 1 SubClip, 2 VideoClip, 3 AudioClip, 4 TranscriptClip, 5 RemixClip, 6 DataClip.
// Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getClipTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);
