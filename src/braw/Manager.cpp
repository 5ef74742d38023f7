/*
 * Owns the codec made by the instance's factory, the configuration, decoder and resource-manager
 * interfaces queried from it, and the SDK callback. It also keeps a table of open clips, indexed
 * by id and by path, and a queue of frame requests. init checks the instance and then builds all
 * of these through initFromFramework. Clips are registered with AddClip or AddClipIfNew. Requests
 * become SDK read jobs in AddProcessFrameAsync and leave the queue through FindInQueue, or through
 * ProcessFrameSync, which flushes all jobs first. QueueMutex guards the queue and m_clipsMutex the
 * clip table; each request and clip also has its own mutex. Release frees everything once
 * FlushJobs succeeds, and otherwise parks it for the rest of the process.
 */
#include "braw/Manager.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "braw/Clip.h"
#include "braw/Request.h"
#include "braw/Request_FirstFrameInfos.h"
#include "braw/SettingsInitData.h"
#include "braw/SourceSettingsInitialization.h"
#include "braw/tqBufferManager.h"
#include "braw/qvTimedLock.h"
#include "braw/sdkObjects.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

// Process-wide manager; a default-constructed unique_ptr, so it starts empty.
std::unique_ptr<qvBRAW_Manager> brawManager;

namespace {

// Gives the label used in the configuration log; any other pipeline code gives an empty string.
const char* currentPipelineText(std::uint32_t pipeline) {
    if (pipeline == blackmagicRawPipelineCPU) return "CPU";
    if (pipeline == blackmagicRawPipelineCUDA) return "CUDA";
    if (pipeline == blackmagicRawPipelineMetal) return "Meta";
    if (pipeline == blackmagicRawPipelineOpenCL) return "OpenC";
    return "";
}

// A null instance, or one without a chosen device, counts as CPU, so no GPU decoder is requested.
bool isGpuDevice(const Instance* instance) {
    return instance && instance->pipelineDevice && instance->pipelineDevice->pipeline != blackmagicRawPipelineCPU;
}

// What a manager released after a failed FlushJobs could not give back: an SDK job may still be
// running and call back into the callback, the request it carries and the decoders and resource
// manager that request's buffers come from, all in the loaded library. Kept reachable, never
// freed, for the rest of the process.
struct KeptForJobsInFlight {
    // Each of these is a copy of the reference the manager held, so the queued requests and open
    // clips stay alive while the kept record does.
    std::vector<std::shared_ptr<qvBRAW_Request>> requests;
    std::unordered_map<std::uint64_t, std::shared_ptr<qvBRAW_Clip>> clips;
    // Raw pointers moved out of the manager; no Release is ever called on them.
    std::vector<IUnknown*> sdkObjects;
    qvBRAW_Manager_Callback* callback = nullptr;
    Instance* instance = nullptr;
};

// The vector is heap-allocated and never deleted, so no destructor runs even at process exit, and
// the kept parts stay valid for any late SDK callback.
std::vector<KeptForJobsInFlight*>& keptManagerParts() {
    static auto* kept = new std::vector<KeptForJobsInFlight*>();
    return *kept;
}

}  // namespace

// Starts in an error state on purpose: init goes ahead only while m_errorInfo holds an error, and
// calls that check m_errorInfo refuse to work before init.
qvBRAW_Manager::qvBRAW_Manager() { m_errorInfo = QvResult("Blackmagic is not initialized : Abnormal error."); }

// After keepForJobsInFlight all three are null, so a manager whose flush failed is not released a
// second time here.
qvBRAW_Manager::~qvBRAW_Manager() {
    // Owners call Release first; this only keeps an unreleased manager from leaking its parts.
    if (m_codec || m_instance || m_callback) Release();
}

