#pragma once
// qvBRAW_Request_FirstFrameInfos: reads one frame of a clip, without decoding it, to complete the
// clip's settings record from the frame (ISO, white balance, exposure), and on demand to collect
// the frame's metadata and keep a clone of its processing attributes. All of it happens in the
// read callback, under the request's lock.

#include <memory>

#include "braw/Clip.h"
#include "braw/Request.h"
#include "braw/SettingsInitData.h"

class qvBRAW_Request_FirstFrameInfos : public qvBRAW_Request {
public:
    bool m_readFrameAttributes = false;
    bool m_readMetadata = false;
    std::shared_ptr<tqSettingsInitData> m_settingsInitData;  // the clip's record
    bool m_metadataRead = false;
    MetadataEntries m_metadata;
    bool m_cloneProcessingAttributes = false;
    IBlackmagicRawFrameProcessingAttributes* m_frameProcessingAttributes = nullptr;  // owned reference

    qvBRAW_Request_FirstFrameInfos() = default;
    ~qvBRAW_Request_FirstFrameInfos() override;

    // 1: done; 2: failed, the error recorded by HandleError (kind 2) with the lock left to the
    // read callback.
    int ProcessReadFrame(IBlackmagicRawFrame* frame) override;
    int ProcessProcessedImage() override { return 0; }
    int Process() override { return 0; }
    int HeavyProcessing() override { return 0; }
    int ProcessDecodedFrame() override { return 0; }
    void onFinished() override {}
};
