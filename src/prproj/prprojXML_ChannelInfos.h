#pragma once
// Audio-channel family: a master clip's list of channel groups, the groups and their channels.

#include <memory>
#include <vector>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 ClipChannelSerializer, 1 ClipChannelVectorSerializer, 2 ClipChannelGroupVectorSerializer.
// Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getChannelTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);

// Appends indices 0, 1 and 2, in that order.
void addAllChannelTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors);