int qvBRAW_Manager::init(Instance* instance) {
    if (!instance) {
        QV_LOG(qvLogLevels::ERR, "qvBRAW_Manager init - Instance is nullptr !");
        return 1;
    }
    if (!m_errorInfo.error) {
        // Initialised before: the instance stays with the caller, the one we hold stays ours.
        QV_LOG(qvLogLevels::ERR, "m_errorInfo should be on Error at init");
        return 1;
    }
    m_instance = instance;
    // Cleared so that each failing step below can leave its own message, which callers are shown
    // through m_errorInfo.
    m_errorInfo = QvResult();
    if (!m_instance->BMInit) {
        m_errorInfo =
            QvResult("Blackmagic RAW library hasn't been found - Please Reinstall our Software from our website");
        QV_LOG(qvLogLevels::ERR, "qvBRAW_Manager init - Instance BMInit was false");
        return 1;
    }
    if (!m_instance->factory) {
        m_errorInfo = QvResult("Manager Init : Factory is nullptr");
        QV_LOG(qvLogLevels::ERR, "qvBRAW_Manager init - Instance Factory was nullptr");
        return 1;
    }
    // Checks the size of the library file actually found, so an old release left in a searched
    // folder is rejected even though it gave a factory.
    if (!m_instance->isTheDllLastVersion()) {
        m_errorInfo = QvResult(
            "Blackmagic RAW library has not the good version  - Please Reinstall our Software from our website");
        QV_LOG(qvLogLevels::ERR, "qvBRAW_Manager init - BlackmagicRawAPI seems to be an old version.");
        return 1;
    }
    // init always asks for the CPU pipeline.
    return initFromFramework(blackmagicRawPipelineCPU);
}

// Each failing step returns 1 and leaves the interfaces obtained so far for Release to free. The
// result of initPipeline is not checked: without a new device, the earlier device (or none) is
// used and the codec keeps its default pipeline.
int qvBRAW_Manager::initFromFramework(std::uint32_t requestedPipeline) {
    initPipeline(m_instance, requestedPipeline);

    HRESULT result = m_instance->factory->CreateCodec(&m_codec);
    if (result != S_OK || !m_codec) {
        m_errorInfo = QvResult("Blackmagic Factory creation error : Abnormal error.");
        QV_LOG(qvLogLevels::ERR, "qvBRAW_Manager init - Failed to create IBlackmagicRaw (CreateCodec function) : " +
                                     getHRESULTMessage(result));
        return 1;
    }
    result = queryInterface(m_codec, IID_IBlackmagicRawConfiguration, m_configuration);
    if (result != S_OK || !m_configuration) {
        m_errorInfo = QvResult("Impossible to Query BlackmagicRawConfiguraton from Codec");
        QV_LOG(qvLogLevels::ERR,
               "qvBRAW_Manager init - Impossible to query Configuration from Codec : " + getHRESULTMessage(result));
        return 1;
    }
    // Only a negative HRESULT from SetFromDevice gives up the GPU decoder; a positive code other
    // than S_OK, such as S_FALSE (1), is logged but the GPU decoder is still queried.
    bool gpuDecoderWanted = isGpuDevice(m_instance);
    if (gpuDecoderWanted && m_instance->pipelineDevice->device) {
        result = m_configuration->SetFromDevice(m_instance->pipelineDevice->device);
        if (result != S_OK)
            QV_LOG(qvLogLevels::ERR, "Impossible to SetFromDevice on new Codec : " + getHRESULTMessage(result));
        if (result < 0) gpuDecoderWanted = false;
    }
    result = queryInterface(m_codec, IID_IBlackmagicRawConfigurationEx, m_configurationEx);
    if (result != S_OK || !m_configurationEx) {
        m_errorInfo = QvResult("Impossible to Get ConfigurationEx from Codec");
        QV_LOG(qvLogLevels::ERR, "Impossible to Get ConfigurationEx from Codec" + getHRESULTMessage(result));
        return 1;
    }
    result = m_configurationEx->GetResourceManager(&m_resourceManager);
    if (result != S_OK || !m_resourceManager) {
        m_errorInfo = QvResult("Impossible to Get ResourceManager from ConfigurationEx");
        QV_LOG(qvLogLevels::ERR, "Impossible to Get ResourceManager from ConfigurationEx" + getHRESULTMessage(result));
        return 1;
    }
    result = queryInterface(m_codec, IID_IBlackmagicRawManualDecoderFlow1, m_manualDecoderCPU);
    if (result != S_OK || !m_manualDecoderCPU) {
        m_errorInfo = QvResult("Impossible to Get ManualDecoderCPU from Codec");
        QV_LOG(qvLogLevels::ERR, "Impossible to Get ManualDecoderCPU from Codec" + getHRESULTMessage(result));
        return 1;
    }
    // The GPU decoder is optional: if the query fails, m_manualDecoderGPU stays null and buffer
    // managers receive null for it.
    if (gpuDecoderWanted) {
        result = queryInterface(m_codec, IID_IBlackmagicRawManualDecoderFlow2, m_manualDecoderGPU);
        if (result != S_OK || !m_manualDecoderGPU)
            QV_LOG(qvLogLevels::ERR, "Impossible to Get ManualDecoderGPU from Codec" + getHRESULTMessage(result));
    }
    // Kept in m_callback before SetCallback, so even a refused callback is deleted by Release.
    m_callback = new qvBRAW_Manager_Callback();
    if (m_codec->SetCallback(m_callback) != S_OK) {
        m_errorInfo = QvResult("Blackmagic Callback setting error : Abnormal error.");
        QV_LOG(qvLogLevels::ERR, "qvBRAW_Manager init - Failed to set IBlackmagicRawCallback!");
        return 1;
    }
    logCodecConfiguration();
    return 0;
}

