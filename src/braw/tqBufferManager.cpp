/*
 * Holds the SDK resources for one manual decode and reuses them from frame to frame, growing a
 * buffer only when a frame needs more bytes. The steps must run in order: createReadJob (or its
 * immersive form) fills m_bitStream, then populateFrameStateBuffer fills m_frameState, then
 * createDecodeJob decodes both into m_decodedBufferCPU, then createProcessJob writes into
 * m_processedBuffer, first copying the decoded data to the GPU when m_isGPU is set. A failure
 * returns a QvResult made of the step's prefix followed by the HRESULT message. A processed buffer
 * set by the caller stays the caller's until a larger one is needed, and the destructor releases
 * what remains.
 */
#include "braw/tqBufferManager.h"

#include <string>

#include "braw/sdkObjects.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

namespace {

// CPU resources always use the type kCPU; GPU resources use m_resourceType with these usage codes.
constexpr std::uint32_t kCPU = blackmagicRawResourceTypeBufferCPU;
constexpr std::uint32_t kReadCPUWriteCPU = brawFourCC("rcwc");
constexpr std::uint32_t kReadGPUWriteCPU = brawFourCC("rgwc");
constexpr std::uint32_t kReadGPUWriteGPU = brawFourCC("rgwg");

// The text is joined directly to the HRESULT message, which is why every prefix ends in a space or
// " - ".
QvResult failure(const char* text, HRESULT code) { return QvResult(std::string(text) + getHRESULTMessage(code)); }

// The macro calls tag(), so it can only be used inside members, or in a lambda that captures this.
#define BM_LOG(level, function, message) QV_LOG_AS((level), __FILE__, (function), tag() + (message))

}  // namespace

tqBufferManager::tqBufferManager(IBlackmagicRawResourceManager* resourceManager,
                                 IBlackmagicRawManualDecoderFlow1* decoderCPU,
                                 IBlackmagicRawManualDecoderFlow2* decoderGPU)
    : m_resourceManager(resourceManager), m_manualDecoderCPU(decoderCPU), m_manualDecoderGPU(decoderGPU) {}

tqBufferManager::~tqBufferManager() {
    // Releases only non-null handles. A failed release can only be logged here, and the remaining
    // resources are still released.
    const auto drop = [this](void*& resource, std::uint32_t type, bool gpuSide, const char* name) {
        if (!resource) return;
        const HRESULT result = releaseResource(resource, type, gpuSide);
        if (result < 0)
            BM_LOG(qvLogLevels::ERR, "operator ()",
                   std::string("Impossible to release Resource : ") + name + " : " + getHRESULTMessage(result));
    };
    drop(m_bitStream, kCPU, false, "m_bitStream");
    drop(m_frameState, kCPU, false, "m_frameState");
    drop(m_decodedBufferCPU, kCPU, false, "m_decodedBufferCPU");
    drop(m_decodedBufferGPU, m_resourceType, true, "m_decodedBufferGPU");
    drop(m_workingBuffer, m_resourceType, true, "m_workingBuffer");
    // A processed buffer set through setAllocatedProcessedBuffer belongs to the caller and is not
    // released.
    if (m_ownsProcessedBuffer && m_processedBuffer) {
        BM_LOG(qvLogLevels::INFO, "~tqBufferManager", " - Releasing Processed Buffer");
        drop(m_processedBuffer, m_resourceType, true, "m_processedBuffer");
    }
}

// For example, queue 2, clip 7, frame 40 and request 3 give "[Q2C7#40I3] ".
std::string tqBufferManager::tag() const {
    return "[Q" + std::to_string(m_queueNumber) + "C" + std::to_string(m_clipID) + "#" + std::to_string(m_frameIndex) +
           "I" + std::to_string(m_requestNumber) + "] ";
}

// CPU-side resources are released with no context or command queue; GPU-side ones use m_context
// and m_commandQueue.
HRESULT tqBufferManager::releaseResource(void*& resource, std::uint32_t type, bool gpuSide) {
    const HRESULT result = m_resourceManager->ReleaseResource(gpuSide ? m_context : nullptr,
                                                              gpuSide ? m_commandQueue : nullptr, resource, type);
    // Released or not, the old handle is never used again.
    resource = nullptr;
    return result;
}

