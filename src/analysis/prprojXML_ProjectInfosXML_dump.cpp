/*
 * Writes the read project model to the log at TRACE level, one block per record map in a fixed
 * order, each record printed by its own log method under a line that names its identifier.
 */
#include "analysis/prprojXML_ProjectInfosXML_dump.h"

#include "core/qvLogging.h"

namespace {

void logXMLTagInfos(const qvUtf8String& mapName, const TagXMLInfosMap& map) {
    // The empty line sets each map's block apart from the one before it.
    QV_LOG(qvLogLevels::TRACE, qvUtf8String());
    QV_LOG(qvLogLevels::TRACE, "Map : " + mapName);
    // Records come out in the map's own iteration order.
    for (const auto& [id, record] : map) {
        QV_LOG(qvLogLevels::TRACE, "  - " + id + " : ");
        // A null record still gets its identifier line, with nothing printed under it.
        if (record) record->log();
    }
}

}  // namespace

void logAllXMLTagInfos(ProjectInfosXML& model) {
    logXMLTagInfos("clipProjectItemsInfos", model.clipProjectItemsInfos);
    logXMLTagInfos("masterClipsInfos", model.masterClipsInfos);
    logXMLTagInfos("clipsInfos", model.clipsInfos);
    logXMLTagInfos("mediaSourcesInfos", model.mediaSourcesInfos);
    logXMLTagInfos("mediasInfos", model.mediasInfos);
    logXMLTagInfos("componentChainInfos", model.componentChainInfos);
    logXMLTagInfos("filterComponentInfos", model.filterComponentInfos);
    logXMLTagInfos("binProjectItemsInfos", model.binProjectItemsInfos);
    logXMLTagInfos("sequencesInfos", model.sequencesInfos);
    logXMLTagInfos("trackGroupsInfos", model.trackGroupsInfos);
    logXMLTagInfos("trackInfos", model.trackInfos);
    logXMLTagInfos("transitionTrackItemInfos", model.transitionTrackItemInfos);
    logXMLTagInfos("clipTrackItemInfos", model.clipTrackItemInfos);
    logXMLTagInfos("subClipInfos", model.subClipInfos);
    logXMLTagInfos("videoStreamInfos", model.videoStreamInfos);
    logXMLTagInfos("audioStreamInfos", model.audioStreamInfos);
}