// FlushJobs must succeed before anything is freed, because a running job could call back into the
// callback or use a request's buffers. m_errorInfo stays clear afterwards, so a released manager
// cannot be initialised again.
void qvBRAW_Manager::Release() {
    QV_LOG(qvLogLevels::INFO, "Releasing Global Manager");
    const HRESULT flushed = m_codec ? m_codec->FlushJobs() : S_OK;
    if (flushed != S_OK) {
        keepForJobsInFlight(flushed);
        return;
    }
    // Queued requests hold SDK buffers: they go before the objects that made them.
    {
        QV_TIMED_LOCK(QueueMutex, "QueueMutex");
        m_requests.clear();
        QueueMutex.unlock();
    }
    {
        QV_TIMED_LOCK(m_clipsMutex, "m_clipsMutex");
        m_clips.clear();
        m_clipIdsByPath.clear();
        m_clipsMutex.unlock();
    }
    // Decoders and the resource manager go before the configurations and the codec they were
    // queried from.
    releaseAndClear(m_manualDecoderCPU);
    releaseAndClear(m_manualDecoderGPU);
    releaseAndClear(m_resourceManager);
    releaseAndClear(m_configurationEx);
    releaseAndClear(m_configuration);
    releaseAndClear(m_codec);
    // Deleted only after the codec has been released, so the SDK no longer holds it.
    delete m_callback;
    m_callback = nullptr;
    // The manager owns the instance from init on: it unloads the library and then frees the
    // object.
    if (m_instance) {
        m_instance->Release();
        delete m_instance;
        m_instance = nullptr;
    }
}

// Swapping empties the manager's queue and clip table. The raw pointers are copied and then
// nulled, so the destructor finds nothing to release, and the path index is cleared because its
// ids name the moved clips.
void qvBRAW_Manager::keepForJobsInFlight(HRESULT flushed) {
    QV_LOG(qvLogLevels::ERR, "FlushJobs failed on Release (" + getHRESULTMessage(flushed) +
                                 "): the SDK objects, callback, requests, clips and library are kept for the rest "
                                 "of the process");
    auto* kept = new KeptForJobsInFlight();
    {
        QV_TIMED_LOCK(QueueMutex, "QueueMutex");
        kept->requests.swap(m_requests);
        QueueMutex.unlock();
    }
    {
        QV_TIMED_LOCK(m_clipsMutex, "m_clipsMutex");
        kept->clips.swap(m_clips);
        m_clipIdsByPath.clear();
        m_clipsMutex.unlock();
    }
    kept->sdkObjects = {m_manualDecoderCPU, m_manualDecoderGPU, m_resourceManager,
                        m_configurationEx,  m_configuration,    m_codec};
    kept->callback = m_callback;
    kept->instance = m_instance;
    m_manualDecoderCPU = nullptr;
    m_manualDecoderGPU = nullptr;
    m_resourceManager = nullptr;
    m_configurationEx = nullptr;
    m_configuration = nullptr;
    m_codec = nullptr;
    m_callback = nullptr;
    m_instance = nullptr;
    keptManagerParts().push_back(kept);
}

