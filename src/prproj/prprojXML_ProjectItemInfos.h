#pragma once
// Project-item family: the project tree of root, bins, smart bins, files, compound items,
// clip items, styles and presets.

#include <memory>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 RootProjectItem, 1 BinProjectItem, 2 CompoundProjectItem, 3 ClipProjectItem,
// 4 FileProjectItem, 5 StyleProjectItem, 6 SmartBinProjectItem, 7 PresetProjectItem.
// Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getProjectItemTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);
