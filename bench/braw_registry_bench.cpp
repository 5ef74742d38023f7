// Clip registry against the stand-in Blackmagic RAW library: 10,000 distinct clips added, fetched
// and given back (logging off), beside the same clips opened through the SDK calls that
// openAndInit makes, made directly in the same run. Counters:
//   registry_us, direct_us   time per clip of each way
//   ratio                    registry time over direct time (target at most 1.3)
//   lastToFirst1000          registry time of the last 1,000 clips over the first 1,000 (target
//                            at most 1.2); directLastToFirst1000 is the same for the direct calls
//   bytesPerKeptClip         heap growth (mallinfo2, the library's share included) per clip still
//                            registered after its release, over the whole table
//
// Needs the stand-in library of a build with -DWF_BUILD_TESTS=ON.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Clip.h"
#include "braw/Instance.h"
#include "braw/Manager.h"
#include "core/qvLogging.h"
#include "platform/scratch_testkit.h"

namespace {

// Clips written and registered per pass; each pass visits every index from 0 to kClips - 1 in
// order, so each path is new to the registry exactly once per manager.
constexpr int kClips = 10000;
// Size of the leading and trailing slices that Pass::add sums apart, giving the growth counters
// over the table.
constexpr int kSlice = 1000;

using Clock = std::chrono::steady_clock;

// Durations are kept in seconds; the counters multiply by 1e6 to report microseconds.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The scratch member is declared first because folder is built from its root, so reordering these
// members would read an unmade folder. The clip files are written once and shared by every
// iteration.
struct Fixture {
    ScratchFolder scratch{"wf_braw_registry_bench_"};
    std::string folder = scratch.root() + "/";
    std::vector<qvUtf8String> clips;
    bool ready = false;

    Fixture() {
        const std::string standIn = WF_BRAW_STANDIN_DIR;
        // Leaves ready false and clips empty, which makes the bench skip instead of running.
        if (standIn.empty()) return;
        std::filesystem::copy_file(standIn + "/" + kBlackmagicRawLibraryFileName,
                                   folder + kBlackmagicRawLibraryFileName);
        // Done before any manager exists, so every later init loads the copy in the scratch
        // folder.
        setBrawLibraryFoldersForTests(BrawLibraryFolders{"", folder, ""});
        for (int i = 0; i < kClips; ++i) {
            const std::string path = folder + "C" + std::to_string(i) + ".braw";
            // Every path is distinct, so each AddClipIfNew in a registry pass registers a fresh
            // clip instead of finding an old one.
            std::ofstream(path) << "BRAW-STANDIN 1\nframe_count = 100\n";
            clips.emplace_back(path);
        }
        ready = true;
    }
};

// A function-local static, so the 10,000 files are made on the first call only, not once per
// iteration.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

// Returns null when init fails, after releasing the manager and resetting the loader, so the
// caller can skip with nothing loaded.
std::unique_ptr<qvBRAW_Manager> readyManager() {
    auto* instance = new Instance();
    instance->searchAndInitBM();
    auto manager = std::make_unique<qvBRAW_Manager>();
    if (manager->init(instance) != 0) {
        manager->Release();
        resetBlackmagicRawLoaderForTests();
        return nullptr;
    }
    return manager;
}

// The loader is reset after the manager goes, so the next iteration's readyManager starts from a
// fresh load.
void dropManager(std::unique_ptr<qvBRAW_Manager>& manager) {
    manager->Release();
    manager.reset();
    resetBlackmagicRawLoaderForTests();
}

// Accumulates seconds for one pass: total over all clips, first and last over the two slices, and
// whether any clip failed.
struct Pass {
    double total = 0;
    double first = 0;
    double last = 0;
    bool failed = false;

