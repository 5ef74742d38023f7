/*
 * Makes the source family's processors from five table rows, two for sequence sources and three
 * for media sources. Sequence sources find their record through innerLineRecord and link the
 * sequence they wrap. Media sources use elementRecord, mark the record on the begin line and read
 * content only on later lines. Both kinds share the boundary reading and link their media and
 * proxy media records by identifier, creating the linked records as needed.
 */
#include "prproj/prprojXML_SourceInfos.h"

#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Duration and boundaries, shared by both kinds of source.
template <typename Source>
void readBoundaries(const TagLine& line, Source& record) {
    // Works for any record type with these four fields. Each field is set only when its tag is on
    // the line.
    checkTagInt64(line, "<OriginalDuration>", "</OriginalDuration>", record.OriginalDuration, true);
    checkTagInt64(line, "<StartBoundary>", "</StartBoundary>", record.StartBoundary, true);
    checkTagInt64(line, "<EndBoundary>", "</EndBoundary>", record.EndBoundary, true);
    checkTagBool(line, "<BoundariesAreHard>", "</BoundariesAreHard>", record.BoundariesAreHard);
}

void fillSequenceSourceTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                           const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    // A null record means this line is not handled. Otherwise every line of the element is
    // searched for the sequence reference, the boundaries and the proxy media.
    auto record = innerLineRecord<SequenceSourceXMLInfos>(infos, infos->sequenceSourcesInfos, objectID, isBegin);
    if (!record) return;
    setRef(record->Sequence_ObjectURef,
           getOrCreateXMLInfos<SequenceXMLInfos>(infos->sequencesInfos,
                                                 getViewBetween(line, "<Sequence ObjectURef=\"", kRefEnd)));
    readBoundaries(line, *record);
    setRef(record->ProxyMedia_ObjectURef,
           getOrCreateMedia(infos->mediasInfos, getViewBetween(line, "<ProxyMedia ObjectURef=\"", kRefEnd)));
}

void fillMediaSourceTag(const std::shared_ptr<ProjectInfosXML>& infos, int kind, const TagLine& line,
                        const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    // On the begin line the record is only marked filled. The DataMediaSource row (kind 2) also
    // sets isDataSource, while video and audio kinds store no kind here.
    auto record = elementRecord<MediaSourceXMLInfos>(infos, infos->mediaSourcesInfos, objectID);
    if (!record) return;
    if (isBegin) {
        record->filled = true;
        if (kind == 2) record->isDataSource = true;
        return;
    }
    // The media reference and the proxy media reference both go into the same mediasInfos map.
    setRef(record->Media_ObjectURef,
           getOrCreateMedia(infos->mediasInfos, getViewBetween(line, "<Media ObjectURef=\"", kRefEnd)));
    readBoundaries(line, *record);
    setRef(record->ProxyMedia_ObjectURef,
           getOrCreateMedia(infos->mediasInfos, getViewBetween(line, "<ProxyMedia ObjectURef=\"", kRefEnd)));
}

// Row position is the factory index, matching the kSources order the registration tests expect.
const FamilyTagRow kSourceRows[] = {
    {"<VideoSequenceSource ", "</VideoSequenceSource>", kObjectIDPrefix, 0, fillSequenceSourceTag},
    {"<AudioSequenceSource ", "</AudioSequenceSource>", kObjectIDPrefix, 1, fillSequenceSourceTag},
    {"<VideoMediaSource ", "</VideoMediaSource>", kObjectIDPrefix, 0, fillMediaSourceTag},
    {"<AudioMediaSource ", "</AudioMediaSource>", kObjectIDPrefix, 1, fillMediaSourceTag},
    {"<DataMediaSource ", "</DataMediaSource>", kObjectIDPrefix, 2, fillMediaSourceTag},
};

}  // namespace

TagProcessed getSourceTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index) {
    return makeFamilyTagProcessed(infos, index, kSourceRows, std::size(kSourceRows));
}
