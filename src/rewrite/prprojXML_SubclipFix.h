#pragma once
// "fixSubclip" and "fixHardSubclip": the media and sequence sources under a clip project item
// whose boundaries restrict the part of the source a clip may use. Between the passes the
// sources to change are chosen; in the second pass a freed source loses its StartBoundary,
// EndBoundary and BoundariesAreHard lines, and a hard one gets the action's new boundaries.

#include <memory>

#include "core/QvResult.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// Enters into objectIDToAction[4] the sources with soft boundaries (not both -1) under each
// bound "fixSubclip" item: media sources whose media path, as read from the project, is the
// action's input_file, and every such sequence source. Always succeeds.
QvResult getSubclipsToFix(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions);

// The same for "fixHardSubclip" and sources with hard boundaries, into objectIDToAction[5].
QvResult getHardSubclipsToFix(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions);

// Lines of VideoMediaSource, AudioMediaSource, AudioSequenceSource and VideoSequenceSource
// elements; the decision for an element is taken at its first boundary line.
TagCallback makeSourceBoundaryHandler(ReplaceAndFixActions& actions);
