#pragma once
// qvBRAW_Manager: the one object through which the media jobs reach the Blackmagic RAW SDK. It
// owns the codec with its configuration objects and decoders, the open clips, the queue of frame
// requests and the callback object. Lifecycle: construct, init once, use, Release, delete.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "braw/BlackmagicRawAPI.h"
#include "braw/Callback.h"
#include "braw/Instance.h"
#include "core/QvResult.h"
#include "core/qvMutex.h"
#include "core/qvUtf8String.h"

class qvBRAW_Clip;
class qvBRAW_Request;
class tqSettingsInitData;

class qvBRAW_Manager {
public:
    Instance* m_instance = nullptr;  // owned once init has taken it
    IBlackmagicRawResourceManager* m_resourceManager = nullptr;
    IBlackmagicRawManualDecoderFlow1* m_manualDecoderCPU = nullptr;
    IBlackmagicRawManualDecoderFlow2* m_manualDecoderGPU = nullptr;
    QvResult m_errorInfo;  // why the manager cannot work; success once ready
    std::unordered_map<std::uint64_t, std::shared_ptr<qvBRAW_Clip>> m_clips;
    // The identifier of every path in m_clips, so that a lookup costs the same at any table size.
    std::unordered_map<qvUtf8String, std::uint64_t> m_clipIdsByPath;
    std::mutex m_clipsMutex;  // guards m_clips and m_clipIdsByPath
    std::vector<std::shared_ptr<qvBRAW_Request>> m_requests;
    qvMutex QueueMutex;  // guards m_requests
    IBlackmagicRaw* m_codec = nullptr;
    IBlackmagicRawConfiguration* m_configuration = nullptr;
    IBlackmagicRawConfigurationEx* m_configurationEx = nullptr;
    qvBRAW_Manager_Callback* m_callback = nullptr;  // owned

    qvBRAW_Manager();
    ~qvBRAW_Manager();
    qvBRAW_Manager(const qvBRAW_Manager&) = delete;
    qvBRAW_Manager& operator=(const qvBRAW_Manager&) = delete;

    // Takes the instance (the manager deletes it in Release) and builds the SDK objects on the CPU
    // pipeline. 0 when ready, 1 for every failure of its own, else initFromFramework's result.
    int init(Instance* instance);
    // Builds codec, configurations, resource manager, decoders and callback; 0 or 1.
    int initFromFramework(std::uint32_t requestedPipeline);
    // Waits for the SDK's jobs, then gives back clips, requests, SDK objects, the instance and the
    // library. Never fails. When the wait fails, jobs may still call back: the manager lets go of
    // all of it without freeing any, and it stays for the rest of the process.
    void Release();

    // Clip registry. Identifiers are 0 to size - 1 in the order of addition; paths match byte
    // for byte.
    // The clip of the identifier (empty when there is none), also when it is closed.
    std::shared_ptr<qvBRAW_Clip> GetClip(std::shared_ptr<qvBRAW_Clip>& clip, std::uint64_t clipID);
    // The identifier of the path's clip, reloaded when it needs it (0), or the clip opened and
    // registered under a new identifier (0), else the failure of AddClip, or 1 when a found
    // clip could not be reloaded.
    int AddClipIfNew(const qvUtf8String& path, std::uint64_t& clipID);
    // Opens and registers a new clip: 0; 1 in the manager's error state or when opening fails;
    // the geometry step's code when no geometry could be made.
    int AddClip(const qvUtf8String& path, std::uint64_t& clipID);

    // The clip's complete settings record, built once per open clip: the clip-level read-out,
    // then its first frame read through a first-frame request. Success only when the frame was
    // read and handled; after a failure the clip keeps no record, so the next call reads again.
    QvResult getAllDataFromClip(std::uint64_t clipID, std::shared_ptr<tqSettingsInitData>& data);

    // Request queue. A queued request stays until FindInQueue hands it out or FlushQueue drops it.
    // Turns the request into a submitted read job and queues it: 0 queued; 1 empty request;
    // E_FAIL or the SDK's failure when no job could be submitted (the request queued as failed).
    int AddProcessFrameAsync(std::shared_ptr<qvBRAW_Request> request, bool synchronous);
    // Submits the request and waits for every SDK job: 0 when it came back from the queue, else 1.
    // Success does not mean the frame was read: the request's m_errorKind tells.
    int ProcessFrameSync(std::shared_ptr<qvBRAW_Request> request);
    // Hands out the very request in_request points to and takes it out of the queue, unless it is
    // still in progress. Always 0.
    int FindInQueue(std::shared_ptr<qvBRAW_Request> in_request, std::shared_ptr<qvBRAW_Request>& out_request,
                    bool& foundButStillProcessing);
    // Waits for the SDK's jobs and drops the finished requests; unfinished ones are marked
    // cancelled. 1 without a codec, else 0.
    int FlushQueue();

    // A new clip-geometry object without rotation or flip; 0, or the SDK's failure.
    int createGeometryForClip(IBlackmagicRawClipGeometry** geometry);
    // One INFO line describing the codec's configuration; no SDK call below INFO.
    void logCodecConfiguration();

private:
    std::shared_ptr<qvBRAW_Clip> GetClipIDFromFilepath(const qvUtf8String& path, std::uint64_t& clipID);
    // Release's way out when FlushJobs failed: one ERR line, then everything the manager holds
    // moves to a process-wide keep.
    void keepForJobsInFlight(HRESULT flushed);
};

// Closes the clip (keeping it registered) and drops this reference; always 0.
int releaseClip(std::shared_ptr<qvBRAW_Clip> clip);

// The manager of the process while the Blackmagic RAW SDK is loaded; null otherwise.
extern std::unique_ptr<qvBRAW_Manager> brawManager;
