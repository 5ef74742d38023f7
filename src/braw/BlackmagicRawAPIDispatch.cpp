/*
 * Keeps one loader state and one loading mutex per process, each created on first use, and moves
 * the Blackmagic RAW library through them. TryLoadBlackmagicRawAPI opens the library from a folder
 * and stores its handle, factory entry and variant functions in the shared state. brawVariantInit
 * and brawVariantClear call those functions when they were resolved and otherwise reset the
 * variant. ReleaseBlackmagicRawAPI closes the handle and clears every resolved pointer. The header
 * asks callers to hold the loading lock while loading.
 */
#include "braw/BlackmagicRawAPIDispatch.h"

#include "core/qvLogging.h"
#include "platform/moduleFile.h"

namespace {
// Loaded by the SDK beside its own library; a copy that was there before us is not ours.
constexpr const char* kInstructionSetLibraryFileName = "libInstructionSetServicesAVX.so";
}  // namespace

// A function-local static is built on the first call, with thread-safe initialization since C++11,
// so every caller shares this one state.
BlackmagicRawLoaderState& blackmagicRawLoader() {
    static BlackmagicRawLoaderState state;
    return state;
}

std::mutex& blackmagicRawLoadingLock() {
    static std::mutex lock;
    return lock;
}

// For example "libs" becomes "libs/", "libs/" stays as it is, and an empty folder stays empty,
// which leaves the library path as the bare file name.
qvUtf8String normalizeLibraryFolder(const qvUtf8String& folder) {
    qvUtf8String normalized(folder);
    if (!normalized.empty() && normalized.back() != '/') normalized += '/';
    return normalized;
}

void TryLoadBlackmagicRawAPI(const qvUtf8String& folder) {
    BlackmagicRawLoaderState& loader = blackmagicRawLoader();
    // Runs only on the first call, so the check below is never repeated.
    if (loader.firstLoadAttempt) {
        loader.firstLoadAttempt = false;
        std::string programPath;
        // The module path is logged only when the lookup returns 0.
        if (platform::getModuleFilePath(reinterpret_cast<const void*>(&TryLoadBlackmagicRawAPI), programPath) == 0)
            QV_LOG(qvLogLevels::INFO, "Module Filename : " + programPath);
        // The check runs before this function opens the library, so a copy that the SDK loads
        // later does not count as loaded before.
        loader.shouldReleaseOtherDlls = !platform::isLibraryLoaded(kInstructionSetLibraryFileName);
        QV_LOG(qvLogLevels::INFO,
               std::string("Should release Other Dlls : ") + (loader.shouldReleaseOtherDlls ? "1" : "0"));
    }

    // The name is appended with no separator, so the folder must already end in "/", as
    // normalizeLibraryFolder ensures.
    const std::string libraryPath = folder + kBlackmagicRawLibraryFileName;
    std::string error;
    loader.libraryModule = platform::openLibrary(libraryPath, error);
    if (!loader.libraryModule) {
        QV_LOG(qvLogLevels::ERR, "Impossible to load " + libraryPath + " : " + error);
        QV_LOG(qvLogLevels::INFO, "Manualyy Loaded DLL Failed !");
        return;
    }
    QV_LOG(qvLogLevels::INFO, "Manualyy Loaded DLL success !");
    loader.createFactoryEntry = reinterpret_cast<CreateBlackmagicRawFactoryInstanceFn>(
        platform::librarySymbol(loader.libraryModule, kBlackmagicRawFactoryEntryName));
    // Without the entry point the handle is closed and cleared, so the state never holds a library
    // it cannot use.
    if (!loader.createFactoryEntry) {
        platform::closeLibrary(loader.libraryModule);
        loader.libraryModule = nullptr;
        return;
    }
    // Either symbol may be missing and left null; the variant wrappers then fall back to resetting
    // the value.
    loader.variantInit =
        reinterpret_cast<HRESULT (*)(Variant*)>(platform::librarySymbol(loader.libraryModule, "VariantInit"));
    loader.variantClear =
        reinterpret_cast<HRESULT (*)(Variant*)>(platform::librarySymbol(loader.libraryModule, "VariantClear"));
}

void brawVariantInit(Variant* variant) {
    if (!variant) return;
    if (blackmagicRawLoader().variantInit) {
        blackmagicRawLoader().variantInit(variant);
        return;
    }
    *variant = Variant{};
}

void brawVariantClear(Variant* variant) {
    if (!variant) return;
    if (blackmagicRawLoader().variantClear) {
        blackmagicRawLoader().variantClear(variant);
        return;
    }
    // Without the library's release its allocations cannot be freed here; forget them.
    *variant = Variant{};
}

// After the handle is closed, all four pointers are cleared so that no wrapper calls into an
// unloaded library.
void ReleaseBlackmagicRawAPI() {
    BlackmagicRawLoaderState& loader = blackmagicRawLoader();
    if (!loader.libraryModule) {
        QV_LOG(qvLogLevels::INFO, "No need to release BMD Lib, it is null");
        return;
    }
    // Only our own handle goes: the SDK's instruction-set libraries are its dependencies and
    // leave with it, and a copy another part of the process loaded is not ours to unload.
    platform::closeLibrary(loader.libraryModule);
    loader.libraryModule = nullptr;
    loader.createFactoryEntry = nullptr;
    loader.variantInit = nullptr;
    loader.variantClear = nullptr;
}

// Resetting to the default state also sets firstLoadAttempt to true again, so the next load
// repeats the first-attempt check.
void resetBlackmagicRawLoaderForTests() {
    BlackmagicRawLoaderState& loader = blackmagicRawLoader();
    platform::closeLibrary(loader.libraryModule);
    loader = BlackmagicRawLoaderState{};
}
