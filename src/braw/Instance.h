#pragma once
// Instance: where the Blackmagic RAW library was found, the factory it gave, and the processing
// device chosen for the codec. The media jobs fill it before the manager exists; the manager
// owns it after init and gives it all back in its Release.

#include <cstdint>
#include <optional>
#include <string>

#include "braw/BlackmagicRawAPI.h"
#include "core/qvComTypes.h"
#include "core/qvUtf8String.h"

// One processing device of the SDK.
struct PipelineInfos {
    std::uint32_t instructionSet = 0;
    std::uint32_t deviceIndex = 0;
    std::uint32_t pipeline = blackmagicRawPipelineCPU;
    std::uint32_t resourceType = blackmagicRawResourceTypeBufferCPU;
    IBlackmagicRawPipelineDevice* device = nullptr;  // one reference, owned
    // Copies of the device's texts (the library keeps its own strings).
    qvUtf8String name;
    qvUtf8String pipelineName;
    std::uint32_t interop = blackmagicRawInteropNone;
    void* commandQueue = nullptr;
    void* context = nullptr;

    // The multi-line description logged when the device is chosen.
    qvUtf8String toString() const;
};

// The three folders searched for the library, each ending with "/"; an empty one is skipped.
struct BrawLibraryFolders {
    qvUtf8String own;
    qvUtf8String panelByIdentifier;
    qvUtf8String panelByName;
};
// The program's own folder, then the panel's "ProcessUtils" folders by identifier and by name.
BrawLibraryFolders getBrawLibraryFolders();
// Tests replace the folders (std::nullopt: the real ones again).
void setBrawLibraryFoldersForTests(std::optional<BrawLibraryFolders> folders);

class Instance {
public:
    bool BMInit = false;
    BSTR libraryFolder = nullptr;  // folder of the last library file found, ending with "/"
    IBlackmagicRawFactory* factory = nullptr;
    PipelineInfos* pipelineDevice = nullptr;

    Instance() = default;
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Tries the folders in order until one yields a factory; nothing when BMInit is already true.
    // 0 when a factory exists afterwards, else 1.
    int searchAndInitBM();
    // One attempt on one folder (ending with "/"); true when a factory exists now.
    bool tryToInitBM(const qvUtf8String& folder);
    // The library's file size is the one release we accept.
    bool isTheDllLastVersion();
    // Gives back the device, the factory and the library.
    void Release();
};

// Creates a processing device for the requested pipeline and keeps it in the instance's
// pipelineDevice; true when a new one was stored.
bool initPipeline(Instance* instance, std::uint32_t requestedPipeline);
