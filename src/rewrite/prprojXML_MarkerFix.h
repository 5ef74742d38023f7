#pragma once
// "fixMarkers_projectItem": the clip markers of a project item moved by a whole number of ticks
// after its media was replaced. Between the passes every marker of the item's master clip is
// entered; in the second pass the start time of each entered Marker element is rewritten.

#include <memory>

#include "core/QvResult.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// Enters into objectIDToAction[1] the markers of every clip of each bound item's master clip
// (a marker two actions reach keeps the later one). Always succeeds.
QvResult getMarkersToFix(std::shared_ptr<ProjectInfosXML> model, ReplaceAndFixActions& actions);

// Marker lines: the "mStartTime" ticks of an entered marker become the old value less the
// action's shift, written with six decimals whatever the process locale. A value that is not a
// complete finite number is left as it is.
TagCallback makeMarkerShiftHandler(ReplaceAndFixActions& actions);