// The handle is nulled first, so the caller can test it after a call that reports success.
HRESULT tqBufferManager::createResource(void*& resource, std::uint32_t size, std::uint32_t type, std::uint32_t usage,
                                        bool gpuSide) {
    resource = nullptr;
    return m_resourceManager->CreateResource(gpuSide ? m_context : nullptr, gpuSide ? m_commandQueue : nullptr, size,
                                             type, usage, &resource);
}

// The line is not built at all when INFO is off. The previous size appears only when it is
// non-zero, so a first allocation logs no size.
void tqBufferManager::newBufferLine(const char* function, const char* text, std::uint32_t oldCapacity) const {
    if (!isLogLevelEnabled(qvLogLevels::INFO)) return;
    std::string line = text;
    if (oldCapacity != 0) line += " - Previous Size: " + std::to_string(oldCapacity);
    BM_LOG(qvLogLevels::INFO, function, line);
}

// Buffers only ever grow. With a capacity of 4096, a request for 3000 reuses the buffer as it is,
// while a request for 8192 releases the old resource and creates one of 8192. After any failure
// the handle is null and the capacity is 0, so the next call creates a new resource instead of
// trusting a stale one.
QvResult tqBufferManager::grow(const char* function, const char* newBufferText, void*& resource,
                               std::uint32_t& capacity, std::uint32_t size, std::uint32_t type, std::uint32_t usage,
                               bool gpuSide, bool releaseOld, const char* releaseFailure, const char* createFailure) {
    if (capacity >= size) return QvResult();
    if (newBufferText) newBufferLine(function, newBufferText, capacity);
    if (resource && releaseOld) {
        const HRESULT released = releaseResource(resource, type, gpuSide);
        // The old resource is gone either way: nothing may use or release it again.
        capacity = 0;
        if (released < 0) return failure(releaseFailure, released);
    }
    const HRESULT created = createResource(resource, size, type, usage, gpuSide);
    // A success code with no handle counts as a failure.
    if (created < 0 || !resource) {
        resource = nullptr;
        capacity = 0;
        return failure(createFailure, created);
    }
    capacity = size;
    return QvResult();
}

// After this call the caller's buffer is used for as long as sizeBytes is at least what a process
// job needs. A same-pointer call only updates the size and ownership.
void tqBufferManager::setAllocatedProcessedBuffer(void* buffer, std::uint32_t sizeBytes) {
    // A buffer of our own that the caller's replaces goes back to the SDK at once.
    if (m_ownsProcessedBuffer && m_processedBuffer && m_processedBuffer != buffer) {
        const HRESULT result = releaseResource(m_processedBuffer, m_isGPU ? m_resourceType : kCPU, m_isGPU);
        if (result < 0)
            BM_LOG(qvLogLevels::ERR, "setAllocatedProcessedBuffer",
                   "Impossible to release Resource : m_processedBuffer : " + getHRESULTMessage(result));
    }
    m_processedBuffer = buffer;
    m_processedCapacity = sizeBytes;
    m_ownsProcessedBuffer = false;
}

// Sizes the frame's bit stream, grows m_bitStream to fit, and creates the read job into it.
// corruptedFrame is set only when the size query fails.
QvResult tqBufferManager::createReadJob(IBlackmagicRawClipEx* clip, std::uint64_t frameIndex, IBlackmagicRawJob** job,
                                        bool& corruptedFrame) {
    corruptedFrame = false;
    // Nulling *job means the caller sees no job on every failure path.
    if (job) *job = nullptr;
    std::uint32_t size = 0;
    const HRESULT sized = clip->GetBitStreamSizeBytes(frameIndex, &size);
    if (sized < 0) {
        corruptedFrame = true;
        std::string text = "Frame seems to be corrupted";
        const std::string system = getHRESULTMessage(sized);
        // A generic "Unspecified error" message is left out, so only the corruption text remains;
        // any other system text is appended after " - ".
        if (system != "Unspecified error") text += " - " + system;
        return QvResult(text);
    }
    BM_LOG(qvLogLevels::INFO, "createReadJob", " - bitStreamSizeBytes : " + std::to_string(size));
    QvResult grown = grow("createReadJob", " - New m_bitStream Buff", m_bitStream, m_bitStreamCapacity, size, kCPU,
                          kReadCPUWriteCPU, false, true, "Impossible to Release current BitStream Resource - ",
                          "Impossible to Create BitStream Resource - ");
    if (grown.error) return grown;
    const HRESULT created = clip->CreateJobReadFrame(frameIndex, m_bitStream, size, job);
    if (created < 0) return failure("Impossible to Create Job Read Frame - ", created);
    return QvResult();
}