// Returns 0 on success, or the failing HRESULT as an int, which is E_POINTER when there is no
// instance or factory. The geometry is returned with rotation and flip disabled.
int qvBRAW_Manager::createGeometryForClip(IBlackmagicRawClipGeometry** geometry) {
    const HRESULT result =
        m_instance && m_instance->factory ? m_instance->factory->CreateClipGeometry(geometry) : E_POINTER;
    if (result != S_OK) {
        QV_LOG(qvLogLevels::ERR, "Impossible to Create Clip Geometry .. " + getHRESULTMessage(result));
        return result;
    }
    if (geometry && *geometry) {
        (*geometry)->SetRotation(blackmagicRawGeometryDisabled);
        (*geometry)->SetFlip(blackmagicRawGeometryDisabled);
    }
    return 0;
}

void qvBRAW_Manager::logCodecConfiguration() {
    // Nothing is queried unless INFO logging is on. The getters' results are not checked, so a
    // failing getter shows the starting value: 0, false, an empty text or CPU.
    if (!isLogLevelEnabled(qvLogLevels::INFO) || !m_configuration) return;
    std::uint32_t threadCount = 0;
    std::uint32_t maxThreadCount = 0;
    m_configuration->GetCPUThreads(&threadCount);
    m_configuration->GetMaxCPUThreadCount(&maxThreadCount);
    bool supported[4] = {false, false, false, false};
    // This order matches the CPU, CUDA, METAL and OPENCL lines written below.
    const std::uint32_t pipelines[4] = {blackmagicRawPipelineCPU, blackmagicRawPipelineCUDA, blackmagicRawPipelineMetal,
                                        blackmagicRawPipelineOpenCL};
    for (int i = 0; i < 4; ++i)
        m_configuration->IsPipelineSupported(pipelines[i], &supported[i]);
    bool perFrame = false;
    m_configuration->GetWriteMetadataPerFrame(&perFrame);
    const char* version = nullptr;
    const char* cameraVersion = nullptr;
    m_configuration->GetVersion(&version);
    m_configuration->GetCameraSupportVersion(&cameraVersion);
    BlackmagicRawPipeline current = blackmagicRawPipelineCPU;
    m_configuration->GetPipeline(&current, nullptr, nullptr);

    const auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    std::string text = "Thread : \n";
    text += "    - Count : " + std::to_string(threadCount) + "\n";
    text += "    - MaxCount : " + std::to_string(maxThreadCount) + "\n";
    text += "Pipeline supported : \n";
    text += "    - CPU : " + flag(supported[0]) + "\n";
    text += "    - CUDA : " + flag(supported[1]) + "\n";
    text += "    - METAL : " + flag(supported[2]) + "\n";
    text += "    - OPENCL : " + flag(supported[3]) + "\n";
    text += "General Infos : \n";
    text += std::string("    - Current Pipeline : ") + currentPipelineText(current) + "\n";
    text += "    - WriteMetadataPerFrame : " + flag(perFrame) + "\n";
    text += "    - Version : " + std::string(version ? version : "") + "\n";
    text += "    - Camera Supported Version : " + std::string(cameraVersion ? cameraVersion : "");
    QV_LOG(qvLogLevels::INFO, text);
}

// ---- Clip registry ----

std::shared_ptr<qvBRAW_Clip> qvBRAW_Manager::GetClip(std::shared_ptr<qvBRAW_Clip>& clip, std::uint64_t clipID) {
    // Resetting first makes a missing id yield null. A closed clip is still returned, with a
    // warning.
    clip.reset();
    QV_TIMED_LOCK(m_clipsMutex, "m_clipsMutex");
    const auto found = m_clips.find(clipID);
    if (found != m_clips.end()) clip = found->second;
    m_clipsMutex.unlock();
    if (clip && !clip->m_isOpen) QV_LOG(qvLogLevels::WARN, "Getting Clip Closed ! Could involve errors");
    return clip;
}

// On a miss clipID is left unchanged. An index entry whose id is no longer in the table also
// counts as a miss.
std::shared_ptr<qvBRAW_Clip> qvBRAW_Manager::GetClipIDFromFilepath(const qvUtf8String& path, std::uint64_t& clipID) {
    std::shared_ptr<qvBRAW_Clip> clip;
    QV_TIMED_LOCK(m_clipsMutex, "m_clipsMutex");
    // The index answers what a scan of the table in identifier order would: paths are unique in it.
    const auto indexed = m_clipIdsByPath.find(path);
    if (indexed != m_clipIdsByPath.end()) {
        const auto found = m_clips.find(indexed->second);
        if (found != m_clips.end() && found->second) {
            clip = found->second;
            clipID = clip->m_clipID;
        }
    }
    m_clipsMutex.unlock();
    return clip;
}

