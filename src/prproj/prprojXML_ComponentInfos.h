#pragma once
// Component family: component chains, the components (effects, faders, meters, fixed clip
// effects, compound components) they list, and the components' parameters.

#include <memory>
#include <vector>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// 0 VideoComponentChain, 1 AudioComponentChain, 2 VideoFilterComponent, 3 AudioFilterComponent,
// 4 AudioFader, 5 AudioMeter, 6 VideoComponentParam, 7 AudioComponentParam,
// 8 PointComponentParam, 9 ArbVideoComponentParam, 10 VideoClipComponent, 11 CompoundComponent.
// Any other index throws std::runtime_error("Getting XML Infos - ID unknown").
TagProcessed getComponentTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index);

// Appends indices 0 to 11, in that order.
void addAllComponentTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors);