// Works like createReadJob for one track of an immersive clip. It goes through a queried
// interface, whose reference is dropped at a single exit so every path releases it.
QvResult tqBufferManager::createReadJobImmersiveVideo(IBlackmagicRawClip* clip, std::uint64_t frameIndex,
                                                      std::uint32_t track, IBlackmagicRawJob** job,
                                                      bool& corruptedFrame) {
    corruptedFrame = false;
    if (job) *job = nullptr;
    IBlackmagicRawClipImmersiveVideo* immersive = nullptr;
    if (queryInterface(clip, IID_IBlackmagicRawClipImmersiveVideo, immersive) != S_OK || !immersive) {
        // A non-S_OK answer may still have handed back an object, and this releases it.
        releaseAndClear(immersive);
        return QvResult("Impossible to Query ImmersiveVideoClip from Clip");
    }
    QvResult result;
    std::uint32_t size = 0;
    const HRESULT sized = immersive->GetImmersiveBitStreamSizeBytes(track, frameIndex, &size);
    if (sized < 0) {
        corruptedFrame = true;
        std::string text = "Frame seems to be corrupted";
        const std::string system = getHRESULTMessage(sized);
        if (system != "Unspecified error") text += " - " + system;
        result = QvResult(text);
    } else {
        BM_LOG(qvLogLevels::INFO, "createReadJobImmersiveVideo",
               " - bitStreamSizeBytes Multi : " + std::to_string(size));
        result =
            grow("createReadJobImmersiveVideo", " - New m_bitStream Buff (Multi)", m_bitStream, m_bitStreamCapacity,
                 size, kCPU, kReadCPUWriteCPU, false, true, "Impossible to Release current BitStream Resource - ",
                 "Impossible to Create BitStream Resource - ");
        if (!result.error) {
            const HRESULT created = immersive->CreateJobImmersiveReadFrameEx(track, frameIndex, m_bitStream, size, job);
            if (created < 0) result = failure("Impossible to Create Job Read Frame (Multi) - ", created);
        }
    }
    releaseAndClear(immersive);
    return result;
}

// Asks whichever decoder m_isGPU selects for the frame-state size, then fills m_frameState. The
// frame state is a CPU resource even on the GPU path.
QvResult tqBufferManager::populateFrameStateBuffer(IBlackmagicRawFrame* frame,
                                                   IBlackmagicRawClipProcessingAttributes* clipAttributes,
                                                   IBlackmagicRawFrameProcessingAttributes* frameAttributes) {
    std::uint32_t size = 0;
    const HRESULT sized =
        m_isGPU ? m_manualDecoderGPU->GetFrameStateSizeBytes(&size) : m_manualDecoderCPU->GetFrameStateSizeBytes(&size);
    if (sized < 0)
        return failure(m_isGPU ? "Failed GPU GetFrameStateSizeBytes " : "Failed CPU GetFrameStateSizeBytes ", sized);
    BM_LOG(qvLogLevels::INFO, "populateFrameStateBuffer", " - frameStateSizeBytes : " + std::to_string(size));
    // grow is given no line of its own here, so the allocation is logged before the call.
    if (m_frameStateCapacity < size)
        BM_LOG(qvLogLevels::INFO, "populateFrameStateBuffer",
               " - Allocating New Buffer for m_frameState - Previous Size : " + std::to_string(m_frameStateCapacity));
    QvResult grown =
        grow("populateFrameStateBuffer", nullptr, m_frameState, m_frameStateCapacity, size, kCPU, kReadCPUWriteCPU,
             false, true, "Failed Releasing CPU Resource FrameState ", "Failed Creating CPU Resource FrameState ");
    if (grown.error) return grown;
    const HRESULT filled =
        m_isGPU
            ? m_manualDecoderGPU->PopulateFrameStateBuffer(frame, clipAttributes, frameAttributes, m_frameState, size)
            : m_manualDecoderCPU->PopulateFrameStateBuffer(frame, clipAttributes, frameAttributes, m_frameState, size);
    if (filled < 0) return failure("Failed Populating FrameState Buffer ", filled);
    return QvResult();
}

