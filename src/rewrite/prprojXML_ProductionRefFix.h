#pragma once
// "fixProductionRef": the second-pass handlers that drop the lines tying clips to another
// project. They only drop lines, never change one, and report through the global action.

#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// ClipProjectItem lines: drops the line whose BE.Project.ReferenceClip value is exactly "true".
TagCallback makeClipProjectItemProductionRefHandler(ReplaceAndFixActions& actions);

// MasterClip lines: drops a non-empty OriginatingProjectPath line, and after it in the same
// element the non-empty OriginatingProjectGuid and OriginatingMasterClipID lines.
TagCallback makeMasterClipProductionRefHandler(ReplaceAndFixActions& actions);
