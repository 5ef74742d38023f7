// The interface objects of the stand-in library and its entry point.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "brawStandIn.h"
#ifdef WF_STANDIN_WITH_PART
#include "standInPart.h"
#endif
#include "brawStandInClip.h"

#include <map>

namespace standin {
namespace {

// Reads the comma-separated list in the library's pipelines setting, with cpub as the fallback
// given to settingOr, and packs each four-character item into a code with its first letter in the
// top byte. Items of another length are skipped: "cpub,cuda,x" gives two codes, and a trailing
// comma adds nothing.
std::vector<std::uint32_t> configuredPipelines() {
    std::vector<std::uint32_t> pipelines;
    std::string list = settingOr(librarySettings(), "pipelines", "cpub");
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.size() == 4) {
            std::uint32_t code = 0;
            for (char letter : item)
                code = (code << 8) | static_cast<unsigned char>(letter);
            pipelines.push_back(code);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pipelines;
}

// Names a pipeline code for device names and the pipeline iterator; any code outside the four
// gives "Unknown".
const char* pipelineName(std::uint32_t pipeline) {
    if (pipeline == blackmagicRawPipelineCPU) return "CPU";
    if (pipeline == blackmagicRawPipelineCUDA) return "CUDA";
    if (pipeline == blackmagicRawPipelineMetal) return "Metal";
    if (pipeline == blackmagicRawPipelineOpenCL) return "OpenCL";
    return "Unknown";
}

// Delays the calling thread by the milliseconds in a library setting such as delay_ms.read; a zero
// or negative value means no delay. The job runners call it before each stage's work.
void sleepSetting(const char* key) {
    const long ms = numberSetting(librarySettings(), key, 0);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- Resources ----

struct Resources {
    // Every block made by ResourceManager::CreateResource, keyed by its start address; the mutex
    // guards the map, which any thread may query.
    std::mutex mutex;
    std::map<void*, std::uint32_t> live;  // resource to its size
};

// A function-local static, so the registry is built on first use and shared by every codec and
// resource manager.
Resources& resources() {
    static Resources all;
    return all;
}

// The size of a resource the library made, 0 for any other memory.
std::uint32_t resourceSize(const void* resource) {
    // Only exact start addresses match: a pointer into the middle of a block counts as foreign and
    // gives 0. CreateResource refuses zero sizes, so 0 cannot be confused with a real block.
    std::lock_guard<std::mutex> lock(resources().mutex);
    const auto found = resources().live.find(const_cast<void*>(resource));
    return found == resources().live.end() ? 0 : found->second;
}

// What the decoders write into a frame-state buffer.
struct FrameState {
    std::uint32_t magic = 0x66737461;  // 'fsta'
    std::uint32_t reportedFormat = 0;  // what the processed image will say it is
    // populate and stateOf copy this struct byte for byte into and out of a caller's resource, so
    // it holds plain values only; the magic tells a populated buffer from a freshly zeroed one.
    FrameSpec spec;
};

class Codec;
class Clip;

// A frame read from clip, with its resource format and resolution scale (one reference each).
IBlackmagicRawFrame* newFrame(Clip* clip, std::uint64_t index);
// Wraps an existing processed buffer; the image does not free resource.
IBlackmagicRawProcessedImage* newProcessedImage(void* resource, const FrameSpec& spec, std::uint32_t reportedFormat,
                                                std::uint32_t resourceType);

// ---- Job ----

class Job : public Com<IBlackmagicRawJob> {
public:
    // Trim jobs come from Clip::CreateJobTrim, Read from ClipEx, Decode and Process from the
    // manual decoders; run dispatches on it and handles Trim's reference differently.
    enum class Kind { Trim, Read, Decode, Process };

    // clip: null for the decoders' jobs.
    Job(Codec* codec, Clip* clip, Kind kind);
    HRESULT Submit() override;
    HRESULT Abort() override {
        if (!alive("Abort")) return E_FAIL;
        return E_NOTIMPL;
    }
    HRESULT SetUserData(void* userData) override;
    HRESULT GetUserData(void** userData) override;

    // Called by a worker thread; it runs the stage, fires the callback and, for every kind but
    // Trim, drops the reference Submit added.
    void run();

    Kind kind;
    // Output file and frame range of a trim, already checked by CreateJobTrim.
    std::string outputPath;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    // Frame jobs.
    FrameSpec spec;
    // The format the processed image reports, which differs from spec.format when a
    // processed.format setting is present.
    std::uint32_t reportedFormat = 0;
    std::uint32_t resourceType = blackmagicRawResourceTypeBufferCPU;
    // The buffers are the caller's and were checked against the resource registry when the job was
    // made; finalRelease does not free them.
    std::uint8_t* bitStream = nullptr;
    std::uint32_t bitStreamSize = 0;
    std::uint8_t* decoded = nullptr;
    std::uint8_t* processed = nullptr;

private:
    void finalRelease() override;
    bool shortLived() const override { return true; }
    Faults* faults();
    void runTrim(IBlackmagicRawCallback* callback);
    void runRead(IBlackmagicRawCallback* callback);
    void runDecode(IBlackmagicRawCallback* callback);
    void runProcess(IBlackmagicRawCallback* callback);

    Codec* m_codec;  // one reference
    Clip* m_clip;    // one reference, or null
    std::atomic<void*> m_userData{nullptr};
    // Set by the first Submit; exchange makes a second Submit fail even when two threads race.
    std::atomic<bool> m_submitted{false};
    std::uint64_t m_submittedAt = 0;  // flush generation at submission, for held stages
};

// ---- Codec with its worker threads ----

class Codec : public Com<IBlackmagicRaw> {
public:
    Codec();
    // Stops and joins the workers; jobs still queued are run first, since a worker leaves its loop
    // only on an empty queue.
    ~Codec() override { stopWorkers(); }

    HRESULT OpenClip(const char* fileName, IBlackmagicRawClip** clip) override {
        return openClip("OpenClip", fileName, nullptr, clip);
    }
    HRESULT OpenClipWithGeometry(const char* fileName, IBlackmagicRawClipGeometry* geometry,
                                 IBlackmagicRawClip** clip) override {
        return openClip("OpenClipWithGeometry", fileName, geometry, clip);
    }
    // Job::run reads the callback when each job starts, so a new callback also reaches jobs queued
    // before it was set. The codec takes no reference on it.
    HRESULT SetCallback(IBlackmagicRawCallback* callback) override {
        STANDIN_ENTER(nullptr, "Codec", "SetCallback", {});
        m_callback.store(callback);
        return S_OK;
    }
    HRESULT PreparePipeline(BlackmagicRawPipeline, void*, void*, void*) override { return notYet("PreparePipeline"); }
    HRESULT PreparePipelineForDevice(IBlackmagicRawPipelineDevice*, void*) override {
        return notYet("PreparePipelineForDevice");
    }
    HRESULT FlushJobs() override {
        STANDIN_ENTER(nullptr, "Codec", "FlushJobs", {});
        // A callback runs inside its job's run, and m_pending drops only after run returns, so
        // waiting here from a worker would wait on the worker's own job forever.
        if (onWorkerThread()) {
            violation("FlushJobs called from a callback");
            return E_FAIL;
        }
        waitForJobs();
        return S_OK;
    }

    // Counting the job before queuing it, under the same lock, keeps waitForJobs from seeing zero
    // while a job sits in the queue.
    void enqueue(Job* job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_pending;
            m_queue.push_back(job);
        }
        // A job submitted from a callback is taken by the same worker once the callback returns,
        // as a decoder hands a frame from stage to stage without waking another thread.
        if (!onWorkerThread()) m_wake.notify_one();
    }
    IBlackmagicRawCallback* callback() const { return m_callback.load(); }

    // Only recorded and reported: the stages run the same code whatever the pipeline.
    std::uint32_t pipeline = blackmagicRawPipelineCPU;
    // The constructor starts this many threads; a later change through SetCPUThreads starts or
    // stops none, and shows only in GetCPUThreads.
    std::uint32_t workerCount = 2;

protected:
    HRESULT queryOther(REFIID iid, LPVOID* out) override;

private:
    HRESULT openClip(const char* method, const char* fileName, IBlackmagicRawClipGeometry* geometry,
                     IBlackmagicRawClip** clip);
    // When the last reference goes inside a callback this runs on a worker, and waiting would wait
    // for that worker's own job, so it then only stops the workers.
    void finalRelease() override {
        if (!onWorkerThread()) waitForJobs();
        stopWorkers();
    }
    void beforeUnload() override { stopWorkers(); }
    // Waits until m_pending is zero, which covers jobs that callbacks enqueue during the wait as
    // well, since each is counted before it is queued.
    void waitForJobs() {
        letHeldJobsGo();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_pending == 0; });
    }
    // Workers empty the queue before they exit. A thread cannot join itself, so when this runs on
    // one of the workers that thread is handed to retireWorker, and the factory's finalRelease
    // joins it later. A second call finds no workers left.
    void stopWorkers() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers) {
            if (!worker.joinable()) continue;
            if (worker.get_id() == std::this_thread::get_id())
                retireWorker(std::move(worker));
            else
                worker.join();
        }
        m_workers.clear();
    }
    // Each worker takes the oldest job; a stopping codec still has its queue emptied, because the
    // loop ends only when stopping is set and nothing is queued.
    void work() {
        workerStarted();
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty()) break;
                job = m_queue.front();
                m_queue.pop_front();
            }
            // Runs without the lock so other workers, and enqueue calls from callbacks, can
            // proceed meanwhile.
            job->run();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Decremented after run, so a waiter sees a job finished only once its callback
                // has returned.
                --m_pending;
            }
            m_idle.notify_all();
        }
        workerEnded();
    }

    std::atomic<IBlackmagicRawCallback*> m_callback{nullptr};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job*> m_queue;
    // Jobs enqueued and not yet finished, whether still queued or running.
    long m_pending = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

