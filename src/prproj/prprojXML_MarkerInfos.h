#pragma once
// Marker family: a clip's marker list and its markers.

#include <memory>
#include <vector>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 Markers (opening pattern `<Markers ObjectID=`), 1 Marker.
// Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getMarkersTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);

// Appends indices 0 and 1, in that order.
void addAllMarkersTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors);
