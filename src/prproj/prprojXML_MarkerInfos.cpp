/*
 * Reads the marker-list and marker elements of a project XML into the model. Each table row pairs
 * an element's opening and closing patterns with a fill function, and the two exported functions
 * hand the whole table to the shared family tools. A Markers line that names a Second ObjectRef
 * gets or creates the Marker record under that ID, so a Marker element read before or after fills
 * the same record.
 */
#include "prproj/prprojXML_MarkerInfos.h"

#include "prproj/prprojXML_FamilyTools.h"
#include "prproj/prprojXML_Tools.h"

namespace {

// Called for each line of a Markers element; each line carrying a Second ObjectRef adds one marker
// reference, so the list keeps line order.
void fillMarkersTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                    const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<MarkersXMLInfos>(infos, infos->markersInfos, objectID, isBegin);
    // No record is given for lines this element should not fill, and then nothing is read.
    if (!record) return;
    appendRef(
        record->Second_ObjectRefs,
        getOrCreateXMLInfos<MarkerXMLInfos>(infos->markerInfos, getViewBetween(line, "<Second ObjectRef=\"", kRefEnd)));
}

void fillMarkerTag(const std::shared_ptr<ProjectInfosXML>& infos, int /*kind*/, const TagLine& line,
                   const qvUtf8String& objectID, bool isBegin, int& /*lineCounter*/, bool& /*removeLine*/) {
    auto record = innerLineRecord<MarkerXMLInfos>(infos, infos->markerInfos, objectID, isBegin);
    if (!record) return;
    // The start time sits inside JSON text, so the pattern is the ticks key up to its closing
    // brace rather than an XML tag.
    checkTagInt64(line, "\"mStartTime\":{\"ticks\":", "}", record->mStartTimeTicks, true);
}

const FamilyTagRow kMarkerRows[] = {
    // The attribute name is part of the pattern: "<Marker " never matches a Markers line.
    {"<Markers ObjectID=", "</Markers>", kObjectIDPrefix, 0, fillMarkersTag},
    {"<Marker ", "</Marker>", kObjectIDPrefix, 0, fillMarkerTag},
};

}  // namespace

TagProcessed getMarkersTagProcessed(std::shared_ptr<ProjectInfosXML> infos, int index) {
    return makeFamilyTagProcessed(infos, index, kMarkerRows, std::size(kMarkerRows));
}

void addAllMarkersTagProcessed(std::shared_ptr<ProjectInfosXML> infos, std::vector<TagProcessed>& processors) {
    addAllFamilyTagProcessed(infos, kMarkerRows, std::size(kMarkerRows), processors);
}
