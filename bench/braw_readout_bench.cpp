// Clip data read-out against the stand-in Blackmagic RAW library (logging off): 1,000 distinct
// default 4096x2160 clips, each added, read out with getAllDataFromClip (clip-level settings and
// frame 0 read through a first-frame request) and given back, beside the stand-in's own read of
// frame 0 of the same clip (the same file parsing and bit stream) on the calling thread, the two
// interleaved clip by clip. Counters:
//   readout_us, raw_us   median time per clip of each way
//   ratio                readout median over raw median (target at most 1.5)
//   bytesPerKeptClip     heap growth (mallinfo2, the library's share included) per clip still
//                        registered after its release
//
// Needs the stand-in library of a build with -DWF_BUILD_TESTS=ON.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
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
#include "braw/SettingsInitData.h"
#include "core/qvLogging.h"
#include "platform/dynamicLibrary.h"
#include "platform/scratch_testkit.h"

namespace {

constexpr int kClips = 1000;

using Clock = std::chrono::steady_clock;
using DecodeFrameRawFn = long long (*)(const char*, std::uint64_t, std::uint32_t, std::uint32_t, int, void*,
                                       std::uint64_t);

double micros(Clock::duration spent) { return std::chrono::duration<double, std::micro>(spent).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ReadOutBesideRawFirstFrame(benchmark::State& state) {
    const std::string standIn = WF_BRAW_STANDIN_DIR;
    if (standIn.empty()) {
        state.SkipWithError("no stand-in library: configure with -DWF_BUILD_TESTS=ON");
        return;
    }
    resetLoggingForTests();  // threshold DESACTIVATED: logging off
    const ScratchFolder scratch("wf_braw_readout_bench_");
    const std::string folder = scratch.root() + "/";
    std::filesystem::copy_file(standIn + "/" + kBlackmagicRawLibraryFileName, folder + kBlackmagicRawLibraryFileName);
    std::ofstream(folder + "braw-standin.conf") << "free_released = 1\n";
    std::vector<std::string> clips;
    for (int i = 0; i < kClips; ++i) {
        clips.push_back(folder + "A" + std::to_string(i) + ".braw");
        std::ofstream(clips.back()) << "BRAW-STANDIN 1\nframe_count = 24\n";
    }
    setBrawLibraryFoldersForTests(BrawLibraryFolders{"", folder, ""});

    std::vector<double> readout;
    std::vector<double> raw;
    double bytesPerKeptClip = 0;
    for (auto _ : state) {
        std::string error;
        platform::LibraryHandle library = platform::openLibrary(folder + kBlackmagicRawLibraryFileName, error);
        auto rawRead =
            reinterpret_cast<DecodeFrameRawFn>(platform::librarySymbol(library, "BrawStandIn_DecodeFrameRaw"));
        auto* instance = new Instance();
        instance->searchAndInitBM();
        auto manager = std::make_unique<qvBRAW_Manager>();
        if (!rawRead || manager->init(instance) != 0) {
            state.SkipWithError("stand-in not loaded");
            manager->Release();
            platform::closeLibrary(library);
            return;
        }
        bool failed = false;
        const std::size_t heapBefore = mallinfo2().uordblks;
        for (int i = 0; i < kClips; ++i) {
            const auto rawWay = [&] {
                const auto start = Clock::now();
                failed |= rawRead(clips[i].c_str(), 0, brawFourCC("rgba"), brawFourCC("full"), 1, nullptr, 0) < 0;
                raw.push_back(micros(Clock::now() - start));
            };
            const auto readoutWay = [&] {
                const auto start = Clock::now();
                std::uint64_t id = 0;
                failed |= manager->AddClipIfNew(clips[i], id) != 0;
                std::shared_ptr<tqSettingsInitData> data;
                failed |= manager->getAllDataFromClip(id, data).error;
                std::shared_ptr<qvBRAW_Clip> clip;
                manager->GetClip(clip, id);
                releaseClip(std::move(clip));  // given back as the metadata job does
                readout.push_back(micros(Clock::now() - start));
            };
            if (i % 2) {
                readoutWay();
                rawWay();
            } else {
                rawWay();
                readoutWay();
            }
        }
        bytesPerKeptClip =
            (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore)) / static_cast<double>(kClips);
        manager->FlushQueue();
        manager->Release();
        manager.reset();
        platform::closeLibrary(library);
        resetBlackmagicRawLoaderForTests();
        if (failed) {
            state.SkipWithError("a read-out failed");
            break;
        }
    }
    state.counters["readout_us"] = median(readout);
    state.counters["raw_us"] = median(raw);
    state.counters["ratio"] = median(readout) / median(raw);
    state.counters["bytesPerKeptClip"] = bytesPerKeptClip;
}
BENCHMARK(BM_ReadOutBesideRawFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
