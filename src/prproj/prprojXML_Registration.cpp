/*
 * Builds the ordered processor lists for the analysis pass and for the rewrite's first reading
 * pass by calling each family's factory with chosen indices. Two local helpers append factory
 * results: one for a contiguous range starting at 0, one for an explicit index list. Both entry
 * points first reserve room once for kMostProcessors more entries. They then append family after
 * family, so the order of the calls here is the order of the resulting list. Every processor is
 * built from the same infos pointer.
 */
#include "prproj/prprojXML_Registration.h"

#include "prproj/prprojXML_ChannelInfos.h"
#include "prproj/prprojXML_ClipInfos.h"
#include "prproj/prprojXML_ComponentInfos.h"
#include "prproj/prprojXML_MarkerInfos.h"
#include "prproj/prprojXML_MediaInfos.h"
#include "prproj/prprojXML_ProjectItemInfos.h"
#include "prproj/prprojXML_SequenceInfos.h"
#include "prproj/prprojXML_SourceInfos.h"

namespace {

using Factory = TagProcessed (*)(std::shared_ptr<ProjectInfosXML>, int);

// The processors of every family together: room for them is made once.
constexpr size_t kMostProcessors = 56;

// Appends factory(infos, 0) up to factory(infos, count - 1) in index order. A count of zero or
// less appends nothing.
void addRange(const std::shared_ptr<ProjectInfosXML>& infos, std::vector<TagProcessed>& processors, Factory factory,
              int count) {
    for (int index = 0; index < count; ++index)
        processors.push_back(factory(infos, index));
}

// Appends in the order the list is written. A repeated index would be appended twice.
void addIndices(const std::shared_ptr<ProjectInfosXML>& infos, std::vector<TagProcessed>& processors, Factory factory,
                std::initializer_list<int> indices) {
    for (int index : indices)
        processors.push_back(factory(infos, index));
}

}  // namespace

void addAllAnalysisTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors,
                                bool exportAudioChannelGroups) {
    // The reserve adds to the current size, so entries already in processors are kept. The channel
    // branch brings the analysis list to 56, the largest list built here.
    processors.reserve(processors.size() + kMostProcessors);
    addAllComponentTagProcessed(infos, processors);
    // Each count equals its family's size, so every index of these families is used. One more
    // would reach an index the factory rejects by throwing.
    addRange(infos, processors, getClipTagProcessed, 7);
    addRange(infos, processors, getMediaTagProcessed, 4);
    addRange(infos, processors, getProjectItemTagProcessed, 8);
    addRange(infos, processors, getSourceTagProcessed, 5);
    addRange(infos, processors, getSequenceTagProcessed, 15);
    addAllMarkersTagProcessed(infos, processors);
    if (exportAudioChannelGroups) addAllChannelTagProcessed(infos, processors);
}

void addAllRewriteReaderTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors,
                                     bool readAudioStreams, bool readChannelGroups) {
    processors.reserve(processors.size() + kMostProcessors);
    // Index 0 is Media and index 3 is AudioStream in the media family. Media always leads this
    // list.
    processors.push_back(getMediaTagProcessed(infos, 0));
    if (readAudioStreams) processors.push_back(getMediaTagProcessed(infos, 3));
    addAllComponentTagProcessed(infos, processors);
    // Only a subset of the clip, project item and sequence families is read in this pass. Sources,
    // like components and markers, are taken whole.
    addIndices(infos, processors, getClipTagProcessed, {0, 1, 2, 3, 6});
    addIndices(infos, processors, getProjectItemTagProcessed, {3, 4});
    addAllMarkersTagProcessed(infos, processors);
    addIndices(infos, processors, getSequenceTagProcessed, {0, 1, 2, 4, 5, 9, 10, 14});
    addRange(infos, processors, getSourceTagProcessed, 5);
    if (readChannelGroups) addAllChannelTagProcessed(infos, processors);
}