// Objects that keep their codec alive.
template <typename Interface>
class CodecPart : public Com<Interface> {
public:
    // Each part holds one codec reference from construction to its last release, so a
    // configuration or decoder keeps the codec alive after the caller releases its own reference.
    CodecPart(const char* iface, Codec* codec) : Com<Interface>(iface), m_codec(codec) { m_codec->AddRef(); }

protected:
    void finalRelease() override { m_codec->Release(); }
    Codec* m_codec;
};

// ---- Clip ----

class Clip : public Com<IBlackmagicRawClip> {
public:
    // The clip holds a codec reference until finalRelease, and its fault settings come from the
    // clip file's own lines.
    Clip(Codec* codec, ClipFile file) : Com<IBlackmagicRawClip>("Clip"), m_codec(codec), m_file(std::move(file)) {
        m_codec->AddRef();
        m_faults.load(m_file.settings);
        const std::filesystem::path path(m_file.path);
        std::error_code ignored;
        // The sidecar is the clip's stem with ".sidecar" beside it: "/media/A001.braw" gives
        // "/media/A001.sidecar". The error_code overload of exists turns a filesystem error into
        // "absent" instead of an exception.
        const std::filesystem::path sidecar = path.parent_path() / (path.stem().string() + ".sidecar");
        // "sidecar_attached = 1" stands for a sidecar the SDK attached although none lies beside the clip.
        m_sidecarAttached =
            std::filesystem::exists(sidecar, ignored) || numberSetting(m_file.settings, "sidecar_attached", 0) != 0;
    }

    HRESULT GetWidth(std::uint32_t* width) override { return give("GetWidth", width, m_file.width); }
    HRESULT GetHeight(std::uint32_t* height) override { return give("GetHeight", height, m_file.height); }
    HRESULT GetFrameRate(float* rate) override { return give("GetFrameRate", rate, m_file.frameRate); }
    HRESULT GetFrameCount(std::uint64_t* count) override { return give("GetFrameCount", count, m_file.frameCount); }
    // Counts from the clip's start timecode: at 24 fps "01:00:00:00" is frame 86400, so frame 10
    // becomes 86410, which framesToTimecode formats. A malformed start timecode gives E_FAIL, and
    // the returned string lasts as long as the clip.
    HRESULT GetTimecodeForFrame(std::uint64_t frame, const char** timecode) override {
        STANDIN_ENTER(&m_faults, "Clip", "GetTimecodeForFrame", std::to_string(frame));
        if (!timecode) return E_POINTER;
        if (frame >= m_file.frameCount) return E_INVALIDARG;
        const std::uint32_t base = timecodeBase(m_file.frameRate);
        const std::int64_t start = timecodeToFrames(m_file.startTimecode, base);
        if (start < 0) return E_FAIL;
        *timecode = keep(framesToTimecode(static_cast<std::uint64_t>(start) + frame, base, m_file.dropFrame));
        return S_OK;
    }
    HRESULT GetMetadataIterator(IBlackmagicRawMetadataIterator**) override { return notYet("GetMetadataIterator"); }
    HRESULT GetMetadata(const char*, Variant*) override { return notYet("GetMetadata"); }
    HRESULT SetMetadata(const char*, Variant*) override { return notYet("SetMetadata"); }
    HRESULT GetCameraType(const char** cameraType) override {
        return give("GetCameraType", cameraType, m_file.cameraType.c_str());
    }
    // Each call builds new attributes from the clip's settings; when injectedNull holds it returns
    // S_OK with a null pointer, which callers must handle.
    HRESULT CloneClipProcessingAttributes(IBlackmagicRawClipProcessingAttributes** attributes) override {
        STANDIN_ENTER(&m_faults, "Clip", "CloneClipProcessingAttributes", {});
        if (!attributes) return E_POINTER;
        *attributes = injectedNull(&m_faults, "Clip", "CloneClipProcessingAttributes")
                          ? nullptr
                          : newClipAttributes(m_file.settings);
        return S_OK;
    }
    // Every clip is a single card: count 1, and only index 0 present.
    HRESULT GetMulticardFileCount(std::uint32_t* count) override { return give("GetMulticardFileCount", count, 1u); }
    HRESULT IsMulticardFilePresent(std::uint32_t index, bool* present) override {
        return give("IsMulticardFilePresent", present, index == 0);
    }
    // Decided when the clip was opened; a sidecar that appears later does not change it.
    HRESULT GetSidecarFileAttached(bool* attached) override {
        return give("GetSidecarFileAttached", attached, m_sidecarAttached);
    }
    HRESULT SaveSidecarFile() override { return notYet("SaveSidecarFile"); }
    HRESULT ReloadSidecarFile() override { return notYet("ReloadSidecarFile"); }
    HRESULT CreateJobReadFrame(std::uint64_t, IBlackmagicRawJob**) override { return notYet("CreateJobReadFrame"); }
    HRESULT CreateJobTrim(const char* fileName, std::uint64_t frameIndex, std::uint64_t frameCount,
                          IBlackmagicRawClipProcessingAttributes*, IBlackmagicRawFrameProcessingAttributes*,
                          IBlackmagicRawJob** job) override {
        STANDIN_ENTER(&m_faults, "Clip", "CreateJobTrim", {});
        if (!fileName || !job) return E_POINTER;
        *job = nullptr;
        // frameIndex is checked before the subtraction so it cannot wrap, and the count is
        // compared with the remainder instead of adding, so a huge count cannot overflow: with 48
        // frames, index 40 allows a count up to 8, and 9 is refused.
        if (frameCount == 0 || frameIndex > m_file.frameCount || frameCount > m_file.frameCount - frameIndex)
            return E_INVALIDARG;
        if (injectedNull(&m_faults, "Clip", "CreateJobTrim")) return S_OK;
        // The caller receives this job's only reference; Submit adds none for a trim, and run does
        // not release it.
        auto* trim = new Job(m_codec, this, Job::Kind::Trim);
        trim->outputPath = fileName;
        trim->first = frameIndex;
        trim->count = frameCount;
        *job = trim;
        return S_OK;
    }
    HRESULT CloneWithGeometry(IBlackmagicRawClipGeometry*, IBlackmagicRawClip**) override {
        return notYet("CloneWithGeometry");
    }

    Codec* codec() const { return m_codec; }
    Faults* faults() { return &m_faults; }
    const ClipFile& file() const { return m_file; }

protected:
    HRESULT queryOther(REFIID iid, LPVOID* out) override;

private:
    Faults* clipFaults() override { return &m_faults; }
    // Strings handed out stay valid as long as the clip object.
    const char* keep(std::string text) {
        std::lock_guard<std::mutex> lock(m_stringsMutex);
        // A deque keeps earlier strings in place as new ones are appended, so pointers already
        // returned stay valid; each call adds a string and none is freed before the clip.
        m_strings.push_back(std::move(text));
        return m_strings.back().c_str();
    }
    void finalRelease() override { m_codec->Release(); }

    Codec* m_codec;
    ClipFile m_file;
    Faults m_faults;
    bool m_sidecarAttached = false;
    std::mutex m_stringsMutex;
    std::deque<std::string> m_strings;
};

template <typename Interface>
class ClipPart : public Com<Interface> {
public:
    // Each part holds a reference to its clip and reports faults through the clip's fault set.
    ClipPart(const char* iface, Clip* clip) : Com<Interface>(iface), m_clip(clip) { m_clip->AddRef(); }

protected:
    void finalRelease() override { m_clip->Release(); }
    Faults* clipFaults() override { return m_clip->faults(); }
    Clip* m_clip;
};