// The CPU and GPU decoded buffers share the one m_decodedCapacity and are re-created together when
// a frame needs more. The decode always writes into the CPU buffer; createProcessJobGPU copies it
// to the GPU one later.
QvResult tqBufferManager::createDecodeJob(IBlackmagicRawJob** job) {
    if (job) *job = nullptr;
    std::uint32_t size = 0;
    const HRESULT sized = m_isGPU ? m_manualDecoderGPU->GetDecodedSizeBytes(m_frameState, &size)
                                  : m_manualDecoderCPU->GetDecodedSizeBytes(m_frameState, &size);
    if (sized < 0) return failure("Failed GetDecodedSizeBytes ", sized);
    BM_LOG(qvLogLevels::INFO, "createDecodeJob", " - decodedBufferSizeBytes : " + std::to_string(size));
    if (m_decodedCapacity < size) {
        newBufferLine("createDecodeJob", " - New m_decodedBuffer Buff", m_decodedCapacity);
        if (m_decodedBufferCPU) {
            // The capacity is zeroed before each release, so a failed release leaves the pair
            // counted as empty and the next call re-creates both.
            m_decodedCapacity = 0;
            const HRESULT released = releaseResource(m_decodedBufferCPU, kCPU, false);
            if (released < 0) return failure("Failed Releasing CPU Resource ", released);
        }
        if (m_isGPU) {
            BM_LOG(qvLogLevels::INFO, "createDecodeJob", " - Allocating New Buffer for m_decodedBufferGPU too");
            if (m_decodedBufferGPU) {
                m_decodedCapacity = 0;
                const HRESULT released = releaseResource(m_decodedBufferGPU, m_resourceType, true);
                if (released < 0) return failure("Failed Releasing GPU Resource ", released);
            }
        }
        const HRESULT created = createResource(m_decodedBufferCPU, size, kCPU, kReadCPUWriteCPU, false);
        if (created < 0 || !m_decodedBufferCPU) {
            m_decodedBufferCPU = nullptr;
            m_decodedCapacity = 0;
            return failure("Failed Creating CPU Resource ", created);
        }
        if (m_isGPU) {
            const HRESULT createdGPU = createResource(m_decodedBufferGPU, size, m_resourceType, kReadGPUWriteCPU, true);
            if (createdGPU < 0 || !m_decodedBufferGPU) {
                // Both buffers carry the one capacity: the CPU one is kept, but counts as empty.
                m_decodedBufferGPU = nullptr;
                m_decodedCapacity = 0;
                return failure("Failed Creating GPU Resource ", createdGPU);
            }
        }
        m_decodedCapacity = size;
    }
    const HRESULT created =
        m_isGPU ? m_manualDecoderGPU->CreateJobDecode(m_frameState, m_bitStream, m_decodedBufferCPU, job)
                : m_manualDecoderCPU->CreateJobDecode(m_frameState, m_bitStream, m_decodedBufferCPU, job);
    if (created < 0) return failure("Failed Created Job Decode ", created);
    return QvResult();
}

QvResult tqBufferManager::createProcessJob(IBlackmagicRawJob** job) {
    if (job) *job = nullptr;
    return m_isGPU ? createProcessJobGPU(job) : createProcessJobCPU(job);
}

