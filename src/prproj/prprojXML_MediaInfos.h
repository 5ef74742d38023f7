#pragma once
// Media family: media files and their video (or caption) and audio streams.

#include <memory>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 Media, 1 VideoStream, 2 CaptioningStream, 3 AudioStream.
// Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getMediaTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);