class ClipAudio : public ClipPart<IBlackmagicRawClipAudio> {
public:
    explicit ClipAudio(Clip* clip) : ClipPart("ClipAudio", clip) {}
    HRESULT GetAudioFormat(BlackmagicRawAudioFormat* format) override {
        return give("GetAudioFormat", format, blackmagicRawAudioFormatPCMLittleEndian);
    }
    HRESULT GetAudioBitDepth(std::uint32_t* bits) override {
        return give("GetAudioBitDepth", bits, m_clip->file().audioBits);
    }
    HRESULT GetAudioChannelCount(std::uint32_t* channels) override {
        return give("GetAudioChannelCount", channels, m_clip->file().audioChannels);
    }
    HRESULT GetAudioSampleRate(std::uint32_t* rate) override {
        return give("GetAudioSampleRate", rate, m_clip->file().audioRate);
    }
    HRESULT GetAudioSampleCount(std::uint64_t* samples) override {
        return give("GetAudioSampleCount", samples, m_clip->file().audioSamples);
    }
    HRESULT GetAudioSamples(std::int64_t, void*, std::uint32_t, std::uint32_t, std::uint32_t*,
                            std::uint32_t*) override {
        return notYet("GetAudioSamples");
    }
};

class ClipEx : public ClipPart<IBlackmagicRawClipEx> {
public:
    explicit ClipEx(Clip* clip) : ClipPart("ClipEx", clip) {}
    // Every frame has the same bit-stream size here, so the maximum and the per-frame size are
    // equal.
    HRESULT GetMaxBitStreamSizeBytes(std::uint32_t* size) override {
        return give("GetMaxBitStreamSizeBytes", size, m_clip->file().bitstreamBytes);
    }
    HRESULT GetBitStreamSizeBytes(std::uint64_t frame, std::uint32_t* size) override {
        STANDIN_ENTER(m_clip->faults(), "ClipEx", "GetBitStreamSizeBytes", std::to_string(frame));
        if (!size) return E_POINTER;
        if (frame >= m_clip->file().frameCount) return E_INVALIDARG;
        *size = m_clip->file().bitstreamBytes;
        return S_OK;
    }
    HRESULT CreateJobReadFrame(std::uint64_t frame, void* bitStream, std::uint32_t size,
                               IBlackmagicRawJob** job) override {
        STANDIN_ENTER(m_clip->faults(), "ClipEx", "CreateJobReadFrame", std::to_string(frame));
        if (!job || !bitStream) return E_POINTER;
        *job = nullptr;
        const ClipFile& file = m_clip->file();
        // size may exceed the frame's bit stream, but the buffer must be a registered resource of
        // at least size bytes; only bitstreamBytes of it are written.
        if (frame >= file.frameCount || size < file.bitstreamBytes) return E_INVALIDARG;
        if (resourceSize(bitStream) < size) {
            violation("read job into memory that is no resource of the needed size");
            return E_INVALIDARG;
        }
        if (injectedNull(m_clip->faults(), "ClipEx", "CreateJobReadFrame")) return S_OK;
        auto* read = new Job(m_clip->codec(), m_clip, Job::Kind::Read);
        // readStage depends only on the seed and frame, so the format and scale given here do not
        // change the bytes read.
        makeFrameSpec(file, frame, brawFourCC("rgba"), brawFourCC("full"), read->spec);
        read->bitStream = static_cast<std::uint8_t*>(bitStream);
        read->bitStreamSize = file.bitstreamBytes;
        *job = read;
        return S_OK;
    }
    // baseFrame is the start timecode as a frame count, such as 86400 for "01:00:00:00" at 24 fps.
    HRESULT QueryTimecodeInfo(std::uint32_t* baseFrame, bool* dropFrame) override {
        STANDIN_ENTER(m_clip->faults(), "ClipEx", "QueryTimecodeInfo", {});
        if (!baseFrame || !dropFrame) return E_POINTER;
        const ClipFile& file = m_clip->file();
        const std::int64_t start = timecodeToFrames(file.startTimecode, timecodeBase(file.frameRate));
        if (start < 0) return E_FAIL;
        *baseFrame = static_cast<std::uint32_t>(start);
        *dropFrame = file.dropFrame;
        return S_OK;
    }
};

class ClipResolutions : public ClipPart<IBlackmagicRawClipResolutions> {
public:
    explicit ClipResolutions(Clip* clip) : ClipPart("ClipResolutions", clip) {}
    HRESULT GetResolutionCount(std::uint32_t* count) override {
        return give("GetResolutionCount", count, static_cast<std::uint32_t>(list().size()));
    }
    HRESULT GetResolution(std::uint32_t index, std::uint32_t* width, std::uint32_t* height) override {
        STANDIN_ENTER(m_clip->faults(), "ClipResolutions", "GetResolution", std::to_string(index));
        return at(list(), index, width, height);
    }
    HRESULT GetRecordedResolution(std::uint32_t index, std::uint32_t* width, std::uint32_t* height) override {
        STANDIN_ENTER(m_clip->faults(), "ClipResolutions", "GetRecordedResolution", std::to_string(index));
        return at(m_clip->file().recordedResolutions, index, width, height);
    }
    // Matches only an exact scale from the clip's list, not the nearest one; a scale the list
    // lacks gives E_INVALIDARG.
    HRESULT GetClosestResolutionForScale(BlackmagicRawResolutionScale scale, std::uint32_t* width,
                                         std::uint32_t* height) override {
        STANDIN_ENTER(m_clip->faults(), "ClipResolutions", "GetClosestResolutionForScale", fourCCText(scale));
        if (!width || !height) return E_POINTER;
        for (const Resolution& resolution : list())
            if (resolution.scale == scale) {
                *width = resolution.width;
                *height = resolution.height;
                return S_OK;
            }
        return E_INVALIDARG;
    }
    // Likewise needs an exact width and height; the first entry that matches wins.
    HRESULT GetClosestScaleForResolution(std::uint32_t width, std::uint32_t height,
                                         BlackmagicRawResolutionScale* scale) override {
        STANDIN_ENTER(m_clip->faults(), "ClipResolutions", "GetClosestScaleForResolution", {});
        if (!scale) return E_POINTER;
        for (const Resolution& resolution : list())
            if (resolution.width == width && resolution.height == height) {
                *scale = resolution.scale;
                return S_OK;
            }
        return E_INVALIDARG;
    }

private:
    const std::vector<Resolution>& list() const { return m_clip->file().resolutions; }
    // Shared bounds check for both lists; recordedResolutions is indexed on its own and may differ
    // from resolutions.
    static HRESULT at(const std::vector<Resolution>& resolutions, std::uint32_t index, std::uint32_t* width,
                      std::uint32_t* height) {
        if (!width || !height) return E_POINTER;
        if (index >= resolutions.size()) return E_INVALIDARG;
        *width = resolutions[index].width;
        *height = resolutions[index].height;
        return S_OK;
    }
};

class ClipImmersive : public ClipPart<IBlackmagicRawClipImmersiveVideo> {
public:
    // Handed out by Clip::queryOther only when the clip file marks the clip immersive.
    explicit ClipImmersive(Clip* clip) : ClipPart("ClipImmersiveVideo", clip) {}
    HRESULT CreateJobImmersiveReadFrame(BlackmagicRawImmersiveVideoTrack, std::uint64_t, IBlackmagicRawJob**) override {
        return notYet("CreateJobImmersiveReadFrame");
    }
    HRESULT GetImmersiveBitStreamSizeBytes(BlackmagicRawImmersiveVideoTrack, std::uint64_t, std::uint32_t*) override {
        return notYet("GetImmersiveBitStreamSizeBytes");
    }
    HRESULT CreateJobImmersiveReadFrameEx(BlackmagicRawImmersiveVideoTrack, std::uint64_t, void*, std::uint32_t,
                                          IBlackmagicRawJob**) override {
        return notYet("CreateJobImmersiveReadFrameEx");
    }
    HRESULT GetDistanceBetweenLenses(std::uint32_t* distance) override {
        return give("GetDistanceBetweenLenses", distance, 64000);
    }
    HRESULT GetComfortDisparityAdjustment(std::int32_t* adjustment) override {
        return give("GetComfortDisparityAdjustment", adjustment, 0);
    }
    HRESULT GetHorizontalFieldOfView(std::uint32_t* millidegrees) override {
        return give("GetHorizontalFieldOfView", millidegrees, m_clip->file().fieldOfViewMillidegrees);
    }
    HRESULT GetImmersiveAttribute(BlackmagicRawImmersiveAttribute, Variant*) override {
        return notYet("GetImmersiveAttribute");
    }
};

// ---- Frames and processed images ----

