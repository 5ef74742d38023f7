/*
 * Finds and loads the Blackmagic RAW library, creates its factory, and sets up one processing
 * pipeline device. searchAndInitBM tries candidate folders in order until tryToInitBM creates a
 * factory, recording the folder and setting BMInit. initPipeline then needs that factory: it walks
 * the SDK's pipelines, creates a device for the requested one, and replaces
 * instance->pipelineDevice only when that succeeds. Release frees the folder, device and factory
 * and unloads the library. Tests can inject the folder list through setBrawLibraryFoldersForTests.
 */
#include "braw/Instance.h"

#include <mutex>
#include <utility>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/sdkObjects.h"
#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/hresultMessage.h"
#include "core/qvHost.h"
#include "core/qvLogging.h"

namespace {

// A value stored here replaces the real folder search in getBrawLibraryFolders; resetting it to
// empty restores the search.
std::optional<BrawLibraryFolders>& injectedFolders() {
    static std::optional<BrawLibraryFolders> folders;
    return folders;
}

const char* instructionSetName(std::uint32_t code) {
    if (code == blackmagicRawInstructionSetSSE41) return "SSE41";
    if (code == blackmagicRawInstructionSetAVX) return "AVX";
    if (code == blackmagicRawInstructionSetAVX2) return "AVX2";
    return "Unknown";
}

const char* interopName(std::uint32_t code) {
    if (code == blackmagicRawInteropNone) return "None";
    if (code == blackmagicRawInteropOpenGL) return "OpenGL";
    return "Unknown";
}

const char* pipelineLabel(std::uint32_t pipeline) {
    if (pipeline == blackmagicRawPipelineCPU) return "CPU";
    if (pipeline == blackmagicRawPipelineCUDA) return "CUDA";
    if (pipeline == blackmagicRawPipelineMetal) return "Metal";
    if (pipeline == blackmagicRawPipelineOpenCL) return "OpenCL";
    return "Unknown";
}

// The CPU pipeline and any unknown pipeline both fall back to the CPU buffer type.
std::uint32_t resourceTypeFor(std::uint32_t pipeline) {
    if (pipeline == blackmagicRawPipelineCUDA) return blackmagicRawResourceTypeBufferCUDA;
    if (pipeline == blackmagicRawPipelineMetal) return blackmagicRawResourceTypeBufferMetal;
    if (pipeline == blackmagicRawPipelineOpenCL) return blackmagicRawResourceTypeBufferOpenCL;
    return blackmagicRawResourceTypeBufferCPU;
}

// Accepts null. It releases the device before freeing the record and leaves the caller's pointer
// null.
void deletePipelineInfos(PipelineInfos*& infos) {
    if (!infos) return;
    releaseAndClear(infos->device);
    delete infos;
    infos = nullptr;
}

std::string textOf(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

qvUtf8String PipelineInfos::toString() const {
    qvUtf8String text("- Pipeline Infos : \n");
    text += std::string("    - Instruction set : ") + instructionSetName(instructionSet) + "\n";
    text += "    - Device Index : " + std::to_string(deviceIndex) + "\n";
    text += std::string("    - Interop : ") + interopName(interop) + "\n";
    text += "    - Name : " + name + "\n";
    text += "    - Pipeline Name : " + pipelineName;
    return text;
}

// The panel folders are filled only when the extensions folder is found; otherwise they stay
// empty, and the search skips them.
BrawLibraryFolders getBrawLibraryFolders() {
    if (injectedFolders()) return *injectedFolders();
    BrawLibraryFolders folders;
    folders.own = qvUtf8String(GetDylibParentFolderPath());
    qvUtf8String extensions;
    if (!getPanelExtensionsFolder(extensions).error) {
        folders.panelByIdentifier = extensions + panelExtensionIdentifier + "/ProcessUtils/";
        folders.panelByName = extensions + "WrenfoldPanel/ProcessUtils/";
    }
    return folders;
}

void setBrawLibraryFoldersForTests(std::optional<BrawLibraryFolders> folders) {
    injectedFolders() = std::move(folders);
}

Instance::~Instance() {
    // The manager empties the instance through Release; this only covers an instance that never
    // reached it (no library is unloaded here).
    SysFreeString(libraryFolder);
    deletePipelineInfos(pipelineDevice);
    releaseAndClear(factory);
}

// An instance that is already initialised returns 0 without searching again. Otherwise the folders
// are tried in the order own, panel by identifier, panel by name, and the first that creates a
// factory wins; 1 means none did.
int Instance::searchAndInitBM() {
    if (BMInit) return 0;
    const BrawLibraryFolders folders = getBrawLibraryFolders();
    for (const qvUtf8String* folder : {&folders.own, &folders.panelByIdentifier, &folders.panelByName}) {
        if (folder->isEmpty()) continue;
        if (tryToInitBM(*folder)) return 0;
    }
    return 1;
}

bool Instance::tryToInitBM(const qvUtf8String& folder) {
    const qvUtf8String libraryPath = folder + kBlackmagicRawLibraryFileName;
    if (!FilePath(libraryPath, 0).exists()) {
        QV_LOG(qvLogLevels::INFO, "This path does not exist - No need to try to create IBlackmagicRawFactory with it");
        return false;
    }
    // The previous folder string is freed before the new one is recorded.
    SysFreeString(libraryFolder);
    libraryFolder = nullptr;
    utf8ToBSTR(libraryFolder, folder.c_str());
    // BMInit is set before the factory is created and cleared again below if creation fails.
    BMInit = true;
    {
        std::lock_guard<std::mutex> lock(blackmagicRawLoadingLock());
        // The library is loaded only once per process under the shared lock, so later folders
        // reuse the entry point of whichever folder loaded it first.
        if (!blackmagicRawLoader().createFactoryEntry) TryLoadBlackmagicRawAPI(normalizeLibraryFolder(folder));
        CreateBlackmagicRawFactoryInstanceFn entry = blackmagicRawLoader().createFactoryEntry;
        factory = entry ? entry() : nullptr;
    }
    if (factory) {
        QV_LOG(qvLogLevels::INFO, "Succeeded in creating IBlackmagicRawFactory with this path " + folder);
        return true;
    }
    BMInit = false;
    QV_LOG(qvLogLevels::ERR, "Failed to create IBlackmagicRawFactory with this path " + folder);
    return false;
}

bool Instance::isTheDllLastVersion() {
    // The file size is -1 when the recorded folder holds no library, which sends the check on to
    // the panel folders in order.
    std::int64_t size = getFileSize(bstrToUtf8(libraryFolder) + kBlackmagicRawLibraryFileName);
    QV_LOG(qvLogLevels::INFO, "Dll Filesize : " + std::to_string(size));
    if (size == -1) {
        const BrawLibraryFolders folders = getBrawLibraryFolders();
        if (!folders.panelByIdentifier.isEmpty())
            size = getFileSize(folders.panelByIdentifier + kBlackmagicRawLibraryFileName);
        if (size == -1 && !folders.panelByName.isEmpty())
            size = getFileSize(folders.panelByName + kBlackmagicRawLibraryFileName);
    }
    // Only an exact match with the expected size counts.
    return size == kBlackmagicRawLibraryExpectedSize;
}

// Unlike the destructor, this also unloads the library and clears BMInit, so searchAndInitBM can
// start over afterwards.
void Instance::Release() {
    SysFreeString(libraryFolder);
    libraryFolder = nullptr;
    deletePipelineInfos(pipelineDevice);
    releaseAndClear(factory);
    QV_LOG(qvLogLevels::INFO, "Releasing BMD Libs Win");
    ReleaseBlackmagicRawAPI();
    QV_LOG(qvLogLevels::INFO, "BMD Libs Released");
    BMInit = false;
}

namespace {

// Creates and describes the device of pipeline; null when the device cannot be made. A failing
// device iterator sets iteratorFailed.
PipelineInfos* createDevice(IBlackmagicRawFactory* factory, std::uint32_t pipeline, bool& iteratorFailed) {
    IBlackmagicRawPipelineDeviceIterator* devices = nullptr;
    HRESULT result = factory->CreatePipelineDeviceIterator(pipeline, blackmagicRawInteropNone, &devices);
    if (result != S_OK || !devices) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "initPipeline",
                  "- Error while creating Device Iterator : " + getHRESULTMessage(result));
        releaseAndClear(devices);
        iteratorFailed = true;
        return nullptr;
    }
    // The caller owns the record. It is deleted here when the device cannot be created, while the
    // device iterator is released on every path.
    auto* infos = new PipelineInfos();
    result = devices->CreateDevice(&infos->device);
    if (result != S_OK || !infos->device) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "initPipeline",
                  "- Error while creating Device : " + getHRESULTMessage(result));
        deletePipelineInfos(infos);
        devices->Release();
        return nullptr;
    }
    infos->resourceType = resourceTypeFor(pipeline);
    const char* name = nullptr;
    const char* pipelineName = nullptr;
    infos->device->GetInstructionSet(&infos->instructionSet);
    infos->device->GetIndex(&infos->deviceIndex);
    infos->device->GetName(&name);
    infos->name = textOf(name);
    infos->device->GetPipelineName(&pipelineName);
    infos->pipelineName = textOf(pipelineName);
    infos->device->GetInterop(&infos->interop);
    infos->pipeline = pipeline;
    // The CPU pipeline skips GetPipeline, so its context and command queue keep their initial
    // values.
    if (pipeline != blackmagicRawPipelineCPU)
        infos->device->GetPipeline(&infos->pipeline, &infos->context, &infos->commandQueue);
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, "initPipeline", infos->toString());
    devices->Release();
    return infos;
}

}  // namespace

