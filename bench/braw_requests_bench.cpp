// Frame requests of the Blackmagic RAW manager against the stand-in library (logging off),
// beside the stand-in's own stages of the same frames run directly, in the same run:
//   BM_Raw4K / BM_Manager4K                 one 4096x2160 'bgra' frame per iteration: the raw
//                                           call on the calling thread, or one re-armed request
//                                           written straight into its final image (target:
//                                           Manager at most 1.05 x Raw)
//   BM_RawParallel4K / BM_ManagerParallel4K T = min(8, cores) frames per iteration on T threads,
//                                           or T requests in flight on T stand-in workers and one
//                                           FlushJobs (target: at most 1.10 x), real time
//   BM_Ratio4K, BM_RatioParallel4K          the two ways interleaved, median ratio of 7 pairs
//   BM_RequestChurn                         11,000 fresh small requests; rss_growth_kb over the
//                                           last 10,000 (target at most 1024), live_resources and
//                                           live_jobs after them (target 0)
//
// Needs the stand-in library of a build with -DWF_BUILD_TESTS=ON.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/Clip.h"
#include "braw/Instance.h"
#include "braw/Manager.h"
#include "brawImageRequest.h"
#include "core/qvLogging.h"
#include "platform/dynamicLibrary.h"
#include "platform/scratch_testkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using DecodeFrameRawFn = long long (*)(const char*, std::uint64_t, std::uint32_t, std::uint32_t, int, void*,
                                       std::uint64_t);
using StatsFn = int (*)(char*, int);

constexpr std::uint32_t kWidth = 4096;
constexpr std::uint32_t kHeight = 2160;
constexpr std::uint64_t kFrames = 1000;

unsigned threadCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(8u, cores ? cores : 1u));
}

// The stand-in in a folder of its own, a 4K clip and a small one, and a ready manager.
struct Fixture {
    ScratchFolder scratch{"wf_braw_requests_bench_"};
    std::string folder = scratch.root() + "/";
    std::string bigClip;
    std::string smallClip;
    platform::LibraryHandle library = nullptr;
    DecodeFrameRawFn raw = nullptr;
    StatsFn stats = nullptr;
    std::unique_ptr<qvBRAW_Manager> manager;
    std::uint64_t bigId = 0;
    std::uint64_t smallId = 0;
    bool ready = false;

    Fixture() {
        const std::string standIn = WF_BRAW_STANDIN_DIR;
        if (standIn.empty()) return;
        resetLoggingForTests();  // threshold DESACTIVATED: logging off
        std::filesystem::copy_file(standIn + "/" + kBlackmagicRawLibraryFileName,
                                   folder + kBlackmagicRawLibraryFileName);
        // Per-frame objects of the stand-in are freed at once: its after-release checks would
        // otherwise keep every one of them.
        std::ofstream(folder + "braw-standin.conf") << "workers = " << threadCount() << "\nfree_released = 1\n";
        bigClip = folder + "A001_4K.braw";
        std::ofstream(bigClip) << "BRAW-STANDIN 1\nwidth = " << kWidth << "\nheight = " << kHeight
                               << "\nframe_count = " << kFrames << "\n";
        smallClip = folder + "A002_small.braw";
        std::ofstream(smallClip) << "BRAW-STANDIN 1\nwidth = 64\nheight = 32\nframe_count = " << kFrames << "\n";
        setBrawLibraryFoldersForTests(BrawLibraryFolders{"", folder, ""});
        std::string error;
        library = platform::openLibrary(folder + kBlackmagicRawLibraryFileName, error);
        raw = reinterpret_cast<DecodeFrameRawFn>(platform::librarySymbol(library, "BrawStandIn_DecodeFrameRaw"));
        stats = reinterpret_cast<StatsFn>(platform::librarySymbol(library, "BrawStandIn_Stats"));
        auto* instance = new Instance();
        instance->searchAndInitBM();
        manager = std::make_unique<qvBRAW_Manager>();
        if (!raw || !stats || manager->init(instance) != 0) return;
        ready = manager->AddClipIfNew(bigClip, bigId) == 0 && manager->AddClipIfNew(smallClip, smallId) == 0;
    }
    ~Fixture() {
        if (manager) {
            manager->FlushQueue();
            manager->Release();
        }
        platform::closeLibrary(library);
    }
    std::shared_ptr<ImageRequest> newRequest() const {
        auto request = std::make_shared<ImageRequest>();
        request->m_bufferManager =
            new tqBufferManager(manager->m_resourceManager, manager->m_manualDecoderCPU, manager->m_manualDecoderGPU);
        return request;
    }
    long statValue(const char* key) const {
        char text[256] = {};
        stats(text, sizeof text);
        const std::string all = text;
        const auto at = all.find(std::string("\"") + key + "\": ");
        return at == std::string::npos ? -1 : std::strtol(all.c_str() + at + std::strlen(key) + 4, nullptr, 10);
    }
};