// A known path is never opened twice. If a reload fails, 1 is returned, but the clip stays
// registered and clipID is still set.
int qvBRAW_Manager::AddClipIfNew(const qvUtf8String& path, std::uint64_t& clipID) {
    QV_LOG(qvLogLevels::INFO, "Calling AddClipIfNew with path : " + path);
    const std::shared_ptr<qvBRAW_Clip> clip = GetClipIDFromFilepath(path, clipID);
    if (!clip) {
        QV_LOG(qvLogLevels::INFO, "Clip has not been found : need to add it");
        return AddClip(path, clipID);
    }
    QV_LOG(qvLogLevels::INFO, "Clip has been found. ID : " + std::to_string(clipID));
    if (clip->doesNeedToBeReloaded()) {
        QvResult reloaded;
        (void)clip->reload(reloaded, m_codec);  // the same result lands in reloaded
        // A clip left without its SDK interfaces must not be handed out as usable.
        if (reloaded.error) {
            QV_LOG(qvLogLevels::ERR, "Error while reloading Clip : " + std::string(reloaded.messageText()));
            return 1;
        }
    }
    return 0;
}

// The new id is the table size before insertion: with clips 0, 1 and 2 it is 3. A clip that fails
// to open is not inserted, so the next attempt reuses the id. The whole open runs under
// m_clipsMutex, so two concurrent adds cannot take the same id.
int qvBRAW_Manager::AddClip(const qvUtf8String& path, std::uint64_t& clipID) {
    QV_LOG(qvLogLevels::INFO, "Calling AddClip");
    if (m_errorInfo.error) return 1;
    std::shared_ptr<qvBRAW_Clip> clip;
    int result = 0;
    {
        QV_TIMED_LOCK(m_clipsMutex, "m_clipsMutex");
        clipID = m_clips.size();
        clip = std::make_shared<qvBRAW_Clip>(clipID, path);
        QV_LOG(qvLogLevels::INFO, "Opening new clip");
        IBlackmagicRawClipGeometry* geometry = nullptr;
        result = createGeometryForClip(&geometry);
        // Returns the geometry HRESULT rather than 1, with the mutex released and nothing
        // registered.
        if (result != 0) {
            m_clipsMutex.unlock();
            clip.reset();
            return result;
        }
        const QvResult opened = clip->openAndInit(m_codec, geometry);
        if (!opened.error) {
            m_clips.emplace(clipID, clip);
            m_clipIdsByPath.emplace(path, clipID);
            QV_LOG(qvLogLevels::INFO, "New Clip from " + path + " initialized with ID #" + std::to_string(clipID));
        } else {
            QV_LOG(qvLogLevels::ERR,
                   "Error while Opening and Initializing Clip : " + std::string(opened.messageText()));
            result = 1;
        }
        // Counts only clips still open, not every entry in the table.
        if (isLogLevelEnabled(qvLogLevels::INFO)) {
            std::size_t open = 0;
            for (const auto& entry : m_clips)
                open += entry.second && entry.second->m_isOpen ? 1 : 0;
            QV_LOG(qvLogLevels::INFO, "Number of clips in memory : " + std::to_string(open));
        }
        if (result != 0) QV_LOG(qvLogLevels::ERR, "Opening clip did not work !");
        m_clipsMutex.unlock();
    }
    return result;
}

// The clip is taken by value, so the reset drops only this copy. A null clip gives 0, and
// otherwise Close's result is returned.
int releaseClip(std::shared_ptr<qvBRAW_Clip> clip) {
    const int result = clip ? clip->Close(false) : 0;
    clip.reset();
    return result;
}

// ---- Clip data read-out ----

