#pragma once
// Source family: the media sources and sequence sources that clips play through.

#include <memory>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 VideoSequenceSource, 1 AudioSequenceSource, 2 VideoMediaSource, 3 AudioMediaSource,
// 4 DataMediaSource. Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getSourceTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);