class Frame : public Com<IBlackmagicRawFrame> {
public:
    // A frame keeps its clip alive; its format and scale are rgba and full until set.
    Frame(Clip* clip, std::uint64_t index) : Com<IBlackmagicRawFrame>("Frame"), m_clip(clip), m_index(index) {
        m_clip->AddRef();
    }
    HRESULT GetFrameIndex(std::uint64_t* index) override { return give("GetFrameIndex", index, m_index); }
    // Delegates to the clip, which also refuses an index beyond the frame count.
    HRESULT GetTimecode(const char** timecode) override {
        STANDIN_ENTER(m_clip->faults(), "Frame", "GetTimecode", {});
        return m_clip->GetTimecodeForFrame(m_index, timecode);
    }
    HRESULT GetMetadataIterator(IBlackmagicRawMetadataIterator** iterator) override {
        STANDIN_ENTER(m_clip->faults(), "Frame", "GetMetadataIterator", {});
        if (!iterator) return E_POINTER;
        *iterator = injectedNull(m_clip->faults(), "Frame", "GetMetadataIterator")
                        ? nullptr
                        : newMetadataIterator(m_clip->file(), m_clip->faults());
        return S_OK;
    }
    HRESULT GetMetadata(const char*, Variant*) override { return notYet("GetMetadata"); }
    HRESULT SetMetadata(const char*, Variant*) override { return notYet("SetMetadata"); }
    HRESULT CloneFrameProcessingAttributes(IBlackmagicRawFrameProcessingAttributes** attributes) override {
        STANDIN_ENTER(m_clip->faults(), "Frame", "CloneFrameProcessingAttributes", {});
        if (!attributes) return E_POINTER;
        *attributes = injectedNull(m_clip->faults(), "Frame", "CloneFrameProcessingAttributes")
                          ? nullptr
                          : newFrameAttributes(m_clip->file().settings);
        return S_OK;
    }
    // Checked at once so describe does not later meet an unknown scale; SetResourceFormat does the
    // same through formatBytes.
    HRESULT SetResolutionScale(BlackmagicRawResolutionScale scale) override {
        STANDIN_ENTER(m_clip->faults(), "Frame", "SetResolutionScale", fourCCText(scale));
        std::uint32_t shift = 0;
        if (!scaleShift(scale, shift)) return E_INVALIDARG;
        m_scale = scale;
        return S_OK;
    }
    HRESULT GetResolutionScale(BlackmagicRawResolutionScale* scale) override {
        return give("GetResolutionScale", scale, m_scale.load());
    }
    HRESULT SetResourceFormat(BlackmagicRawResourceFormat format) override {
        STANDIN_ENTER(m_clip->faults(), "Frame", "SetResourceFormat", fourCCText(format));
        if (formatBytes(format) == 0) return E_INVALIDARG;
        m_format = format;
        return S_OK;
    }
    HRESULT GetResourceFormat(BlackmagicRawResourceFormat* format) override {
        return give("GetResourceFormat", format, m_format.load());
    }
    HRESULT GetSensorRate(float* rate) override { return give("GetSensorRate", rate, m_clip->file().frameRate); }
    HRESULT CreateJobDecodeAndProcessFrame(IBlackmagicRawClipProcessingAttributes*,
                                           IBlackmagicRawFrameProcessingAttributes*, IBlackmagicRawJob**) override {
        return notYet("CreateJobDecodeAndProcessFrame");
    }

    // The frame's own processing attributes (the frame-level read-out asks for them this way).
    HRESULT queryOther(REFIID iid, LPVOID* out) override {
        // Only the frame processing attributes are offered here; a configured failure for that
        // name is returned before any object is made.
        if (!(iid == IID_IBlackmagicRawFrameProcessingAttributes)) return E_NOINTERFACE;
        const HRESULT failure = injected(m_clip->faults(), "Frame", "QueryInterface", "FrameProcessingAttributes");
        if (failure != S_OK) return failure;
        if (injectedNull(m_clip->faults(), "Frame", "QueryInterface", "FrameProcessingAttributes")) return S_OK;
        *out = newFrameAttributes(m_clip->file().settings);
        return S_OK;
    }

    // The frame state the decoders write for this frame.
    bool describe(FrameState& state) const {
        // Builds the spec at the frame's current format and scale, then picks the format the image
        // will report: the clip's processed.format line, else the library setting, else the
        // frame's own format. A four-letter value such as "bgra" is packed with its first letter
        // in the top byte; any other length falls back to m_format.
        if (!makeFrameSpec(m_clip->file(), m_index, m_format, m_scale, state.spec)) return false;
        const std::string reported = settingOr(m_clip->file().settings, "processed.format",
                                               settingOr(librarySettings(), "processed.format", ""));
        std::uint32_t code = 0;
        for (const char letter : reported)
            code = (code << 8) | static_cast<unsigned char>(letter);
        state.reportedFormat = reported.size() == 4 ? code : m_format.load();
        return true;
    }

private:
    Faults* clipFaults() override { return m_clip->faults(); }
    void finalRelease() override { m_clip->Release(); }
    bool shortLived() const override { return true; }

    Clip* m_clip;
    std::uint64_t m_index;
    // Atomic, as the format and scale can be set on one thread while describe reads them on
    // another.
    std::atomic<std::uint32_t> m_format{brawFourCC("rgba")};
    std::atomic<std::uint32_t> m_scale{brawFourCC("full")};
};

IBlackmagicRawFrame* newFrame(Clip* clip, std::uint64_t index) { return new Frame(clip, index); }

class ProcessedImage : public Com<IBlackmagicRawProcessedImage> {
public:
    // Captures width, height, reported format and size at creation; the resource stays the
    // caller's and the image does not free it. m_size is processedBytes cut to 32 bits.
    ProcessedImage(void* resource, const FrameSpec& spec, std::uint32_t reportedFormat, std::uint32_t resourceType)
        : Com<IBlackmagicRawProcessedImage>("ProcessedImage"),
          m_resource(resource),
          m_width(spec.width),
          m_height(spec.height),
          m_format(reportedFormat),
          m_type(resourceType),
          m_size(static_cast<std::uint32_t>(processedBytes(spec))) {}
    HRESULT GetWidth(std::uint32_t* width) override { return give("GetWidth", width, m_width); }
    HRESULT GetHeight(std::uint32_t* height) override { return give("GetHeight", height, m_height); }
    HRESULT GetResource(void** resource) override { return give("GetResource", resource, m_resource); }
    HRESULT GetResourceType(BlackmagicRawResourceType* type) override { return give("GetResourceType", type, m_type); }
    HRESULT GetResourceFormat(BlackmagicRawResourceFormat* format) override {
        return give("GetResourceFormat", format, m_format);
    }
    HRESULT GetResourceSizeBytes(std::uint32_t* size) override {
        // A processed.size library setting of zero or more replaces the true size in what is
        // reported; the buffer itself is unchanged.
        const long forced = numberSetting(librarySettings(), "processed.size", -1);
        return give("GetResourceSizeBytes", size, forced >= 0 ? static_cast<std::uint32_t>(forced) : m_size);
    }
    bool shortLived() const override { return true; }
    HRESULT GetResourceContextAndCommandQueue(void** context, void** commandQueue) override {
        STANDIN_ENTER(nullptr, "ProcessedImage", "GetResourceContextAndCommandQueue", {});
        if (context) *context = nullptr;
        if (commandQueue) *commandQueue = nullptr;
        return S_OK;
    }

private:
    void* m_resource;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_format;
    std::uint32_t m_type;
    std::uint32_t m_size;
};

IBlackmagicRawProcessedImage* newProcessedImage(void* resource, const FrameSpec& spec, std::uint32_t reportedFormat,
                                                std::uint32_t resourceType) {
    return new ProcessedImage(resource, spec, reportedFormat, resourceType);
}

// Each request for a clip part makes a new object with one reference, which in turn holds the
// clip; asking for the clip itself returns this with a new reference. The checks go in order:
// unknown interface, immersive off, injected failure, injected null.
HRESULT Clip::queryOther(REFIID iid, LPVOID* out) {
    const char* name = iid == IID_IBlackmagicRawClipAudio            ? "ClipAudio"
                       : iid == IID_IBlackmagicRawClipEx             ? "ClipEx"
                       : iid == IID_IBlackmagicRawClipResolutions    ? "ClipResolutions"
                       : iid == IID_IBlackmagicRawClipImmersiveVideo ? "ClipImmersiveVideo"
                       : iid == IID_IBlackmagicRawClip               ? "Clip"
                                                                     : nullptr;
    if (!name) return E_NOINTERFACE;
    if (iid == IID_IBlackmagicRawClipImmersiveVideo && !m_file.immersive) return E_NOINTERFACE;
    const HRESULT failure = injected(&m_faults, "Clip", "QueryInterface", name);
    if (failure != S_OK) return failure;
    if (injectedNull(&m_faults, "Clip", "QueryInterface", name)) return S_OK;
    if (iid == IID_IBlackmagicRawClip) {
        AddRef();
        *out = static_cast<IBlackmagicRawClip*>(this);
    } else if (iid == IID_IBlackmagicRawClipAudio) {
        *out = static_cast<IBlackmagicRawClipAudio*>(new ClipAudio(this));
    } else if (iid == IID_IBlackmagicRawClipResolutions) {
        *out = static_cast<IBlackmagicRawClipResolutions*>(new ClipResolutions(this));
    } else if (iid == IID_IBlackmagicRawClipImmersiveVideo) {
        *out = static_cast<IBlackmagicRawClipImmersiveVideo*>(new ClipImmersive(this));
    } else {
        *out = static_cast<IBlackmagicRawClipEx*>(new ClipEx(this));
    }
    return S_OK;
}