QvResult qvBRAW_Manager::getAllDataFromClip(std::uint64_t clipID, std::shared_ptr<tqSettingsInitData>& data) {
    // After Release m_errorInfo is still clear, so the codec is checked separately.
    if (m_errorInfo.error) {
        QV_LOG(qvLogLevels::ERR, "getSourceSettingsInitDataFromFile - Nothing to do, BM is not init !");
        return m_errorInfo;
    }
    if (!m_codec) {
        QV_LOG(qvLogLevels::ERR, "getSourceSettingsInitDataFromFile - Codec is null !");
        return QvResult("Codec is null !");
    }
    QV_LOG(qvLogLevels::INFO, "Getting Clip");
    std::shared_ptr<qvBRAW_Clip> clip;
    GetClip(clip, clipID);
    if (!clip) return QvResult("initClipSourceSettingsInitData - Clip is NullPtr");
    {
        QV_TIMED_LOCK(clip->m_bmClipMutex, "tqClip->m_bmClipMutex");
        // The record is copied under the clip mutex and the mutex is released before use; the
        // first caller's record is shared with every later caller.
        const std::shared_ptr<tqSettingsInitData> existing = clip->m_sourceSettingsInitData;
        clip->m_bmClipMutex.unlock();
        if (existing) {
            data = existing;
            QV_LOG(qvLogLevels::INFO, "ClipSourceSettingsInitData already exists for this clip !");
            return QvResult();
        }
    }
    QV_LOG(qvLogLevels::INFO, "Processing the first frame to get Infos");
    auto request = std::make_shared<qvBRAW_Request_FirstFrameInfos>();
    QV_LOG(qvLogLevels::INFO, "ClipSourceSettingsInitData don't exist for this clip yet, let's generate it !");
    auto record = std::make_shared<tqSettingsInitData>();
    {
        QV_TIMED_LOCK(clip->m_bmClipMutex, "tqClip->m_bmClipMutex");
        clip->m_sourceSettingsInitData = record;
        clip->m_bmClipMutex.unlock();
    }
    data = record;
    const QvResult clipLevel = initClipSourceSettingsInitData(*clip, m_codec);
    if (clipLevel.error) return clipLevel;

    request->m_readFrameAttributes = true;
    // Built from the manager's resource manager and decoders; it is deleted here only on the one
    // path where it is never given to the request.
    auto* buffers = new tqBufferManager(m_resourceManager, m_manualDecoderCPU, m_manualDecoderGPU);
    request->m_frameIndex = 0;
    request->m_clipID = clip->m_clipID;
    // Set to the all-ones value.
    request->m_queueNumber = 0xFFFFFFFFu;
    {
        QV_TIMED_LOCK(clip->m_bmClipMutex, "tqClip->m_bmClipMutex");
        request->m_settingsInitData = clip->m_sourceSettingsInitData;
        clip->m_bmClipMutex.unlock();
    }
    if (!request->m_settingsInitData) {
        delete buffers;
        return QvResult(
            "Impossible to Setup First Frame Infos - m_sourceSettingsInitData has not been initialized (nullptr)");
    }
    request->m_bufferManager = buffers;

    const int processed = ProcessFrameSync(request);
    // Only a request that came back finished and clean has read the frame; one still in the SDK's
    // hands (a failed flush) may yet write the record, which the clip then no longer holds.
    if (processed != 0 || !request->m_finished || request->m_errorKind != 0) {
        QV_TIMED_LOCK(clip->m_bmClipMutex, "tqClip->m_bmClipMutex");
        if (clip->m_sourceSettingsInitData == record) clip->m_sourceSettingsInitData.reset();
        clip->m_bmClipMutex.unlock();
        return QvResult("Error happened ! Impossible to call initClipSourceSettingsInitData !");
    }
    QV_LOG(qvLogLevels::INFO, "Processing First Frame done");
    QV_LOG(qvLogLevels::INFO, "Initializing ClipSourceSettingsInitData done !");
    return QvResult();
}

// ---- Request queue ----

