#include "media/r3dSdkLoader.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/FilePath.h"
#include "core/qvLogging.h"
#include "platform/dynamicLibrary.h"

namespace {

struct LoaderState {
    platform::LibraryHandle library = nullptr;
    const R3dSdkTable* table = nullptr;
    std::mutex trimsMutex;
    std::condition_variable trimsEnded;
    // The relays of the trims started and not ended, which finalise waits for. A trim given up
    // leaves them: its last callback, if it ever comes, may come after finalise, once the library
    // is loaded again, and must not count as the end of a trim of that load.
    std::vector<void*> runningRelays;
    bool trimGivenUp = false;          // a trim that never called back: the library may still run it
    void* lastRelay = nullptr;         // of the latest trim started
    std::vector<void*> givenUpRelays;  // kept while their trims may still call back
};

// Takes relay out of list; whether it was there.
bool takeOut(std::vector<void*>& list, void* relay) {
    const auto found = std::find(list.begin(), list.end(), relay);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

// Never freed: a given-up trim's thread may still call back at exit, and the relays kept for it
// must stay reachable.
LoaderState& state() {
    static auto* loader = new LoaderState();
    return *loader;
}

// What the library calls back with instead of the caller's own callback and data.
struct TrimRelay {
    R3dTrimCallback callback;
    void* user;
};

void relayTrimCallback(int code, void* user, std::uint64_t frame) {
    auto* relay = static_cast<TrimRelay*>(user);
    relay->callback(code, relay->user, frame);
    if (code == 1) return;
    LoaderState& loader = state();
    {
        std::lock_guard<std::mutex> lock(loader.trimsMutex);
        if (takeOut(loader.runningRelays, relay))
            loader.trimsEnded.notify_all();
        else
            (void)takeOut(loader.givenUpRelays, relay);
    }
    delete relay;
}

void unload(LoaderState& loader) {
    platform::closeLibrary(loader.library);
    loader.library = nullptr;
    loader.table = nullptr;
}

}  // namespace

int r3dInitialise(const std::string& folder, std::uint32_t) {
    LoaderState& loader = state();
    if (loader.table) return kR3dLoaded;
    const std::string path = folder + kR3dLibraryFileName;
    if (!FilePath(path, 0).exists()) return kR3dNoLibraryFile;
    std::string error;
    loader.library = platform::openLibrary(path, error);
    if (!loader.library) {
        QV_LOG(qvLogLevels::ERR, "Impossible to load " + path + " : " + error);
        return kR3dLibraryRefused;
    }
    auto entry = reinterpret_cast<R3dSdkEntryFn>(platform::librarySymbol(loader.library, kR3dSdkEntryName));
    const R3dSdkTable* table = entry ? entry(kR3dSdkTableVersion) : nullptr;
    // A table of another version or a smaller one than ours would be read past its end.
    if (!table || table->version != kR3dSdkTableVersion || table->size < sizeof(R3dSdkTable)) {
        QV_LOG(qvLogLevels::ERR, "R3D library refused, no operation table of version " +
                                     std::to_string(kR3dSdkTableVersion) + " in " + path);
        unload(loader);
        return kR3dWrongLibrary;
    }
    loader.table = table;
    return kR3dLoaded;
}

void r3dFinalise() {
    LoaderState& loader = state();
    if (!loader.table) return;
    if (loader.trimGivenUp) {
        // Its thread may still call back into the library: it stays loaded, and is forgotten.
        QV_LOG(qvLogLevels::ERR, "A trim never ended : the R3D library stays loaded until the process ends");
        std::lock_guard<std::mutex> lock(loader.trimsMutex);
        loader.library = nullptr;
        loader.table = nullptr;
        loader.trimGivenUp = false;
        // Nothing is waited for on this load any more: whatever still runs is given up with it.
        loader.givenUpRelays.insert(loader.givenUpRelays.end(), loader.runningRelays.begin(),
                                    loader.runningRelays.end());
        loader.runningRelays.clear();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(loader.trimsMutex);
        loader.trimsEnded.wait(lock, [&] { return loader.runningRelays.empty(); });
    }
    if (loader.table->shutdown) loader.table->shutdown();
    unload(loader);
}

const R3dSdkTable* r3dSdk() { return state().table; }

std::size_t r3dRunningTrims() {
    LoaderState& loader = state();
    std::lock_guard<std::mutex> lock(loader.trimsMutex);
    return loader.runningRelays.size();
}

void r3dGiveUpTrim() {
    LoaderState& loader = state();
    std::lock_guard<std::mutex> lock(loader.trimsMutex);
    loader.trimGivenUp = true;
    // A trim whose last callback came in the meantime has ended, and its relay is gone.
    if (takeOut(loader.runningRelays, loader.lastRelay)) loader.givenUpRelays.push_back(loader.lastRelay);
}

std::int32_t r3dStartTrim(R3dClip* clip, const char* destinationFolder, std::uint64_t firstFrame,
                          std::uint64_t lastFrame, std::int32_t flag, void* user, R3dTrimCallback callback) {
    LoaderState& loader = state();
    if (!loader.table) return -1;
    auto* relay = new TrimRelay{callback, user};
    {
        std::lock_guard<std::mutex> lock(loader.trimsMutex);
        loader.runningRelays.push_back(relay);
        loader.lastRelay = relay;
    }
    const std::int32_t status =
        loader.table->startTrim(clip, destinationFolder, firstFrame, lastFrame, flag, relay, relayTrimCallback);
    if (status != 0) {
        // A trim that did not start never calls back.
        {
            std::lock_guard<std::mutex> lock(loader.trimsMutex);
            (void)takeOut(loader.runningRelays, relay);
            loader.trimsEnded.notify_all();
        }
        delete relay;
    }
    return status;
}