// ---- Job ----

Job::Job(Codec* codec, Clip* clip, Kind jobKind)
    : Com<IBlackmagicRawJob>("Job"), kind(jobKind), m_codec(codec), m_clip(clip) {
    // finalRelease decrements this counter again and drops the codec and clip references taken
    // here.
    ++stats().liveJobs;
    m_codec->AddRef();
    if (m_clip) m_clip->AddRef();
}

Faults* Job::faults() { return m_clip ? m_clip->faults() : nullptr; }

HRESULT Job::Submit() {
    STANDIN_ENTER(faults(), "Job", "Submit", {});
    if (m_submitted.exchange(true)) {
        violation("job submitted twice");
        return E_FAIL;
    }
    // A frame job stays alive until it has called back; a trim job is released by its callback.
    if (kind != Kind::Trim) addRef();
    m_submittedAt = flushGeneration();
    m_codec->enqueue(this);
    return S_OK;
}

HRESULT Job::SetUserData(void* userData) {
    STANDIN_ENTER(faults(), "Job", "SetUserData", {});
    m_userData.store(userData);
    return S_OK;
}

HRESULT Job::GetUserData(void** userData) {
    STANDIN_ENTER(faults(), "Job", "GetUserData", {});
    if (!userData) return E_POINTER;
    *userData = injectedNull(faults(), "Job", "GetUserData") ? nullptr : m_userData.load();
    return S_OK;
}

void Job::finalRelease() {
    --stats().liveJobs;
    if (m_clip) m_clip->Release();
    m_codec->Release();
}

// Reads the callback at run time; with none set the stage still runs but is not reported. Trim
// returns before release because its reference belongs to the caller; the other kinds drop the one
// Submit added, which may destroy the job.
void Job::run() {
    IBlackmagicRawCallback* callback = m_codec->callback();
    switch (kind) {
        case Kind::Trim:
            runTrim(callback);
            return;
        case Kind::Read:
            runRead(callback);
            break;
        case Kind::Decode:
            runDecode(callback);
            break;
        case Kind::Process:
            runProcess(callback);
            break;
    }
    release();
}

void Job::runTrim(IBlackmagicRawCallback* callback) {
    waitWhileHeld("trim", m_submittedAt);
    sleepSetting("delay_ms.trim");
    HRESULT result = injected(faults(), "Job", "Trim");
    if (result == S_OK) {
        // At most ten progress steps: with count 4 it reports 25, 50 and 75 before writing and 100
        // after; a count of 1 reports only the final 100. A failed write sends TrimComplete with
        // E_FAIL and no 100.
        const std::uint64_t steps = count < 10 ? count : 10;
        for (std::uint64_t step = 1; step < steps; ++step)
            if (callback) callback->TrimProgress(this, static_cast<float>(100.0 * step / steps));
        if (!writeTrimmedClip(m_clip->file(), outputPath, first, count)) result = E_FAIL;
        if (result == S_OK && callback) callback->TrimProgress(this, 100.0f);
    }
    if (callback) callback->TrimComplete(this, result);
}

void Job::runRead(IBlackmagicRawCallback* callback) {
    waitWhileHeld("read", m_submittedAt);
    sleepSetting("delay_ms.read");
    // An injected failure and an injected null both end in ReadComplete with a null frame and the
    // bit stream left untouched.
    HRESULT result = injected(faults(), "Job", "ReadFrame", std::to_string(spec.frame));
    if (result == S_OK && injectedNull(faults(), "Job", "ReadFrame")) result = E_FAIL;
    if (result != S_OK) {
        if (callback) callback->ReadComplete(this, result, nullptr);
        return;
    }
    readStage(spec, bitStream, bitStreamSize);
    // The new frame has one reference, dropped right after the callback, so a callback that keeps
    // the frame must AddRef it.
    IBlackmagicRawFrame* frame = newFrame(m_clip, spec.frame);
    if (callback) callback->ReadComplete(this, S_OK, frame);
    frame->Release();
}

void Job::runDecode(IBlackmagicRawCallback* callback) {
    waitWhileHeld("decode", m_submittedAt);
    sleepSetting("delay_ms.decode");
    const HRESULT result = injected(faults(), "Job", "Decode");
    // On an injected failure the decoded buffer is left as it was, and DecodeComplete still
    // reports the failure.
    if (result == S_OK) decodeStage(spec, bitStream, decoded);
    if (callback) callback->DecodeComplete(this, result);
}

void Job::runProcess(IBlackmagicRawCallback* callback) {
    waitWhileHeld("process", m_submittedAt);
    sleepSetting("delay_ms.process");
    const HRESULT result = injected(faults(), "Job", "Process");
    IBlackmagicRawProcessedImage* image = nullptr;
    if (result == S_OK) {
        // The image wraps the processed buffer itself; with an injected null the bytes are still
        // written but the callback gets no image.
        processStage(spec, decoded, processed);
        if (!injectedNull(faults(), "Job", "Process"))
            image = newProcessedImage(processed, spec, reportedFormat, resourceType);
    }
    if (callback) callback->ProcessComplete(this, result, image);
    if (image) image->Release();
}

// ---- Codec configuration objects ----

class Configuration : public CodecPart<IBlackmagicRawConfiguration> {
public:
    explicit Configuration(Codec* codec) : CodecPart("Configuration", codec) {}
    HRESULT SetPipeline(BlackmagicRawPipeline pipeline, void*, void*) override {
        return keep("SetPipeline", m_codec->pipeline, pipeline);
    }
    HRESULT GetPipeline(BlackmagicRawPipeline* pipeline, void** context, void** commandQueue) override {
        STANDIN_ENTER(nullptr, "Configuration", "GetPipeline", {});
        if (pipeline) *pipeline = m_codec->pipeline;
        if (context) *context = nullptr;
        if (commandQueue) *commandQueue = nullptr;
        return S_OK;
    }
    // Reads the pipelines setting anew on each call, so the answer follows the current library
    // settings.
    HRESULT IsPipelineSupported(BlackmagicRawPipeline pipeline, bool* supported) override {
        STANDIN_ENTER(nullptr, "Configuration", "IsPipelineSupported", fourCCText(pipeline));
        if (!supported) return E_POINTER;
        *supported = false;
        for (std::uint32_t offered : configuredPipelines())
            if (offered == pipeline) *supported = true;
        return S_OK;
    }
    // Zero is ignored; see workerCount for what a change affects.
    HRESULT SetCPUThreads(std::uint32_t count) override {
        STANDIN_ENTER(nullptr, "Configuration", "SetCPUThreads", {});
        if (count > 0) m_codec->workerCount = count;
        return S_OK;
    }
    HRESULT GetCPUThreads(std::uint32_t* count) override { return give("GetCPUThreads", count, m_codec->workerCount); }
    HRESULT GetMaxCPUThreadCount(std::uint32_t* count) override {
        STANDIN_ENTER(nullptr, "Configuration", "GetMaxCPUThreadCount", {});
        if (!count) return E_POINTER;
        // hardware_concurrency can report 0 when the count is unknown; 1 is given then.
        const unsigned hardware = std::thread::hardware_concurrency();
        *count = hardware ? hardware : 1;
        return S_OK;
    }
    HRESULT SetWriteMetadataPerFrame(bool perFrame) override {
        return keep("SetWriteMetadataPerFrame", m_perFrame, perFrame);
    }
    HRESULT GetWriteMetadataPerFrame(bool* perFrame) override {
        return give("GetWriteMetadataPerFrame", perFrame, m_perFrame);
    }
    // Adopts only the device's pipeline code; its context and command queue are not asked for.
    HRESULT SetFromDevice(IBlackmagicRawPipelineDevice* device) override {
        STANDIN_ENTER(nullptr, "Configuration", "SetFromDevice", {});
        if (!device) return E_POINTER;
        BlackmagicRawPipeline pipeline = 0;
        const HRESULT result = device->GetPipeline(&pipeline, nullptr, nullptr);
        if (result != S_OK) return result;
        m_codec->pipeline = pipeline;
        return S_OK;
    }
    HRESULT GetVersion(const char** version) override { return give("GetVersion", version, "5.0.0 stand-in"); }
    HRESULT GetCameraSupportVersion(const char** version) override {
        return give("GetCameraSupportVersion", version, "stand-in cameras 1");
    }

private:
    bool m_perFrame = false;
};