int qvBRAW_Manager::AddProcessFrameAsync(std::shared_ptr<qvBRAW_Request> request, bool synchronous) {
    if (!request) return 1;
    qvBRAW_Request& r = *request;
    IBlackmagicRawJob* job = nullptr;
    // A failed request is queued all the same, so that its waiting owner finds it.
    const auto queueFailed = [&](int kind, HRESULT code, const std::string& message) {
        r.m_jobInFlight = false;
        if (!message.empty()) {
            QV_TIMED_LOCK(r.m_mutex, "request->m_mutex");
            r.HandleError(kind, code, message, true);
        }
        QV_TIMED_LOCK(QueueMutex, "QueueMutex");
        m_requests.push_back(request);
        QueueMutex.unlock();
        releaseAndClear(job);
    };

    // Three cases: with no error and a read needed, a job is submitted; with no read needed, the
    // stored image is processed now; with an error already set, the request is only queued.
    r.m_jobInFlight = r.m_errorKind == 0 && r.m_needsRead;
    r.m_synchronous = synchronous;
    if (r.m_jobInFlight) {
        std::shared_ptr<qvBRAW_Clip> clip;
        GetClip(clip, r.m_clipID);
        if (!clip) {
            queueFailed(5, 0, "Impossible to Get Clip ..!");
            return E_FAIL;
        }
        QV_TIMED_LOCK(clip->m_bmClipMutex, "tqClip->m_bmClipMutex");
        if (!clip->m_bmClip) {
            clip->m_bmClipMutex.unlock();
            queueFailed(5, 0,
                        std::string("AddProcessFrameAsync - ") + (r.m_useGPU ? "GPU" : "CPU") + " bmClip is nullptr");
            return E_FAIL;
        }
        bool corrupted = false;
        QvResult made;
        // Immersive clips read track 0 or 1 through the immersive job, passing 1 for track 1 and 0
        // otherwise. Any other track, for example 2, or a clip that is not immersive, uses
        // createReadJob on m_bmClipEx.
        const std::uint8_t track = r.m_attributes.immersiveTrack;
        if (!r.m_bufferManager)
            made = QvResult("Request without buffer manager");
        else if (clip->m_isImmersive && track <= 1)
            made = r.m_bufferManager->createReadJobImmersiveVideo(clip->m_bmClip, r.m_frameIndex, track == 1 ? 1 : 0,
                                                                  &job, corrupted);
        else
            made = r.m_bufferManager->createReadJob(clip->m_bmClipEx, r.m_frameIndex, &job, corrupted);
        // The clip mutex covers only job creation, not submission.
        clip->m_bmClipMutex.unlock();
        if (made.error || !job) {
            QV_LOG(qvLogLevels::ERR, r.tag() + "Impossible to create Read Job : " + std::string(made.messageText()));
            // A job that reported corruption is recorded with error kind 1, and any other failure
            // with kind 5.
            queueFailed(corrupted ? 1 : 5, 0, std::string(made.messageText()));
            return E_FAIL;
        }
        // The callback finds the request through this raw pointer; the shared pointer held by this
        // call, and then the one in the queue, keep it alive.
        HRESULT result = job->SetUserData(request.get());
        if (result < 0) {
            queueFailed(5, result, "Failed SetUserData on Read Job");
            return result;
        }
        QV_LOG(qvLogLevels::INFO, r.tag() + "Submitting Job");
        // The stopwatch starts just before submission, so it times the SDK's work and not the job
        // setup.
        r.m_stopwatch.start();
        result = job->Submit();
        if (result < 0) {
            queueFailed(5, 0, "Failed to Submit Read Job");
            return result;
        }
        // The SDK keeps the job until it has called back.
        releaseAndClear(job);
    } else if (!r.m_needsRead) {
        QV_TIMED_LOCK(r.m_mutex, "request->m_mutex");
        (void)r.ProcessProcessedImage();
        r.m_mutex.unlock();
    }
    QV_TIMED_LOCK(QueueMutex, "QueueMutex");
    m_requests.push_back(request);
    QueueMutex.unlock();
    return 0;
}

int qvBRAW_Manager::ProcessFrameSync(std::shared_ptr<qvBRAW_Request> request) {
    // A request already in error returns 1 without being queued. FlushJobs waits for every
    // submitted job, not only this one.
    if (!request || request->m_errorKind != 0) return 1;
    (void)AddProcessFrameAsync(request, true);  // a failed request is queued with its error
    const HRESULT flushed = m_codec ? m_codec->FlushJobs() : E_POINTER;
    if (flushed != 0) {
        // Jobs may still be running: the request stays queued for FlushQueue.
        QV_LOG(qvLogLevels::ERR, request->tag() + "Impossible to Flush Jobs ! " + getHRESULTMessage(flushed));
        return 1;
    }
    // out starts null because FindInQueue leaves it untouched on a miss.
    std::shared_ptr<qvBRAW_Request> out;
    bool stillProcessing = false;
    FindInQueue(request, out, stillProcessing);
    if (out != request)
        QV_LOG(qvLogLevels::ERR, "In Request is not the same than out_request ! Impossible in Sync Mode");
    if (stillProcessing)
        QV_LOG(qvLogLevels::ERR, request->tag() + "The Request is still processing after Jobs Flushed ..");
    // Returns 0 whenever the request was found, even when it is still processing; that case is
    // only logged.
    return out ? 0 : 1;
}