// Grows the working buffer and the processed buffer, copies the decoded data from CPU to GPU
// (re-querying its size), then creates the process job over the GPU buffers.
QvResult tqBufferManager::createProcessJobGPU(IBlackmagicRawJob** job) {
    std::uint32_t processedSize = 0;
    std::uint32_t workingSize = 0;
    HRESULT result = m_manualDecoderGPU->GetProcessedSizeBytes(m_frameState, &processedSize);
    if (result < 0) return failure("Failed GPU GetProcessedSizeBytes ", result);
    result = m_manualDecoderGPU->GetWorkingSizeBytes(m_frameState, &workingSize);
    if (result < 0) return failure("Failed GPU GetWorkingSizeBytes ", result);
    BM_LOG(qvLogLevels::INFO, "createProcessJob", " - GPU workingBufferSizeBytes : " + std::to_string(workingSize));
    QvResult grown =
        grow("createProcessJob", " - New GPU m_workingBuffer Buff", m_workingBuffer, m_workingCapacity, workingSize,
             m_resourceType, kReadGPUWriteGPU, true, true, "Failed Releasing GPU WorkingBuffer Resource ",
             "Failed Creating GPU WorkingBuffer Resource ");
    if (grown.error) return grown;
    BM_LOG(qvLogLevels::INFO, "createProcessJob", " - GPU processedBufferSizeBytes : " + std::to_string(processedSize));
    if (m_processedCapacity < processedSize) {
        const bool wasExternal = !m_ownsProcessedBuffer;
        // The caller's handle is only forgotten, never released: grow then sees null and creates a
        // new buffer instead of releasing the caller's. For example, a caller buffer of 1000 bytes
        // with 2000 needed is replaced by an owned 2000-byte resource.
        if (wasExternal) m_processedBuffer = nullptr;
        grown = grow("createProcessJob", " - New GPU m_processedBuffer Buff", m_processedBuffer, m_processedCapacity,
                     processedSize, m_resourceType, kReadGPUWriteGPU, true, true,
                     "Failed Releasing GPU ProcessedBuffer Resource ", "Failed Creating GPU ProcessedBuffer Resource ");
        // Whatever is left now is ours (a null handle included).
        m_ownsProcessedBuffer = true;
        if (grown.error) return grown;
    }
    std::uint32_t decodedSize = 0;
    result = m_manualDecoderGPU->GetDecodedSizeBytes(m_frameState, &decodedSize);
    if (result < 0) return failure("Failed GPU GetDecodedSizeBytes ", result);
    result = m_resourceManager->CopyResource(m_context, m_commandQueue, m_decodedBufferCPU, kCPU, m_decodedBufferGPU,
                                             m_resourceType, decodedSize, true);
    if (result < 0) return failure("Failed Copying DecodedBuffer Resource from CPU to GPU ", result);
    result = m_manualDecoderGPU->CreateJobProcess(m_context, m_commandQueue, m_frameState, m_decodedBufferGPU,
                                                  m_workingBuffer, m_processedBuffer, nullptr, job);
    if (result < 0) return failure("Failed Creating GPU Process Job ", result);
    return QvResult();
}

// Same as the GPU path, but it has only a processed buffer to size, works on the CPU buffers, and
// warns when a caller's buffer proved too small.
QvResult tqBufferManager::createProcessJobCPU(IBlackmagicRawJob** job) {
    std::uint32_t size = 0;
    HRESULT result = m_manualDecoderCPU->GetProcessedSizeBytes(m_frameState, &size);
    if (result < 0) return failure("Failed GetProcessedSizeBytes ", result);
    BM_LOG(qvLogLevels::INFO, "createProcessJob", " - CPU processedBufferSizeBytes : " + std::to_string(size));
    if (m_processedCapacity < size) {
        const bool wasExternal = !m_ownsProcessedBuffer && m_processedBuffer;
        const std::uint32_t oldCapacity = m_processedCapacity;
        newBufferLine("createProcessJob", " - New CPU m_processedBuffer Buff", oldCapacity);
        if (m_ownsProcessedBuffer && m_processedBuffer) {
            m_processedCapacity = 0;
            const HRESULT released = releaseResource(m_processedBuffer, kCPU, false);
            if (released < 0) return failure("Failed Releasing CPU ProcessedBuffer Resource ", released);
        }
        // The caller's buffer stays the caller's; from here on the handle is ours.
        m_processedBuffer = nullptr;
        m_processedCapacity = 0;
        m_ownsProcessedBuffer = true;
        const HRESULT created = createResource(m_processedBuffer, size, kCPU, kReadCPUWriteCPU, false);
        if (created < 0 || !m_processedBuffer) {
            m_processedBuffer = nullptr;
            return failure("Failed Creating CPU ProcessedBuffer Resource ", created);
        }
        // For example, a caller buffer of 1000 bytes that needed 2000 logs "Allocated CPU Buffer
        // was size : 1000 But needed size is : 2000".
        if (wasExternal)
            BM_LOG(qvLogLevels::WARN, "createProcessJob",
                   " - Allocated CPU Buffer was size : " + std::to_string(oldCapacity) +
                       " But needed size is : " + std::to_string(size));
        m_processedCapacity = size;
    }
    result = m_manualDecoderCPU->CreateJobProcess(m_frameState, m_decodedBufferCPU, m_processedBuffer, nullptr, job);
    if (result < 0) return failure("Failed Creating CPU Process Job", result);
    return QvResult();
}