class ResourceManager : public CodecPart<IBlackmagicRawResourceManager> {
public:
    explicit ResourceManager(Codec* codec) : CodecPart("ResourceManager", codec) {}
    // Zero-filled host memory whatever the type or usage, registered with its size so the other
    // calls can check it. A zero size is refused, which keeps 0 free to mean "not a resource" in
    // resourceSize.
    HRESULT CreateResource(void*, void*, std::uint32_t sizeBytes, BlackmagicRawResourceType type,
                           BlackmagicRawResourceUsage, void** resource) override {
        STANDIN_ENTER(nullptr, "ResourceManager", "CreateResource", fourCCText(type));
        if (!resource) return E_POINTER;
        *resource = nullptr;
        if (sizeBytes == 0) return E_INVALIDARG;
        if (injectedNull(nullptr, "ResourceManager", "CreateResource")) return S_OK;
        void* block = std::calloc(1, sizeBytes);
        if (!block) return E_OUTOFMEMORY;
        {
            std::lock_guard<std::mutex> lock(resources().mutex);
            resources().live[block] = sizeBytes;
        }
        ++stats().liveResources;
        *resource = block;
        return S_OK;
    }
    HRESULT ReleaseResource(void*, void*, void* resource, BlackmagicRawResourceType) override {
        STANDIN_ENTER(nullptr, "ResourceManager", "ReleaseResource", {});
        {
            std::lock_guard<std::mutex> lock(resources().mutex);
            // Removing from the registry before freeing means a second release of the same
            // pointer, or a foreign pointer, is reported and nothing is freed.
            if (resources().live.erase(resource) == 0) {
                violation("release of an unknown resource");
                return E_INVALIDARG;
            }
        }
        std::free(resource);
        --stats().liveResources;
        return S_OK;
    }
    HRESULT CopyResource(void*, void*, void* source, BlackmagicRawResourceType, void* destination,
                         BlackmagicRawResourceType, std::uint32_t sizeBytes, bool) override {
        STANDIN_ENTER(nullptr, "ResourceManager", "CopyResource", {});
        if (!known(source) || !known(destination)) {
            violation("copy with an unknown resource");
            return E_INVALIDARG;
        }
        // memmove allows the two ranges to overlap, as in a copy within one resource.
        std::memmove(destination, source, sizeBytes);
        return S_OK;
    }
    // Resources are plain host memory, so a known resource is its own host pointer.
    HRESULT GetResourceHostPointer(void*, void*, void* resource, BlackmagicRawResourceType,
                                   void** hostPointer) override {
        STANDIN_ENTER(nullptr, "ResourceManager", "GetResourceHostPointer", {});
        if (!hostPointer) return E_POINTER;
        if (!known(resource)) {
            violation("host pointer of an unknown resource");
            return E_INVALIDARG;
        }
        *hostPointer = resource;
        return S_OK;
    }

private:
    static bool known(void* resource) { return resourceSize(resource) != 0; }
};

class ConfigurationEx : public CodecPart<IBlackmagicRawConfigurationEx> {
public:
    explicit ConfigurationEx(Codec* codec) : CodecPart("ConfigurationEx", codec) {}
    // Each call makes a new manager; all share the one global registry, so a resource made through
    // one can be released through another.
    HRESULT GetResourceManager(IBlackmagicRawResourceManager** manager) override {
        STANDIN_ENTER(nullptr, "ConfigurationEx", "GetResourceManager", {});
        if (!manager) return E_POINTER;
        *manager =
            injectedNull(nullptr, "ConfigurationEx", "GetResourceManager") ? nullptr : new ResourceManager(m_codec);
        return S_OK;
    }
    HRESULT SetResourceManager(IBlackmagicRawResourceManager*) override { return notYet("SetResourceManager"); }
    HRESULT GetInstructionSet(BlackmagicRawInstructionSet* set) override {
        return give("GetInstructionSet", set, blackmagicRawInstructionSetAVX2);
    }
    HRESULT SetInstructionSet(BlackmagicRawInstructionSet) override { return accept("SetInstructionSet"); }
    // Reports the limit code with a zero width and height.
    HRESULT GetSizeLimit(BlackmagicRawSizeLimit* limit, std::uint32_t* width, std::uint32_t* height) override {
        STANDIN_ENTER(nullptr, "ConfigurationEx", "GetSizeLimit", {});
        if (!limit || !width || !height) return E_POINTER;
        *limit = brawFourCC("szln");
        *width = 0;
        *height = 0;
        return S_OK;
    }
    HRESULT SetSizeLimit(BlackmagicRawSizeLimit, std::uint32_t, std::uint32_t) override {
        return notYet("SetSizeLimit");
    }
};

// The manual decoding flow shared by the CPU and the GPU decoder (the GPU one on host memory).
class ManualFlow {
public:
    // m_resourceType is what processed images from this flow report: the CPU buffer type for the
    // first flow, the GPU code for the second.
    ManualFlow(Codec* codec, std::uint32_t resourceType) : m_codec(codec), m_resourceType(resourceType) {}

    // Accepts only frames this library made, since it needs Frame::describe. The state buffer must
    // be a registered resource of at least sizeof(FrameState) bytes, not merely have a size
    // argument that large.
    HRESULT populate(IBlackmagicRawFrame* frame, void* stateBuffer, std::uint32_t size) const {
        auto* ours = dynamic_cast<Frame*>(frame);
        if (!ours || !stateBuffer) return E_POINTER;
        if (size < sizeof(FrameState)) return E_INVALIDARG;
        if (resourceSize(stateBuffer) < sizeof(FrameState)) {
            violation("frame state in memory that is no resource of the needed size");
            return E_INVALIDARG;
        }
        FrameState state;
        if (!ours->describe(state)) return E_INVALIDARG;
        std::memcpy(stateBuffer, &state, sizeof state);
        return S_OK;
    }
    // Copies the state out and checks the magic, so a registered but never populated buffer,
    // zeroed by CreateResource, is refused.
    static bool stateOf(const void* stateBuffer, FrameState& state) {
        if (!stateBuffer || resourceSize(stateBuffer) < sizeof(FrameState)) return false;
        std::memcpy(&state, stateBuffer, sizeof state);
        return state.magic == FrameState().magic;
    }
    // Sizes come from the stored spec: 4096x2160 at full gives 35,389,440 decoded bytes, and at
    // f32a 141,557,760 processed. Sizes beyond 32 bits are refused rather than truncated.
    static HRESULT sizeOf(const void* stateBuffer, std::uint32_t* size, bool processed) {
        FrameState state;
        if (!size) return E_POINTER;
        if (!stateOf(stateBuffer, state)) return E_INVALIDARG;
        const std::uint64_t bytes = processed ? processedBytes(state.spec) : decodedBytes(state.spec);
        if (bytes > 0xFFFFFFFFull) return E_INVALIDARG;
        *size = static_cast<std::uint32_t>(bytes);
        return S_OK;
    }
    // The spec is copied into the job, so the state buffer can be reused once the job exists; the
    // bit-stream and decoded buffers must be registered resources large enough for this spec.
    HRESULT decodeJob(const void* stateBuffer, void* bitStream, void* decoded, IBlackmagicRawJob** job) const {
        if (!job) return E_POINTER;
        *job = nullptr;
        FrameState state;
        if (!stateOf(stateBuffer, state)) return E_INVALIDARG;
        if (resourceSize(bitStream) < state.spec.bitstreamBytes || resourceSize(decoded) < decodedBytes(state.spec)) {
            violation("decode job over memory that is no resource of the needed size");
            return E_INVALIDARG;
        }
        auto* decode = new Job(m_codec, nullptr, Job::Kind::Decode);
        decode->spec = state.spec;
        decode->bitStream = static_cast<std::uint8_t*>(bitStream);
        decode->decoded = static_cast<std::uint8_t*>(decoded);
        *job = decode;
        return S_OK;
    }
    HRESULT processJob(const void* stateBuffer, void* decoded, void* processed, IBlackmagicRawJob** job) const {
        if (!job) return E_POINTER;
        *job = nullptr;
        FrameState state;
        if (!stateOf(stateBuffer, state) || !processed) return E_INVALIDARG;
        if (resourceSize(decoded) < decodedBytes(state.spec)) {
            violation("process job over memory that is no resource of the needed size");
            return E_INVALIDARG;
        }
        // The processed buffer may be the caller's own memory; a resource of ours must be large enough.
        const std::uint32_t known = resourceSize(processed);
        if (known != 0 && known < processedBytes(state.spec)) {
            violation("process job into a resource that is too small");
            return E_INVALIDARG;
        }
        // The job carries its own copy of the spec and reported format; the decoded and processed
        // buffers are borrowed.
        auto* process = new Job(m_codec, nullptr, Job::Kind::Process);
        process->spec = state.spec;
        process->reportedFormat = state.reportedFormat;
        process->resourceType = m_resourceType;
        process->decoded = static_cast<std::uint8_t*>(decoded);
        process->processed = static_cast<std::uint8_t*>(processed);
        *job = process;
        return S_OK;
    }

private:
    Codec* m_codec;
    std::uint32_t m_resourceType;
};

