#pragma once
// The process-wide loader of the Blackmagic RAW library: one library, one entry point, one lock.

#include <cstdint>
#include <mutex>

#include "braw/BlackmagicRawAPI.h"
#include "core/qvUtf8String.h"
#include "platform/dynamicLibrary.h"

// File name of the library inside each folder searched.
inline constexpr const char* kBlackmagicRawLibraryFileName = "libBlackmagicRawAPI.so";

#ifndef WF_BRAW_SDK_SIZE
#define WF_BRAW_SDK_SIZE 2605552
#endif
// Size in bytes of the only library release the program accepts (its version test).
inline constexpr std::int64_t kBlackmagicRawLibraryExpectedSize = WF_BRAW_SDK_SIZE;

// One copy per process; reset only by tests.
struct BlackmagicRawLoaderState {
    platform::LibraryHandle libraryModule = nullptr;
    CreateBlackmagicRawFactoryInstanceFn createFactoryEntry = nullptr;
    // Taken at the first load attempt: true when no instruction-set library of the SDK was
    // loaded in the process before ours.
    bool shouldReleaseOtherDlls = false;
    bool firstLoadAttempt = true;
    // The library's own variant functions: only they know how its variant strings were made.
    HRESULT (*variantInit)(Variant*) = nullptr;
    HRESULT (*variantClear)(Variant*) = nullptr;
};

BlackmagicRawLoaderState& blackmagicRawLoader();
// Held from before a load until the entry point has made its factory.
std::mutex& blackmagicRawLoadingLock();

// Loads the library from folder (ending with "/") and resolves its entry point. Only with the
// loading lock held. A library file or folder that others could have changed is refused.
void TryLoadBlackmagicRawAPI(const qvUtf8String& folder);
// Gives back the loader's handle to the library.
void ReleaseBlackmagicRawAPI();

// Empties a variant before the library fills it, and frees what the library put in it.
void brawVariantInit(Variant* variant);
void brawVariantClear(Variant* variant);

// The folder with "/" appended when it is not empty and does not end with one.
qvUtf8String normalizeLibraryFolder(const qvUtf8String& folder);

// Closes any loaded library and puts the loader back to its process-start state.
void resetBlackmagicRawLoaderForTests();