// The bench's state lives until main tears it down in order: requests, then the manager, then
// the library; static destruction would run after the library's own statics are gone.
Fixture*& fixtureSlot() {
    static Fixture* shared = nullptr;
    return shared;
}

Fixture& fixture() {
    if (!fixtureSlot()) fixtureSlot() = new Fixture();
    return *fixtureSlot();
}

bool usable(benchmark::State& state) {
    if (fixture().ready) return true;
    state.SkipWithError("no stand-in library: configure with -DWF_BUILD_TESTS=ON");
    return false;
}

double seconds(Clock::duration spent) { return std::chrono::duration<double>(spent).count(); }

// ---- One frame at a time ----

struct Single {
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight * 4);
    std::shared_ptr<ImageRequest> request;
    std::uint64_t frame = 0;

    double rawFrame(Fixture& f) {
        const auto start = Clock::now();
        f.raw(f.bigClip.c_str(), frame++ % kFrames, brawFourCC("bgra"), brawFourCC("full"), 3, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        return seconds(Clock::now() - start);
    }
    double managerFrame(Fixture& f) {
        if (!request) request = f.newRequest();
        const auto start = Clock::now();
        request->arm(f.bigId, frame++ % kFrames, kFrames, kWidth, kHeight, PF_BGRA_8_LOW);
        f.manager->ProcessFrameSync(request);
        benchmark::DoNotOptimize(request->m_finalImage.data());
        return seconds(Clock::now() - start);
    }
};

std::unique_ptr<Single>& singleSlot() {
    static auto* shared = new std::unique_ptr<Single>(new Single());
    return *shared;
}

Single& single() { return *singleSlot(); }

void BM_Raw4K(benchmark::State& state) {
    if (!usable(state)) return;
    single().rawFrame(fixture());  // first touch of the buffers, not timed
    for (auto _ : state)
        single().rawFrame(fixture());
}
BENCHMARK(BM_Raw4K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Manager4K(benchmark::State& state) {
    if (!usable(state)) return;
    single().managerFrame(fixture());
    for (auto _ : state)
        single().managerFrame(fixture());
    if (single().request && single().request->m_errorKind != 0) state.SkipWithError("request failed");
}
BENCHMARK(BM_Manager4K)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- T frames at a time ----

// T threads that live as long as the bench, so that the stand-in's per-thread scratch buffers
// are reused as they are by its own workers.
class RawPool {
public:
    explicit RawPool(Fixture& f) : m_fixture(f), m_outs(threadCount()) {
        for (auto& out : m_outs)
            out.resize(std::size_t(kWidth) * kHeight * 4);
        for (unsigned i = 0; i < threadCount(); ++i)
            m_threads.emplace_back([this, i] { work(i); });
    }
    ~RawPool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    // One frame per thread, from firstFrame on; returns when all are done.
    void run(std::uint64_t firstFrame) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_firstFrame = firstFrame;
        m_pending = m_threads.size();
        ++m_round;
        m_wake.notify_all();
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
    void work(unsigned index) {
        std::uint64_t seen = 0;
        for (;;) {
            std::uint64_t frame = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || m_round != seen; });
                if (m_stopping) return;
                seen = m_round;
                frame = (m_firstFrame + index) % kFrames;
            }
            m_fixture.raw(m_fixture.bigClip.c_str(), frame, brawFourCC("bgra"), brawFourCC("full"), 3,
                          m_outs[index].data(), m_outs[index].size());
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                --m_pending;
            }
            m_done.notify_one();
        }
    }

    Fixture& m_fixture;
    std::vector<std::vector<std::uint8_t>> m_outs;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::uint64_t m_round = 0;
    std::uint64_t m_firstFrame = 0;
    std::size_t m_pending = 0;
    bool m_stopping = false;
};

struct Parallel {
    std::unique_ptr<RawPool> pool;
    std::vector<std::shared_ptr<ImageRequest>> requests;
    std::uint64_t frame = 0;

