#pragma once
// tqBufferManager: the SDK buffers one request needs to read, decode and process a frame by
// hand, and the three jobs of that flow built over them. Buffers are SDK resources and only
// grow, so a request used for several frames reuses them. No lock of its own: its read-job
// operations run under the clip's lock, the others under the owning request's lock.
//
// Commands reach only the read job (through the first-frame request); the frame state, decode
// and process jobs and setAllocatedProcessedBuffer serve the decode-and-process road of
// Request.h, which no command takes yet.

#include <cstdint>
#include <string>

#include "braw/BlackmagicRawAPI.h"
#include "core/QvResult.h"

class tqBufferManager {
public:
    std::int32_t m_queueNumber = 0;
    std::uint64_t m_requestNumber = 0;
    std::uint64_t m_clipID = 0;
    std::uint64_t m_frameIndex = 0;
    IBlackmagicRawResourceManager* m_resourceManager = nullptr;      // not owned
    IBlackmagicRawManualDecoderFlow1* m_manualDecoderCPU = nullptr;  // not owned
    IBlackmagicRawManualDecoderFlow2* m_manualDecoderGPU = nullptr;  // not owned
    void* m_context = nullptr;
    void* m_commandQueue = nullptr;
    bool m_isGPU = false;
    bool m_gpuOutput = false;
    std::uint32_t m_resourceType = blackmagicRawResourceTypeBufferCPU;
    std::uint32_t m_bitStreamCapacity = 0;
    void* m_bitStream = nullptr;
    std::uint32_t m_frameStateCapacity = 0;
    void* m_frameState = nullptr;
    std::uint32_t m_decodedCapacity = 0;
    void* m_decodedBufferCPU = nullptr;
    void* m_decodedBufferGPU = nullptr;
    std::uint32_t m_workingCapacity = 0;
    void* m_workingBuffer = nullptr;
    std::uint32_t m_processedCapacity = 0;
    void* m_processedBuffer = nullptr;
    bool m_ownsProcessedBuffer = true;
    // The size the last processed image reported; the buffer's capacity stays apart from it.
    std::uint32_t m_processedImageSizeBytes = 0;
    void* m_finalImageBuffer = nullptr;  // never allocated or released here

    tqBufferManager(IBlackmagicRawResourceManager* resourceManager, IBlackmagicRawManualDecoderFlow1* decoderCPU,
                    IBlackmagicRawManualDecoderFlow2* decoderGPU);
    ~tqBufferManager();
    tqBufferManager(const tqBufferManager&) = delete;
    tqBufferManager& operator=(const tqBufferManager&) = delete;

    // The final image becomes the processed buffer while it is large enough; never released here.
    void setAllocatedProcessedBuffer(void* buffer, std::uint32_t sizeBytes);
    QvResult createReadJob(IBlackmagicRawClipEx* clip, std::uint64_t frameIndex, IBlackmagicRawJob** job,
                           bool& corruptedFrame);
    QvResult createReadJobImmersiveVideo(IBlackmagicRawClip* clip, std::uint64_t frameIndex, std::uint32_t track,
                                         IBlackmagicRawJob** job, bool& corruptedFrame);
    QvResult populateFrameStateBuffer(IBlackmagicRawFrame* frame,
                                      IBlackmagicRawClipProcessingAttributes* clipAttributes,
                                      IBlackmagicRawFrameProcessingAttributes* frameAttributes);
    QvResult createDecodeJob(IBlackmagicRawJob** job);
    QvResult createProcessJob(IBlackmagicRawJob** job);

    // "[Q<queue>C<clip>#<frame>I<request>] ".
    std::string tag() const;

private:
    // Grows a buffer to size: releases the old resource (when releaseOld) and creates a new one.
    QvResult grow(const char* function, const char* newBufferText, void*& resource, std::uint32_t& capacity,
                  std::uint32_t size, std::uint32_t type, std::uint32_t usage, bool gpuSide, bool releaseOld,
                  const char* releaseFailure, const char* createFailure);
    HRESULT releaseResource(void*& resource, std::uint32_t type, bool gpuSide);
    HRESULT createResource(void*& resource, std::uint32_t size, std::uint32_t type, std::uint32_t usage, bool gpuSide);
    QvResult createProcessJobGPU(IBlackmagicRawJob** job);
    QvResult createProcessJobCPU(IBlackmagicRawJob** job);
    void newBufferLine(const char* function, const char* text, std::uint32_t oldCapacity) const;
};