// Returns false without touching pipelineDevice when the instance is not ready, when no pipeline
// matches, or when the device cannot be created.
bool initPipeline(Instance* instance, std::uint32_t requestedPipeline) {
    QV_LOG(qvLogLevels::INFO, "Initializing Pipeline");
    if (!instance || !instance->BMInit || !instance->factory) return false;

    IBlackmagicRawPipelineIterator* pipelines = nullptr;
    HRESULT result = instance->factory->CreatePipelineIterator(blackmagicRawInteropNone, &pipelines);
    if (result != S_OK || !pipelines) {
        QV_LOG(qvLogLevels::ERR, "Error while creating Pipeline Iterator : " + getHRESULTMessage(result));
        releaseAndClear(pipelines);
        return false;
    }

    PipelineInfos* created = nullptr;
    BlackmagicRawPipeline pipeline = 0;
    result = pipelines->GetPipeline(&pipeline);
    if (result != S_OK) QV_LOG(qvLogLevels::ERR, "Getting First Pipeline error : " + getHRESULTMessage(result));
    // A pipeline value of 0, a failing GetPipeline, or a created device ends the walk.
    while (result == S_OK && pipeline != 0 && !created) {
        QV_LOG(qvLogLevels::INFO, std::string("-- New Pipeline : ") + pipelineLabel(pipeline));
        if (pipeline == requestedPipeline) {
            bool iteratorFailed = false;
            created = createDevice(instance->factory, pipeline, iteratorFailed);
            // A failing device iterator ends the whole search, whereas a failing device creation
            // only lets the walk continue.
            if (iteratorFailed) {
                pipelines->Release();
                return false;
            }
        }
        pipelines->Next();
        result = pipelines->GetPipeline(&pipeline);
    }
    pipelines->Release();

    if (!created) return false;
    QV_LOG(qvLogLevels::INFO, "Replacing old pipeline with new one created");
    // The old device is freed only once its replacement exists.
    deletePipelineInfos(instance->pipelineDevice);
    instance->pipelineDevice = created;
    return true;
}
