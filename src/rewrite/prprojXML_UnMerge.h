#pragma once
// "unMergeClips" and "unMergeClipsAll": a merged clip plays a sequence flagged
// BE.Sequence.IsMergedClip whose tracks hold the component clips it was made of. Unmerging takes
// the merged-clip lines out of that sequence, gives the component master clips and their
// subclips back the names they had before the merge, and gives their channel serializers real
// source indices in place of the value that stands for -1.

#include <memory>
#include <vector>

#include "core/QvResult.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "rewrite/prprojXML_ReplaceAndFixActions.h"

// With "unMergeClipsAll" set: one unmerge action per merged clip item of the project, in the
// group "individualActions"; the global action is then successful. Always succeeds.
QvResult UnMerge_fromGlobalToIndividualActions(std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions);

// Registers, for every bound unmerge action, the merged-clip sequence, the master clips, the
// subclips and the channel serializers to edit, with the names and indices to write. Always
// succeeds.
QvResult UnMerge_fillActions(std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions);

// Appends the Sequence, MasterClip, SubClip and ClipChannelSerializer handlers when an unmerge is
// asked for. With "fixProductionRef" set, the MasterClip handler also drops the production
// reference lines, as no later handler sees MasterClip elements. Always succeeds.
QvResult addUnMergeTagProcessed(std::shared_ptr<ProjectInfosXML> infos, ReplaceAndFixActions& actions,
                                std::vector<TagProcessed>& processors);
