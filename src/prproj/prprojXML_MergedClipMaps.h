#pragma once
// Links the two sides of merged clips in the project model: each merged-clip sequence to the
// clip project item that uses it, and each component master clip on such a sequence's tracks
// to that project item.

#include "prproj/prprojXML_ProjectInfosXML.h"

// Fills mapSequenceIDtoProjectItemID (entries replaced) and
// masterClipMergedTrackItem_to_MergedProjectItem (existing entries kept). Inconsistent merged
// clips are logged at ERR; nothing is thrown.
void generateMergedClipsSpecialInfos(ProjectInfosXML& model);