    // With 10,000 clips and slices of 1,000, index 500 adds to first, 9500 to last, and 5000 to
    // total only.
    void add(int index, double spent) {
        total += spent;
        if (index < kSlice) first += spent;
        if (index >= kClips - kSlice) last += spent;
    }
};

// What openAndInit asks of the SDK for one clip, then the close, without the registry around it.
bool openDirectly(qvBRAW_Manager& manager, const qvUtf8String& path) {
    IBlackmagicRawClipGeometry* geometry = nullptr;
    // Each exit after this point releases the geometry, on failure as well as on success.
    if (manager.m_instance->factory->CreateClipGeometry(&geometry) != S_OK || !geometry) return false;
    IBlackmagicRawClip* clip = nullptr;
    if (manager.m_codec->OpenClipWithGeometry(path.c_str(), geometry, &clip) < 0 || !clip) {
        geometry->Release();
        return false;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float rate = 0;
    std::uint64_t count = 0;
    clip->GetWidth(&width);
    clip->GetHeight(&height);
    clip->GetFrameRate(&rate);
    clip->GetFrameCount(&count);
    std::vector<ClipResolution> kept;
    void* object = nullptr;
    // A non-negative result counts as success here, as it does for the open call above.
    if (clip->QueryInterface(IID_IBlackmagicRawClipResolutions, &object) >= 0 && object) {
        auto* resolutions = static_cast<IBlackmagicRawClipResolutions*>(object);
        std::uint32_t n = 0;
        resolutions->GetResolutionCount(&n);
        for (std::uint32_t r = 0; r < n; ++r) {
            ClipResolution resolution;
            std::uint32_t recordedWidth = 0;
            std::uint32_t recordedHeight = 0;
            std::uint32_t scaleWidth = 0;
            std::uint32_t scaleHeight = 0;
            // Recorded and scale sizes are read and dropped; only the resolution and scale are
            // kept.
            resolutions->GetResolution(r, &resolution.width, &resolution.height);
            resolutions->GetRecordedResolution(r, &recordedWidth, &recordedHeight);
            resolutions->GetClosestScaleForResolution(resolution.width, resolution.height, &resolution.scale);
            resolutions->GetClosestResolutionForScale(resolution.scale, &scaleWidth, &scaleHeight);
            kept.push_back(resolution);
        }
        resolutions->Release();
    }
    // Cleared before each query so that a failed query cannot leave the previous interface pointer
    // to be released twice.
    object = nullptr;
    if (clip->QueryInterface(IID_IBlackmagicRawClipEx, &object) >= 0 && object)
        static_cast<IBlackmagicRawClipEx*>(object)->Release();
    object = nullptr;
    if (clip->QueryInterface(IID_IBlackmagicRawClipImmersiveVideo, &object) >= 0 && object)
        static_cast<IBlackmagicRawClipImmersiveVideo*>(object)->Release();
    // Feeds the read values to the optimizer barrier so the getter calls are not dropped from the
    // timed work.
    benchmark::DoNotOptimize(width + height + count + kept.size());
    benchmark::DoNotOptimize(rate);
    // The clip is released before the geometry it was opened with.
    clip->Release();
    geometry->Release();
    return true;
}

Pass directPass(qvBRAW_Manager& manager, const std::vector<qvUtf8String>& clips) {
    Pass pass;
    for (int i = 0; i < kClips; ++i) {
        const auto start = Clock::now();
        // A failure is only recorded; the loop still times every remaining clip.
        if (!openDirectly(manager, clips[i])) pass.failed = true;
        pass.add(i, seconds(Clock::now() - start));
    }
    return pass;
}

Pass registryPass(qvBRAW_Manager& manager, const std::vector<qvUtf8String>& clips, double& bytesPerClip) {
    Pass pass;
    // Heap use is read around the whole loop, so the growth covers every clip still in the table;
    // for example 2,000,000 bytes over 10,000 clips gives 200.
    const std::size_t heapBefore = mallinfo2().uordblks;
    for (int i = 0; i < kClips; ++i) {
        const auto start = Clock::now();
        std::uint64_t id = 0;
        if (manager.AddClipIfNew(clips[i], id) != 0) pass.failed = true;
        std::shared_ptr<qvBRAW_Clip> clip;
        manager.GetClip(clip, id);
        if (!clip) pass.failed = true;
        // The clip pointer is moved in, so the local no longer holds a reference once the release
        // runs.
        releaseClip(std::move(clip));
        pass.add(i, seconds(Clock::now() - start));
    }
    const std::size_t heapAfter = mallinfo2().uordblks;
    bytesPerClip = (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / kClips;
    return pass;
}

// Each iteration: a fresh manager, both passes over the same 10,000 paths, in turn first.
void BM_RegistryBesideDirectCalls(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ready) {
        state.SkipWithError("no stand-in library: configure with -DWF_BUILD_TESTS=ON");
        return;
    }
    resetLoggingForTests();  // threshold DESACTIVATED: logging off
    Pass registry;
    Pass direct;
    double bytesPerClip = 0;
    int round = 0;
    for (auto _ : state) {
        auto manager = readyManager();
        if (!manager) {
            state.SkipWithError("stand-in not loaded");
            return;
        }
        double bytes = 0;
        Pass r;
        Pass d;
        // Even rounds run the direct pass first and odd rounds the registry pass first, so six
        // iterations give each order three times.
        if (round++ % 2 == 0) {
            d = directPass(*manager, f.clips);
            r = registryPass(*manager, f.clips, bytes);
        } else {
            r = registryPass(*manager, f.clips, bytes);
            d = directPass(*manager, f.clips);
        }
        dropManager(manager);
        // A failing round is skipped before its times are added, so it never enters the counters.
        if (r.failed || d.failed) {
            state.SkipWithError("a clip failed to open");
            return;
        }
        registry.total += r.total;
        registry.first += r.first;
        registry.last += r.last;
        direct.total += d.total;
        direct.first += d.first;
        direct.last += d.last;
        bytesPerClip += bytes;
    }
    // round counts every iteration, six in the normal run; each per-clip figure divides a total by
    // rounds and then by 10,000.
    const double rounds = static_cast<double>(round);
    state.counters["registry_us"] = registry.total / rounds / kClips * 1e6;
    state.counters["direct_us"] = direct.total / rounds / kClips * 1e6;
    // A ratio of summed totals, so the round count cancels out.
    state.counters["ratio"] = registry.total / direct.total;
    // For example, 0.12 s over the last 1,000 clips against 0.10 s over the first gives 1.2.
    state.counters["lastToFirst1000"] = registry.last / registry.first;
    state.counters["directLastToFirst1000"] = direct.last / direct.first;
    state.counters["bytesPerKeptClip"] = bytesPerClip / rounds;
}

// Real time is used so that wall-clock time, including any work the library does off the calling
// thread, is what gets reported.
BENCHMARK(BM_RegistryBesideDirectCalls)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

}  // namespace
