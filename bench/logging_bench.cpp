// Cost of a log call at a disabled level (the common case: TRACE in release runs), next to the
// cost of formatting one line, which every enabled call pays.

#include <benchmark/benchmark.h>

#include <string>

#include "core/qvLogging.h"

namespace {

void BM_DisabledTraceCall(benchmark::State& state) {
    resetLoggingForTests();  // threshold DESACTIVATED, as before the options are read
    int i = 0;
    for (auto _ : state) {
        // The message would cost an allocation and a conversion if it were ever built.
        QV_LOG(qvLogLevels::TRACE, "iteration " + std::to_string(i));
        benchmark::DoNotOptimize(++i);
    }
}
BENCHMARK(BM_DisabledTraceCall);

void BM_FormatEnabledLine(benchmark::State& state) {
    const std::string message = "Mutex m_bmClipMutex  locked";
    for (auto _ : state) {
        std::string line =
            formatLogLine(123456, qvLogLevels::TRACE, 8124, 3, "/src/braw/brawDecodingManager.cpp", "lock", message);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_FormatEnabledLine);

}  // namespace
