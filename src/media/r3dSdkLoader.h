#pragma once
// The loader of the RED R3D SDK: opens "<folder>libREDR3D-x64.so" by absolute path through
// platform::openLibrary (trusted and complete files only), takes the library's table of
// operations and keeps it until finalise. One library per process; main thread only, apart from
// the trims it relays.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/r3dSdk.h"

// Outcome of r3dInitialise.
enum R3dLoadStatus : int {
    kR3dLoaded = 0,
    kR3dNoLibraryFile = 1,
    kR3dLibraryRefused = 2,  // untrusted, damaged or not a library (platform::openLibrary)
    kR3dWrongLibrary = 3,    // no entry, or no table of our version
};

// Loads the library from folder (ending with "/"); 0 also when a library is already loaded. The
// option flags are accepted for the vendor's optional components; none is used.
int r3dInitialise(const std::string& folder, std::uint32_t optionFlags);
// Waits for a running trim, lets the library end its threads and unloads it; nothing when none
// is loaded.
void r3dFinalise();
// The running trim never ended: r3dFinalise then neither waits for it nor unloads the library,
// which the trim's thread may still be in.
void r3dGiveUpTrim();
// The loaded library's operations; null when none is loaded.
const R3dSdkTable* r3dSdk();
// The trims r3dFinalise would wait for now: started, not ended and not given up.
std::size_t r3dRunningTrims();

// The library's startTrim, with the trim counted so that r3dFinalise waits for its last callback.
std::int32_t r3dStartTrim(R3dClip* clip, const char* destinationFolder, std::uint64_t firstFrame,
                          std::uint64_t lastFrame, std::int32_t flag, void* user, R3dTrimCallback callback);