    double rawFrames(Fixture& f) {
        if (!pool) pool = std::make_unique<RawPool>(f);
        const auto start = Clock::now();
        pool->run(frame);
        frame += threadCount();
        return seconds(Clock::now() - start);
    }
    double managerFrames(Fixture& f) {
        const unsigned n = threadCount();
        while (requests.size() < n)
            requests.push_back(f.newRequest());
        const auto start = Clock::now();
        for (unsigned i = 0; i < n; ++i) {
            requests[i]->arm(f.bigId, (frame + i) % kFrames, kFrames, kWidth, kHeight, PF_BGRA_8_LOW);
            f.manager->AddProcessFrameAsync(requests[i], false);
        }
        f.manager->m_codec->FlushJobs();
        for (unsigned i = 0; i < n; ++i) {
            std::shared_ptr<qvBRAW_Request> out;
            bool stillProcessing = false;
            f.manager->FindInQueue(requests[i], out, stillProcessing);
        }
        frame += n;
        return seconds(Clock::now() - start);
    }
};

std::unique_ptr<Parallel>& parallelSlot() {
    static auto* shared = new std::unique_ptr<Parallel>(new Parallel());
    return *shared;
}

Parallel& parallel() { return *parallelSlot(); }

void BM_RawParallel4K(benchmark::State& state) {
    if (!usable(state)) return;
    parallel().rawFrames(fixture());
    for (auto _ : state)
        parallel().rawFrames(fixture());
    state.counters["threads"] = threadCount();
}
BENCHMARK(BM_RawParallel4K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManagerParallel4K(benchmark::State& state) {
    if (!usable(state)) return;
    parallel().managerFrames(fixture());
    for (auto _ : state)
        parallel().managerFrames(fixture());
    state.counters["threads"] = threadCount();
}
BENCHMARK(BM_ManagerParallel4K)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Interleaved ratios ----

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Raw, typename Managed>
void interleavedRatio(benchmark::State& state, Raw rawWay, Managed managerWay) {
    if (!usable(state)) return;
    std::vector<double> ratios;
    double rawTotal = 0, managerTotal = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < 7; ++pair) {
            // Each way goes first in turn.
            const double a = pair % 2 ? managerWay() : rawWay();
            const double b = pair % 2 ? rawWay() : managerWay();
            const double rawTime = pair % 2 ? b : a;
            const double managerTime = pair % 2 ? a : b;
            rawTotal += rawTime;
            managerTotal += managerTime;
            ratios.push_back(managerTime / rawTime);
        }
    }
    state.counters["ratio_median"] = median(ratios);
    state.counters["raw_ms"] = 1000 * rawTotal / static_cast<double>(ratios.size());
    state.counters["manager_ms"] = 1000 * managerTotal / static_cast<double>(ratios.size());
}

void BM_Ratio4K(benchmark::State& state) {
    interleavedRatio(
        state, [] { return single().rawFrame(fixture()); }, [] { return single().managerFrame(fixture()); });
}
BENCHMARK(BM_Ratio4K)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RatioParallel4K(benchmark::State& state) {
    interleavedRatio(
        state, [] { return parallel().rawFrames(fixture()); }, [] { return parallel().managerFrames(fixture()); });
}
BENCHMARK(BM_RatioParallel4K)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- Churn ----

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void BM_RequestChurn(benchmark::State& state) {
    if (!usable(state)) return;
    Fixture& f = fixture();
    long afterWarmUp = 0;
    const long resourcesBefore = f.statValue("liveResources");
    const long jobsBefore = f.statValue("liveJobs");
    for (auto _ : state) {
        for (int i = 0; i < 11000; ++i) {
            if (i == 1000) afterWarmUp = residentKilobytes();
            auto request = f.newRequest();
            request->arm(f.smallId, static_cast<std::uint64_t>(i) % kFrames, kFrames, 64, 32, PF_ARGB_8_UP);
            f.manager->ProcessFrameSync(request);
            if (request->m_errorKind != 0) {
                state.SkipWithError("request failed");
                return;
            }
        }
    }
    state.counters["rss_growth_kb"] = static_cast<double>(residentKilobytes() - afterWarmUp);
    // The other benches' requests stay alive: only what the churn left counts.
    state.counters["live_resources"] = static_cast<double>(f.statValue("liveResources") - resourcesBefore);
    state.counters["live_jobs"] = static_cast<double>(f.statValue("liveJobs") - jobsBefore);
}
BENCHMARK(BM_RequestChurn)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    singleSlot().reset();
    parallelSlot().reset();
    delete fixtureSlot();
    fixtureSlot() = nullptr;
    benchmark::Shutdown();
    return 0;
}
