#pragma once
// Source family: the media sources and sequence sources that clips play through.

#include <memory>

#include "core/qvUtf8String.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 VideoSequenceSource, 1 AudioSequenceSource, 2 VideoMediaSource, 3 AudioMediaSource,
// 4 DataMediaSource. Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getSourceTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);

void fillSequenceSourceTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                           const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
void fillMediaSourceTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                        const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine);