// What the CPU and the GPU decoder share: their calls on one manual flow, each under the
// decoder's interface name.
template <typename Interface>
class ManualDecoder : public CodecPart<Interface> {
public:
    // m_iface names the interface in the STANDIN_ENTER traces, so each decoder traces under its
    // own name while both share one flow.
    ManualDecoder(const char* iface, Codec* codec, std::uint32_t resourceType)
        : CodecPart<Interface>(iface, codec), m_iface(iface), m_flow(codec, resourceType) {}
    HRESULT PopulateFrameStateBuffer(IBlackmagicRawFrame* frame, IBlackmagicRawClipProcessingAttributes*,
                                     IBlackmagicRawFrameProcessingAttributes*, void* state,
                                     std::uint32_t size) override {
        STANDIN_ENTER(nullptr, m_iface, "PopulateFrameStateBuffer", {});
        return m_flow.populate(frame, state, size);
    }
    HRESULT GetFrameStateSizeBytes(std::uint32_t* size) override {
        // Fixed at sizeof(FrameState); a caller allocates a resource of this size for
        // PopulateFrameStateBuffer.
        return give("GetFrameStateSizeBytes", size, sizeof(FrameState));
    }
    HRESULT GetDecodedSizeBytes(void* state, std::uint32_t* size) override {
        STANDIN_ENTER(nullptr, m_iface, "GetDecodedSizeBytes", {});
        return ManualFlow::sizeOf(state, size, false);
    }
    HRESULT GetProcessedSizeBytes(void* state, std::uint32_t* size) override {
        STANDIN_ENTER(nullptr, m_iface, "GetProcessedSizeBytes", {});
        return ManualFlow::sizeOf(state, size, true);
    }
    HRESULT GetPost3DLUTSizeBytes(void*, std::uint32_t*) override { return notYet("GetPost3DLUTSizeBytes"); }
    HRESULT CreateJobDecode(void* state, void* bitStream, void* decoded, IBlackmagicRawJob** job) override {
        STANDIN_ENTER(nullptr, m_iface, "CreateJobDecode", {});
        return m_flow.decodeJob(state, bitStream, decoded, job);
    }

protected:
    using CodecPart<Interface>::alive;
    using CodecPart<Interface>::give;
    using CodecPart<Interface>::notYet;
    const char* m_iface;
    ManualFlow m_flow;
};

class DecoderCPU : public ManualDecoder<IBlackmagicRawManualDecoderFlow1> {
public:
    explicit DecoderCPU(Codec* codec)
        : ManualDecoder("ManualDecoderFlow1", codec, blackmagicRawResourceTypeBufferCPU) {}
    HRESULT CreateJobProcess(void* state, void* decoded, void* processed, void*, IBlackmagicRawJob** job) override {
        STANDIN_ENTER(nullptr, m_iface, "CreateJobProcess", {});
        return m_flow.processJob(state, decoded, processed, job);
    }
};

// The GPU flow on host memory: its resources are plain memory whatever their type.
class DecoderGPU : public ManualDecoder<IBlackmagicRawManualDecoderFlow2> {
public:
    explicit DecoderGPU(Codec* codec) : ManualDecoder("ManualDecoderFlow2", codec, brawFourCC("cudb")) {}
    // Needs a valid populated state but reports a fixed 4096 bytes whatever the frame.
    HRESULT GetWorkingSizeBytes(void* state, std::uint32_t* size) override {
        STANDIN_ENTER(nullptr, m_iface, "GetWorkingSizeBytes", {});
        FrameState parsed;
        if (!size) return E_POINTER;
        if (!ManualFlow::stateOf(state, parsed)) return E_INVALIDARG;
        *size = 4096;
        return S_OK;
    }
    HRESULT CreateJobProcess(void*, void*, void* state, void* decoded, void* working, void* processed, void*,
                             IBlackmagicRawJob** job) override {
        STANDIN_ENTER(nullptr, m_iface, "CreateJobProcess", {});
        // The working buffer must be a registered resource of any size; processJob does not
        // receive it, so its content is not read.
        if (resourceSize(working) == 0) {
            violation("GPU process job without a working buffer");
            return E_INVALIDARG;
        }
        return m_flow.processJob(state, decoded, processed, job);
    }
};

// A workers setting of zero or below still starts one thread. Each thread captures this, which is
// why the destructor and finalRelease stop the workers before the codec goes.
Codec::Codec() : Com<IBlackmagicRaw>("Codec") {
    const long workers = numberSetting(librarySettings(), "workers", 2);
    workerCount = workers > 0 ? static_cast<std::uint32_t>(workers) : 1;
    for (std::uint32_t i = 0; i < workerCount; ++i)
        m_workers.emplace_back([this] { work(); });
}

// As in Clip::queryOther, each configuration or decoder request builds a new object holding a
// codec reference; only IID_IBlackmagicRaw returns this.
HRESULT Codec::queryOther(REFIID iid, LPVOID* out) {
    const char* name = iid == IID_IBlackmagicRawConfiguration        ? "Configuration"
                       : iid == IID_IBlackmagicRawConfigurationEx    ? "ConfigurationEx"
                       : iid == IID_IBlackmagicRawManualDecoderFlow1 ? "ManualDecoderFlow1"
                       : iid == IID_IBlackmagicRawManualDecoderFlow2 ? "ManualDecoderFlow2"
                       : iid == IID_IBlackmagicRawToneCurve          ? "ToneCurve"
                       : iid == IID_IBlackmagicRaw                   ? "Codec"
                                                                     : nullptr;
    if (!name) return E_NOINTERFACE;
    const HRESULT failure = injected(nullptr, "Codec", "QueryInterface", name);
    if (failure != S_OK) return failure;
    if (injectedNull(nullptr, "Codec", "QueryInterface", name)) return S_OK;
    if (iid == IID_IBlackmagicRawConfiguration)
        *out = static_cast<IBlackmagicRawConfiguration*>(new Configuration(this));
    else if (iid == IID_IBlackmagicRawConfigurationEx)
        *out = static_cast<IBlackmagicRawConfigurationEx*>(new ConfigurationEx(this));
    else if (iid == IID_IBlackmagicRawManualDecoderFlow1)
        *out = static_cast<IBlackmagicRawManualDecoderFlow1*>(new DecoderCPU(this));
    else if (iid == IID_IBlackmagicRawManualDecoderFlow2)
        *out = static_cast<IBlackmagicRawManualDecoderFlow2*>(new DecoderGPU(this));
    else if (iid == IID_IBlackmagicRawToneCurve)
        *out = newToneCurve();
    else {
        AddRef();
        *out = static_cast<IBlackmagicRaw*>(this);
    }
    return S_OK;
}

HRESULT Codec::openClip(const char* method, const char* fileName, IBlackmagicRawClipGeometry*,
                        IBlackmagicRawClip** clip) {
    STANDIN_ENTER(nullptr, "Codec", method, fileName ? std::filesystem::path(fileName).filename().string() : "");
    if (!fileName || !clip) return E_POINTER;
    *clip = nullptr;
    ClipFile file;
    if (!readClipFile(fileName, file)) return E_FAIL;
    if (injectedNull(nullptr, "Codec", method)) return S_OK;
    *clip = new Clip(this, std::move(file));
    return S_OK;
}

// ---- Pipelines and devices ----

class ClipGeometry : public Com<IBlackmagicRawClipGeometry> {
public:
    ClipGeometry() : Com<IBlackmagicRawClipGeometry>("ClipGeometry") {}
    HRESULT GetAnamorphicRatio(BlackmagicRawAnamorphicRatio* ratio) override {
        return give("GetAnamorphicRatio", ratio, m_ratio);
    }
    HRESULT SetAnamorphicRatio(BlackmagicRawAnamorphicRatio ratio) override {
        return keep("SetAnamorphicRatio", m_ratio, ratio);
    }
    HRESULT GetRotation(BlackmagicRawRotation* rotation) override { return give("GetRotation", rotation, m_rotation); }
    HRESULT SetRotation(BlackmagicRawRotation rotation) override { return keep("SetRotation", m_rotation, rotation); }
    HRESULT GetFlip(BlackmagicRawFlip* flip) override { return give("GetFlip", flip, m_flip); }
    HRESULT SetFlip(BlackmagicRawFlip flip) override { return keep("SetFlip", m_flip, flip); }

private:
    // Values are only stored and read back; nothing else consults them.
    std::uint32_t m_ratio = blackmagicRawGeometryFromMetadata;
    std::uint32_t m_rotation = blackmagicRawGeometryFromMetadata;
    std::uint32_t m_flip = blackmagicRawGeometryFromMetadata;
};