// Always returns 0. Requests are matched by pointer; a match that is finished or in error is
// erased, while one still processing stays queued. The stage counts cover only the entries up to
// the match, since the loop stops there: with 5 queued and the match at index 1, 2 entries are
// counted.
int qvBRAW_Manager::FindInQueue(std::shared_ptr<qvBRAW_Request> in_request,
                                std::shared_ptr<qvBRAW_Request>& out_request, bool& foundButStillProcessing) {
    foundButStillProcessing = false;
    QV_TIMED_LOCK(QueueMutex, "QueueMutex");
    const bool counting = isLogLevelEnabled(qvLogLevels::INFO);
    std::uint64_t readCount = 0, decodeCount = 0, processCount = 0;
    std::shared_ptr<qvBRAW_Request> match;
    for (std::size_t i = 0; i < m_requests.size(); ++i) {
        const std::shared_ptr<qvBRAW_Request> entry = m_requests[i];
        if (!entry) continue;
        // The stage flags are read before the entry's mutex is taken, so the counts are only
        // indicative.
        if (counting) {
            if (!entry->m_frameRead)
                ++readCount;
            else if (!entry->m_processed)
                ++decodeCount;
            else if (!entry->m_finished)
                ++processCount;
        }
        QV_TIMED_LOCK(entry->m_mutex, "request->m_mutex");
        if (entry.get() != in_request.get()) {
            entry->m_mutex.unlock();
            continue;
        }
        match = entry;
        out_request = entry;
        foundButStillProcessing = !entry->m_finished && entry->m_errorKind == 0;
        if (!foundButStillProcessing) {
            const std::size_t before = m_requests.size();
            m_requests.erase(m_requests.begin() + static_cast<std::ptrdiff_t>(i));
            QV_LOG(qvLogLevels::INFO, entry->tag() + "Removed Queue, sizes " + std::to_string(before) + "," +
                                          std::to_string(m_requests.size()));
        }
        entry->m_mutex.unlock();
        break;
    }
    if (counting) {
        const std::string tag = match ? match->tag() : (in_request ? in_request->tag() : std::string());
        QV_LOG(qvLogLevels::INFO, tag + "RC " + std::to_string(readCount) + ", DPC " + std::to_string(decodeCount) +
                                      ", IPC " + std::to_string(processCount) + ", sz " +
                                      std::to_string(m_requests.size()) + " Found: " + (match ? "1" : "0") +
                                      " foundButStillProcessing: " + (foundButStillProcessing ? "1" : "0"));
    }
    QueueMutex.unlock();
    return 0;
}

// Returns 1 only without a codec; the result of FlushJobs is not checked. Walking from the end
// keeps each erase from shifting entries not yet visited: with size 3, i takes 2, 1 and 0.
int qvBRAW_Manager::FlushQueue() {
    if (!m_codec) return 1;
    (void)m_codec->FlushJobs();
    QV_TIMED_LOCK(QueueMutex, "QueueMutex");
    const std::size_t before = m_requests.size();
    for (std::size_t i = m_requests.size(); i-- > 0;) {
        const std::shared_ptr<qvBRAW_Request> entry = m_requests[i];
        if (!entry) {
            m_requests.erase(m_requests.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        QV_TIMED_LOCK(entry->m_mutex, "request->m_mutex");
        if (entry->m_finished) {
            m_requests.erase(m_requests.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            QV_LOG(qvLogLevels::ERR, entry->tag() + "Request not finished after FlushJobs!");
            // Unfinished requests stay queued and are marked cancelled instead of being dropped
            // while a job may still reference them.
            entry->m_cancelled = true;
        }
        entry->m_mutex.unlock();
    }
    QV_LOG(qvLogLevels::INFO,
           "Flushing Queue - size before/after :" + std::to_string(before) + "/" + std::to_string(m_requests.size()));
    QueueMutex.unlock();
    return 0;
}
