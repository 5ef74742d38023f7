#pragma once
// The processor lists of the two project commands. The order of a list is the order in which
// processors are tried on a line, so it is part of each command's behaviour.

#include <memory>
#include <vector>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_TagProcessed.h"

// The analysis reading pass: components (12), clips (7), media (4), project items (8),
// sources (5), sequences with their track items (15), markers (2): 53 processors; then the
// audio-channel family (3) when exportAudioChannelGroups is set: 56.
void addAllAnalysisTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors,
                                bool exportAudioChannelGroups);

// The rewrite's first pass (readers only): Media, then AudioStream when readAudioStreams, the
// 12 components, clips 0 1 2 3 6, project items 3 4, markers, sequences 0 1 2 4 5 9 10 14,
// the 5 sources, then the audio-channel family when readChannelGroups.
// readAudioStreams: the "restoreAudioChannelGroups_projectItem" action is present.
// readChannelGroups: "unMergeClips" or "restoreAudioChannelGroups_projectItem" is present, or
// "unMergeClipsAll" is set.
void addAllRewriteReaderTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors,
                                     bool readAudioStreams, bool readChannelGroups);