class PipelineDevice : public Com<IBlackmagicRawPipelineDevice> {
public:
    explicit PipelineDevice(std::uint32_t pipeline)
        : Com<IBlackmagicRawPipelineDevice>("PipelineDevice"),
          m_pipeline(pipeline),
          m_name(std::string("Stand-in ") + pipelineName(pipeline) + " device") {}
    HRESULT SetBestInstructionSet() override { return accept("SetBestInstructionSet"); }
    HRESULT SetInstructionSet(BlackmagicRawInstructionSet set) override {
        return keep("SetInstructionSet", m_instructionSet, set);
    }
    HRESULT GetInstructionSet(BlackmagicRawInstructionSet* set) override {
        return give("GetInstructionSet", set, m_instructionSet);
    }
    HRESULT GetIndex(std::uint32_t* index) override { return give("GetIndex", index, 0); }
    HRESULT GetName(const char** name) override { return give("GetName", name, m_name.c_str()); }
    HRESULT GetInterop(BlackmagicRawInterop* interop) override {
        return give("GetInterop", interop, blackmagicRawInteropNone);
    }
    HRESULT GetPipeline(BlackmagicRawPipeline* pipeline, void** context, void** commandQueue) override {
        STANDIN_ENTER(nullptr, "PipelineDevice", "GetPipeline", {});
        if (pipeline) *pipeline = m_pipeline;
        if (context) *context = nullptr;
        if (commandQueue) *commandQueue = nullptr;
        return S_OK;
    }
    HRESULT GetPipelineName(const char** name) override {
        return give("GetPipelineName", name, pipelineName(m_pipeline));
    }
    HRESULT GetOpenGLInteropHelper(IBlackmagicRawOpenGLInteropHelper**) override {
        return notYet("GetOpenGLInteropHelper");
    }
    HRESULT GetSupportedResourceFormats(BlackmagicRawResourceFormat*, std::uint32_t*) override {
        return notYet("GetSupportedResourceFormats");
    }
    HRESULT GetMaximumTextureSize(std::uint32_t*, std::uint32_t*) override { return notYet("GetMaximumTextureSize"); }

private:
    std::uint32_t m_pipeline;
    std::string m_name;
    std::uint32_t m_instructionSet = blackmagicRawInstructionSetAVX2;
};

class PipelineIterator : public Com<IBlackmagicRawPipelineIterator> {
public:
    // Takes the pipeline list once; later setting changes do not affect an iterator already made.
    PipelineIterator() : Com<IBlackmagicRawPipelineIterator>("PipelineIterator"), m_pipelines(configuredPipelines()) {}
    // The iterator starts on the first pipeline, so Next moves to the second: with two pipelines
    // the first Next returns S_OK and the second S_FALSE, after which GetName and GetPipeline give
    // E_FAIL. An empty list starts past the end.
    HRESULT Next() override {
        STANDIN_ENTER(nullptr, "PipelineIterator", "Next", {});
        if (m_index < m_pipelines.size()) ++m_index;
        return m_index < m_pipelines.size() ? S_OK : S_FALSE;
    }
    HRESULT GetName(const char** name) override {
        STANDIN_ENTER(nullptr, "PipelineIterator", "GetName", {});
        if (!name) return E_POINTER;
        if (m_index >= m_pipelines.size()) return E_FAIL;
        *name = pipelineName(m_pipelines[m_index]);
        return S_OK;
    }
    HRESULT GetInterop(BlackmagicRawInterop* interop) override {
        return give("GetInterop", interop, blackmagicRawInteropNone);
    }
    HRESULT GetPipeline(BlackmagicRawPipeline* pipeline) override {
        STANDIN_ENTER(nullptr, "PipelineIterator", "GetPipeline", std::to_string(m_index));
        if (!pipeline) return E_POINTER;
        if (m_index >= m_pipelines.size()) return E_FAIL;
        *pipeline = m_pipelines[m_index];
        return S_OK;
    }

private:
    std::vector<std::uint32_t> m_pipelines;
    std::size_t m_index = 0;
};

class DeviceIterator : public Com<IBlackmagicRawPipelineDeviceIterator> {
public:
    explicit DeviceIterator(std::uint32_t pipeline)
        : Com<IBlackmagicRawPipelineDeviceIterator>("PipelineDeviceIterator"), m_pipeline(pipeline) {}
    // Each pipeline offers one device: the iterator starts on it, and the first Next ends the
    // walk, after which CreateDevice fails.
    HRESULT Next() override {
        STANDIN_ENTER(nullptr, "PipelineDeviceIterator", "Next", {});
        m_done = true;
        return S_FALSE;
    }
    HRESULT GetPipeline(BlackmagicRawPipeline* pipeline) override { return give("GetPipeline", pipeline, m_pipeline); }
    HRESULT GetInterop(BlackmagicRawInterop* interop) override {
        return give("GetInterop", interop, blackmagicRawInteropNone);
    }
    HRESULT CreateDevice(IBlackmagicRawPipelineDevice** device) override {
        STANDIN_ENTER(nullptr, "PipelineDeviceIterator", "CreateDevice", fourCCText(m_pipeline));
        if (!device) return E_POINTER;
        *device = nullptr;
        if (m_done) return E_FAIL;
        if (injectedNull(nullptr, "PipelineDeviceIterator", "CreateDevice")) return S_OK;
        *device = new PipelineDevice(m_pipeline);
        return S_OK;
    }

private:
    std::uint32_t m_pipeline;
    bool m_done = false;
};

class Factory : public Com<IBlackmagicRawFactory> {
public:
    Factory() : Com<IBlackmagicRawFactory>("Factory") {}
    HRESULT CreateCodec(IBlackmagicRaw** codec) override {
        STANDIN_ENTER(nullptr, "Factory", "CreateCodec", {});
        if (!codec) return E_POINTER;
        *codec = injectedNull(nullptr, "Factory", "CreateCodec") ? nullptr : new Codec();
        return S_OK;
    }
    HRESULT CreatePipelineIterator(BlackmagicRawInterop, IBlackmagicRawPipelineIterator** iterator) override {
        STANDIN_ENTER(nullptr, "Factory", "CreatePipelineIterator", {});
        if (!iterator) return E_POINTER;
        *iterator = injectedNull(nullptr, "Factory", "CreatePipelineIterator") ? nullptr : new PipelineIterator();
        return S_OK;
    }
    HRESULT CreatePipelineDeviceIterator(BlackmagicRawPipeline pipeline, BlackmagicRawInterop,
                                         IBlackmagicRawPipelineDeviceIterator** iterator) override {
        // Only pipelines in the current pipelines setting get an iterator; any other gives
        // E_INVALIDARG.
        STANDIN_ENTER(nullptr, "Factory", "CreatePipelineDeviceIterator", fourCCText(pipeline));
        if (!iterator) return E_POINTER;
        *iterator = nullptr;
        bool offered = false;
        for (std::uint32_t candidate : configuredPipelines())
            offered = offered || candidate == pipeline;
        if (!offered) return E_INVALIDARG;
        if (injectedNull(nullptr, "Factory", "CreatePipelineDeviceIterator")) return S_OK;
        *iterator = new DeviceIterator(pipeline);
        return S_OK;
    }
    HRESULT CreateClipGeometry(IBlackmagicRawClipGeometry** geometry) override {
        STANDIN_ENTER(nullptr, "Factory", "CreateClipGeometry", {});
        if (!geometry) return E_POINTER;
        *geometry = injectedNull(nullptr, "Factory", "CreateClipGeometry") ? nullptr : new ClipGeometry();
        return S_OK;
    }

private:
    // Workers whose codec went during one of their callbacks end with the factory.
    void finalRelease() override { joinRetiredWorkers(); }
};

}  // namespace
}  // namespace standin

#ifndef WF_STANDIN_NO_ENTRY
extern "C" __attribute__((visibility("default"))) IBlackmagicRawFactory* CreateBlackmagicRawFactoryInstance() {
#ifdef WF_STANDIN_NULL_FACTORY
    return nullptr;
#else
#ifdef WF_STANDIN_WITH_PART
    if (wfStandInPart() != kStandInPartAnswer) return nullptr;
#endif
    // Settings are reloaded for every factory, so changes made since the previous factory take
    // effect for this one.
    standin::reloadLibrarySettings();
    return new standin::Factory();
#endif
}
#endif
