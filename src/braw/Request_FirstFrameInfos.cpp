/*
 * Implements the read-frame hook of the first-frame request. Up to three steps run in a fixed
 * order, each only when its flag is set: fill the shared settings record from the frame, walk the
 * frame's metadata into m_metadata, and replace the held processing-attributes clone with a fresh
 * one. A failure in either of the first two steps is reported through HandleError and stops the
 * hook, while a failed clone is only logged. The destructor drops the metadata and the record and
 * releases the clone.
 */
#include "braw/Request_FirstFrameInfos.h"

#include <string>

#include "braw/SourceSettingsInitialization.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

qvBRAW_Request_FirstFrameInfos::~qvBRAW_Request_FirstFrameInfos() {
    m_metadata.clear();
    m_settingsInitData.reset();
    // The clone is an owned reference and is released here once; nulling the pointer afterwards
    // keeps the member from naming a released object.
    if (m_frameProcessingAttributes) m_frameProcessingAttributes->Release();
    m_frameProcessingAttributes = nullptr;
}

int qvBRAW_Request_FirstFrameInfos::ProcessReadFrame(IBlackmagicRawFrame* frame) {
    if (m_readFrameAttributes) {
        QV_LOG(qvLogLevels::INFO, tag() + "Reading Frame Only for Metadata : Getting tqFrameAttributes from BM");
        const QvResult read = getFrameInfosFromBM(frame, m_settingsInitData);
        if (read.error) {
            // Kind 2 with lockHeld false records "(2) getFrameInfosFromBM …" plus the result text
            // and finishes the request; returning 2 skips both the metadata walk and the clone.
            HandleError(2, 0, "getFrameInfosFromBM " + std::string(read.messageText()), false);
            return 2;
        }
        QV_LOG(qvLogLevels::INFO, tag() + "tqFrameAttributes retrieved without error");
    }
    if (m_readMetadata) {
        IBlackmagicRawMetadataIterator* iterator = nullptr;
        if (frame->GetMetadataIterator(&iterator) < 0 || !iterator) {
            // A call that reports failure may still have written an iterator, so it is released
            // before the error return.
            if (iterator) iterator->Release();
            HandleError(2, 0, "Impossible to get Metadata Iterator ! ", false);
            return 2;
        }
        m_metadata = GetMetadataFromIterator(iterator);
        m_metadataRead = true;
        QV_LOG(qvLogLevels::INFO, tag() + "Metadata got with success");
        iterator->Release();
    }
    // Without a clone asked for, the request is done, and it returns 1 whether or not metadata was
    // read.
    if (!m_cloneProcessingAttributes) return 1;
    QV_LOG(qvLogLevels::INFO, tag() + "Cloning Frame Processing Attributes for First Frame Request");
    // Any clone from an earlier read is released first so a repeated read does not keep two
    // references; the member stays null if the new clone fails.
    if (m_frameProcessingAttributes) m_frameProcessingAttributes->Release();
    m_frameProcessingAttributes = nullptr;
    const HRESULT cloned = frame->CloneFrameProcessingAttributes(&m_frameProcessingAttributes);
    // A failed clone is not an error of the request: it still returns 1 with
    // m_frameProcessingAttributes null, and only the log shows the HRESULT text.
    if (cloned < 0)
        QV_LOG(qvLogLevels::ERR, tag() + "Cloning Frame Processing Attributes for First Frame Request Failed with " +
                                     getHRESULTMessage(cloned));
    return 1;
}
