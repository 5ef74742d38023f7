// The text operations the project reader runs on every XML line: indexOf,
// subString, contains and charCount, on one 200-byte line. Each one is
// paired with the plain std::string_view search it adds its code-point walk
// to, and reports the heap allocations it made per call ("allocs").

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "core/qvUtf8String.h"

namespace {
std::atomic<long> allocationCount{0};
}  // namespace

void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replacement new above allocates with malloc, so free is the match;
// GCC cannot see that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// A project line as the reader meets it: tab indentation, attributes, an
// identifier and a name with a few multi-byte code points.
qvUtf8String makeLine() {
    std::string line =
        "\t\t<MasterClip ObjectUID=\"5d3a1c2e-8f41-4b7a-9c0d-2e6f7a8b9c10\" ClassID=\"fb11c33a-b0a4-40b8-83d4-"
        "bf4ee3f3c5b9\" Version=\"12\"><Name>Sc\xC3\xA8ne \xC3\xA9t\xC3\xA9 \xE2\x80\x93 plan 7</Name>";
    line.append(200 - line.size() - 1, ' ');
    line += '>';
    return qvUtf8String(line);
}

const qvUtf8String& line() {
    static const qvUtf8String text = makeLine();
    return text;
}

// Runs `body` and reports its allocations per iteration.
template <typename Body>
void measure(benchmark::State& state, Body body) {
    if (line().size() != 200) state.SkipWithError("the line must be 200 bytes");
    const long before = allocationCount.load();
    for (auto _ : state)
        body();
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocationCount.load() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200);
}

void CharCount(benchmark::State& state) {
    measure(state, [] { benchmark::DoNotOptimize(line().charCount()); });
}
BENCHMARK(CharCount);

void CharCountBaseline_strlen(benchmark::State& state) {
    measure(state, [] { benchmark::DoNotOptimize(std::char_traits<char>::length(line().c_str())); });
}
BENCHMARK(CharCountBaseline_strlen);

void IndexOf_NearEnd(benchmark::State& state) {
    measure(state, [] { benchmark::DoNotOptimize(line().indexOf("</Name>")); });
}
BENCHMARK(IndexOf_NearEnd);

void IndexOfBaseline_find(benchmark::State& state) {
    measure(state, [] { benchmark::DoNotOptimize(std::string_view(line()).find("</Name>")); });
}
BENCHMARK(IndexOfBaseline_find);

void Contains_Missing(benchmark::State& state) {
    measure(state, [] { benchmark::DoNotOptimize(line().contains("<VideoClipTrackItem")); });
}
BENCHMARK(Contains_Missing);

void ContainsBaseline_find(benchmark::State& state) {
    measure(state, [] {
        benchmark::DoNotOptimize(std::string_view(line()).find("<VideoClipTrackItem") != std::string::npos);
    });
}
BENCHMARK(ContainsBaseline_find);

// The reader's value extraction: the text between an opening and a closing
// marker. The value is short enough for the string's inline buffer, so an
// allocation here would be the operation's own.
void SubString_BetweenMarkers(benchmark::State& state) {
    measure(state, [] {
        const qvUtf8String& text = line();
        const int64_t open = text.indexOf("Version=\"") + 9;
        const int64_t close = text.indexOf("\"", static_cast<size_t>(open));
        qvUtf8String value = text.subString(static_cast<size_t>(open), static_cast<size_t>(close - open));
        benchmark::DoNotOptimize(value.data());
    });
}
BENCHMARK(SubString_BetweenMarkers);

void SubStringBaseline_substr(benchmark::State& state) {
    measure(state, [] {
        const std::string_view text(line());
        const size_t open = text.find("Version=\"") + 9;
        const size_t close = text.find('"', open);
        std::string value(text.substr(open, close - open));
        benchmark::DoNotOptimize(value.data());
    });
}
BENCHMARK(SubStringBaseline_substr);

}  // namespace
