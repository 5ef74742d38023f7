#include "media/cameraRawSdkLoading.h"

#include <memory>

#include "braw/Instance.h"
#include "braw/Manager.h"
#include "core/qvLogging.h"
#include "media/r3dSdkLoader.h"

// Log lines keep the unit name "Desktop_Utils" that earlier logs and support reading them know.
#define SDK_LOG(level, message) QV_LOG_AS((level), "Desktop_Utils", __func__, (message))

int initBM() {
    auto* instance = new Instance();
    // A library that was not found shows up in the manager's init.
    (void)instance->searchAndInitBM();
    brawManager = std::make_unique<qvBRAW_Manager>();
    return brawManager->init(instance);
}

void releaseBM() {
    SDK_LOG(qvLogLevels::INFO, "Releasing BM Lib");
    if (brawManager) {
        (void)brawManager->FlushQueue();  // 1 only without a codec: nothing to wait for then
        brawManager->Release();
        brawManager.reset();
    }
    SDK_LOG(qvLogLevels::INFO, "BM Lib Released");
}

int initR3D() {
    const BrawLibraryFolders folders = getBrawLibraryFolders();
    int status = kR3dNoLibraryFile;
    for (const qvUtf8String* folder : {&folders.panelByIdentifier, &folders.panelByName}) {
        if (folder->isEmpty()) continue;
        SDK_LOG(qvLogLevels::INFO, "Loading R3D Library at : " + *folder);
        status = r3dInitialise(*folder, 0);
        if (status == kR3dLoaded) break;
    }
    return status;
}

void releaseR3D() {
    SDK_LOG(qvLogLevels::INFO, "Releasing R3D Lib");
    r3dFinalise();
    SDK_LOG(qvLogLevels::INFO, "R3D Lib Released");
}
