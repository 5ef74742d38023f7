// Inflating a large project and reading it line by line, next to `gzip -dc` of the same file.
// The project (at least 200 MB of XML) is generated at start-up in a temporary folder and removed
// at exit. Rates are in decimal MB of XML per second; x_gzip_dc is the speed next to gzip -dc of
// the same file in the same run (above 1: faster); peak_RSS_MB is the process's peak resident
// memory during a benchmark, reset before it starts; page_faults the page faults per iteration.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "prproj/prprojXML_Converter.h"
#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_Registration.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "prproj/prprojXML_WellFormedness.h"
#include "platform/scratch_testkit.h"
#include "platform/inputFile.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMinimumXmlBytes = size_t(200) * 1000 * 1000;

std::string uid(uint64_t block, int k) {
    char text[40];
    std::snprintf(text, sizeof text, "%08llx-%04x-4000-8000-%012llx", static_cast<unsigned long long>(block), k,
                  static_cast<unsigned long long>(block * 31 + k));
    return text;
}

// The names one block of elements shares: its number, its media file and the IDs of its elements.
struct Block {
    uint64_t n;
    std::string name;
    std::string file;

    std::string ref(int k) const { return std::to_string(n * 20 + k); }
};

// The media with its audio and video streams.
void appendMedia(std::string& xml, const Block& block) {
    xml += "\t<Media ObjectUID=\"" + uid(block.n, 1) +
           "\" ClassID=\"7a5c103e-f3ac-4391-b6b4-7cc3d2f9a7ff\" Version=\"25\">\n";
    xml += "\t\t<AudioStream ObjectRef=\"" + block.ref(2) + "\"/>\n\t\t<VideoStream ObjectRef=\"" + block.ref(3) +
           "\"/>\n";
    xml += "\t\t<ModificationState Encoding=\"base64\" BinaryHash=\"86f465e6-f143-31f8-f51d-8b3f00000054\">";
    for (int i = 0; i < 6; ++i)
        xml += "MQAxAGEAYQBmAGUANQAyAC0AYwAwAGEAZAAtAGMAZAA3AGUALQBkAGMAMgBiAC0AZgAx";
    xml += "\n\t\t</ModificationState>\n";
    xml += "\t\t<RelativePath>../../Shoot/" + block.name + "</RelativePath>\n\t\t<FilePath>" + block.file +
           "</FilePath>\n";
    xml += "\t\t<ImplementationID>1fa18bfa-255c-44b1-ad73-56bcd99fceaf</ImplementationID>\n";
    xml += "\t\t<Title>" + block.name + "</Title>\n\t\t<FileKey>" + uid(block.n, 13) + "</FileKey>\n";
    xml += "\t\t<ActualMediaFilePath>" + block.file + "</ActualMediaFilePath>\n";
    xml += "\t\t<Start>10977336655084800</Start>\n\t\t<ConformedAudioRate>7938000</ConformedAudioRate>\n\t</Media>\n";

    xml += "\t<AudioStream ObjectID=\"" + block.ref(2) +
           "\" ClassID=\"1e5d4f5c-6f1b-4d3c-9d3c-5f0a6b4e8e21\" Version=\"5\">\n";
    xml += "\t\t<FrameRate>5292000</FrameRate>\n\t\t<Duration>1524096000000</Duration>\n";
    xml += "\t\t<ConformedAudioPath>/Users/editor/Media Cache/" + block.name + ".cfa</ConformedAudioPath>\n";
    xml += "\t\t<PeakFilePath>/Users/editor/Media Cache/" + block.name + ".pek</PeakFilePath>\n\t</AudioStream>\n";
    xml += "\t<VideoStream ObjectID=\"" + block.ref(3) +
           "\" ClassID=\"c2f1e7a4-04a9-4c16-b8ce-8b3cb1a4e2d9\" Version=\"9\">\n";
    xml += "\t\t<FrameRate>10594584000</FrameRate>\n\t\t<Duration>1524096000000</Duration>\n";
    xml += "\t\t<FrameRect>0,0,1920,1080</FrameRect>\n\t\t<IsStill>false</IsStill>\n\t</VideoStream>\n";
}

// The source, clip, master clip, project item and subclip that show the media.
void appendClips(std::string& xml, const Block& block) {
    xml += "\t<VideoMediaSource ObjectID=\"" + block.ref(4) +
           "\" ClassID=\"e64ddf74-8fac-4682-8aa8-0e0ca2248949\" Version=\"2\">\n";
    xml += "\t\t<MediaSource Version=\"4\">\n\t\t\t<Content Version=\"10\">\n\t\t\t</Content>\n";
    xml += "\t\t\t<Media ObjectURef=\"" + uid(block.n, 1) + "\"/>\n\t\t</MediaSource>\n";
    xml += "\t\t<OriginalDuration>1524096000000</OriginalDuration>\n\t</VideoMediaSource>\n";

    xml += "\t<VideoClip ObjectID=\"" + block.ref(5) +
           "\" ClassID=\"9308dbef-2440-4acb-9ab2-953b9a4e82ec\" Version=\"11\">\n";
    xml += "\t\t<Clip Version=\"18\">\n\t\t\t<Node Version=\"1\">\n\t\t\t\t<Properties Version=\"1\">\n";
    xml += "\t\t\t\t</Properties>\n\t\t\t</Node>\n\t\t\t<Source ObjectRef=\"" + block.ref(4) + "\"/>\n";
    xml += "\t\t\t<ClipID>" + uid(block.n, 14) + "</ClipID>\n\t\t\t<InPoint>0</InPoint>\n";
    xml += "\t\t\t<OutPoint>1524096000000</OutPoint>\n\t\t</Clip>\n\t</VideoClip>\n";

    xml += "\t<MasterClip ObjectUID=\"" + uid(block.n, 6) +
           "\" ClassID=\"fb11c33a-b0a9-4465-a5d8-7cf8a7b1a5e6\" Version=\"10\">\n";
    xml += "\t\t<Clips Version=\"1\">\n\t\t\t<Clip Index=\"0\" ObjectRef=\"" + block.ref(5) + "\"/>\n\t\t</Clips>\n";
    xml += "\t\t<Name>" + block.name + "</Name>\n\t</MasterClip>\n";

    xml += "\t<ClipProjectItem ObjectUID=\"" + uid(block.n, 7) +
           "\" ClassID=\"cb4e0ed7-aca1-4b4e-9a41-2a8a3e2c1e4d\" Version=\"1\">\n";
    xml += "\t\t<ProjectItem Version=\"1\">\n\t\t\t<Node Version=\"1\">\n\t\t\t\t<Properties Version=\"1\">\n";
    xml += "\t\t\t\t\t<Column.Intrinsic.Name.0>" + block.name + "</Column.Intrinsic.Name.0>\n";
    xml += "\t\t\t\t</Properties>\n\t\t\t</Node>\n\t\t\t<Name>" + block.name + "</Name>\n\t\t</ProjectItem>\n";
    xml += "\t\t<MasterClip ObjectURef=\"" + uid(block.n, 6) + "\"/>\n\t</ClipProjectItem>\n";

    xml += "\t<SubClip ObjectID=\"" + block.ref(12) +
           "\" ClassID=\"e0c58dc9-dbdd-4166-aef7-5db7e3f22e84\" Version=\"5\">\n";
    xml += "\t\t<Clip ObjectRef=\"" + block.ref(5) + "\"/>\n\t\t<MasterClip ObjectURef=\"" + uid(block.n, 6) + "\"/>\n";
    xml += "\t\t<Name>" + block.name + "</Name>\n\t</SubClip>\n";
}

// A motion effect: the chain, its component and the component's position parameter.
void appendEffectChain(std::string& xml, const Block& block) {
    xml += "\t<VideoComponentChain ObjectID=\"" + block.ref(8) +
           "\" ClassID=\"0970e08a-f58f-4108-b29a-1a717b8e12c2\" Version=\"3\">\n";
    xml += "\t\t<ComponentChain Version=\"3\">\n\t\t\t<Components Version=\"1\">\n";
    xml += "\t\t\t\t<Component Index=\"0\" ObjectRef=\"" + block.ref(9) + "\"/>\n\t\t\t</Components>\n";
    xml += "\t\t</ComponentChain>\n\t</VideoComponentChain>\n";
    xml += "\t<VideoFilterComponent ObjectID=\"" + block.ref(9) +
           "\" ClassID=\"d10da199-beea-4dd2-b941-ed3a78766a50\" Version=\"9\">\n";
    xml += "\t\t<Component Version=\"7\">\n\t\t\t<Params Version=\"1\">\n";
    xml += "\t\t\t\t<Param Index=\"0\" ObjectRef=\"" + block.ref(10) + "\"/>\n\t\t\t</Params>\n";
    xml += "\t\t\t<DisplayName>Motion</DisplayName>\n\t\t\t<MatchName>AE.ADBE Motion</MatchName>\n";
    xml += "\t\t</Component>\n\t</VideoFilterComponent>\n";
    xml += "\t<VideoComponentParam ObjectID=\"" + block.ref(10) +
           "\" ClassID=\"fe47129e-6c94-4fc0-95d5-c6a7c3a5f2c1\" Version=\"10\">\n";
    xml += "\t\t<Name>Position</Name>\n\t\t<ParameterID>1</ParameterID>\n";
    xml += "\t\t<StartKeyframe>-91445760000000000,0.5:0.5,0,0,0,0,0,0</StartKeyframe>\n";
    xml += "\t\t<Keyframes>0,0.5:0.5,0,0,0,0,0,0;1524096000000,0.6:0.5,0,0,0,0,0,0;</Keyframes>\n";
    xml += "\t</VideoComponentParam>\n";
}

// A track item that plays the subclip through the effect chain.
void appendTrackItem(std::string& xml, const Block& block) {
    xml += "\t<VideoClipTrackItem ObjectID=\"" + block.ref(11) +
           "\" ClassID=\"368b0406-29e3-4923-9fcd-094fbf9a1089\" Version=\"5\">\n";
    xml += "\t\t<ClipTrackItem Version=\"6\">\n\t\t\t<ComponentOwner Version=\"1\">\n";
    xml += "\t\t\t\t<Components ObjectRef=\"" + block.ref(8) + "\"/>\n\t\t\t</ComponentOwner>\n";
    xml += "\t\t\t<TrackItem Version=\"3\">\n\t\t\t\t<Start>0</Start>\n\t\t\t\t<End>161037676800</End>\n";
    xml += "\t\t\t</TrackItem>\n\t\t\t<SubClip ObjectRef=\"" + block.ref(12) + "\"/>\n\t\t</ClipTrackItem>\n";
    xml += "\t\t<FrameRect>0,0,1920,1080</FrameRect>\n\t\t<PixelAspectRatio>1,1</PixelAspectRatio>\n";
    xml += "\t</VideoClipTrackItem>\n";
}

// The project view's settings, an element no processor watches.
void appendViewState(std::string& xml, const Block& block) {
    xml += "\t<ProjectViewState ObjectID=\"" + block.ref(15) +
           "\" ClassID=\"18fb911d-4f21-4b7b-b196-b250dad79838\" Version=\"2\">\n";
    const char* settings[] = {"PreviewView.Visible>false", "ContentView.LastViewed>1", "IconView.Thumbnail.Size>200",
                              "ListView.Thumbnail.Size>0", "Sort.Enabled>true",        "Sort.Type>0",
                              "Sort.Direction>0",          "Sort.ColumnIndex>1",       "IconSort.Type>0"};
    for (const char* setting : settings) {
        const std::string tag(setting, std::string(setting).find('>'));
        xml += "\t\t<" + std::string(setting) + "</" + tag + ">\n";
    }
    xml += "\t\t<Columns Version=\"1\">\n";
    for (int i = 0; i < 8; ++i) {
        xml += "\t\t\t<Column Index=\"" + std::to_string(i) + "\" Version=\"1\">\n";
        xml += "\t\t\t\t<Width>" + std::to_string(100 + i) + "</Width>\n\t\t\t</Column>\n";
    }
    xml += "\t\t</Columns>\n\t</ProjectViewState>\n";
}

// One media with its streams, source, clip, master clip, project item, a subclip, an effect chain
// and a track item, plus an element no processor watches: about the mix of a real project.
void appendBlock(std::string& xml, uint64_t n) {
    const std::string name = "clip_" + std::to_string(n) + ".mov";
    const Block block{n, name, "/Volumes/Media/Shoot " + std::to_string(n % 97) + "/" + name};
    appendMedia(xml, block);
    appendClips(xml, block);
    appendEffectChain(xml, block);
    appendTrackItem(xml, block);
    appendViewState(xml, block);
}

// The generated project, made once and removed at exit.
class BenchProject {
public:
    BenchProject() {
        {
            std::ofstream out(sourceXml(), std::ios::binary);
            out << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";
            std::string chunk;
            for (uint64_t n = 0; xmlBytes_ < kMinimumXmlBytes; ++n) {
                chunk.clear();
                appendBlock(chunk, n);
                out << chunk;
                xmlBytes_ += chunk.size();
            }
            out << "</PremiereData>\n";
            if (!out.flush()) throw std::runtime_error("cannot write the benchmark project");
        }
        xmlBytes_ = fs::file_size(sourceXml());
        QvResult deflated = convertXMLToPrproj(qvUtf8String(sourceXml()), qvUtf8String(project()));
        if (deflated.error) throw std::runtime_error(std::string(deflated.messageText()));
    }
    std::string sourceXml() const { return (folder_ / "generated.xml").string(); }
    std::string project() const { return (folder_ / "generated.prproj").string(); }
    std::string path(const char* name) const { return (folder_ / name).string(); }
    size_t xmlBytes() const { return xmlBytes_; }

private:
    ScratchFolder scratch_{"wf_prproj_read_bench_"};
    fs::path folder_ = scratch_.root();
    size_t xmlBytes_ = 0;
};

BenchProject& benchProject() {
    static BenchProject project;
    return project;
}

void reportRate(benchmark::State& state) {
    const double bytes = static_cast<double>(benchProject().xmlBytes());
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["XML_MB"] = bytes / 1e6;
}

// Seconds per run of `gzip -dc` on the same project, measured first in the same run.
double gzipDcSeconds = 0;

// The speed of a run next to gzip -dc of the same file: above 1 is faster.
void reportRatioToGzipDc(benchmark::State& state, double secondsPerIteration) {
    if (gzipDcSeconds > 0 && secondsPerIteration > 0) state.counters["x_gzip_dc"] = gzipDcSeconds / secondsPerIteration;
}

// Resident memory from the kernel's own accounting (in MB); the peak is reset before a
// measurement so that it covers only what follows.
double statusMegabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    }
    return 0;
}

void resetPeakMemory() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
}

// Page faults the process has taken so far that needed no disk read (field 10 of
// /proc/self/stat). On fresh memory they are much of the cost of building a large model.
double minorPageFaults() {
    std::ifstream stat("/proc/self/stat");
    std::string text;
    std::getline(stat, text);
    // The command name in parentheses may hold blanks: count fields after its closing one.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 10) return std::strtod(field.c_str(), nullptr);
    }
    return 0;
}

// Peak resident memory during the benchmark, what was resident before it started, and the page
// faults per iteration.
class PeakMemory {
public:
    PeakMemory() : before_(statusMegabytes("VmRSS:")), faultsBefore_(minorPageFaults()) { resetPeakMemory(); }
    void report(benchmark::State& state) const {
        state.counters["peak_RSS_MB"] = statusMegabytes("VmHWM:");
        state.counters["RSS_before_MB"] = before_;
        if (state.iterations() > 0)
            state.counters["page_faults"] =
                (minorPageFaults() - faultsBefore_) / static_cast<double>(state.iterations());
    }

private:
    double before_;
    double faultsBefore_;
};

// Wall-clock seconds of the timed part of each iteration.
class IterationClock {
public:
    void start() { begin_ = std::chrono::steady_clock::now(); }
    void stop() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count(); }
    double perIteration(const benchmark::State& state) const {
        return state.iterations() == 0 ? 0 : total_ / static_cast<double>(state.iterations());
    }

private:
    std::chrono::steady_clock::time_point begin_;
    double total_ = 0;
};

// One reading pass with the analysis processors (the audio-channel family included).
QvResult readWithAnalysisProcessors(const std::string& xmlPath, size_t xmlBytes, size_t& processorCount,
                                    std::shared_ptr<ProjectInfosXML>& infos) {
    infos = std::make_shared<ProjectInfosXML>();
    std::vector<TagProcessed> processors;
    addAllAnalysisTagProcessed(infos, processors, true);
    processorCount = processors.size();
    platform::InputFile input;
    (void)input.open(xmlPath);
    std::ofstream noOutput;
    return processPrProjXMLFile(input, static_cast<float>(xmlBytes), noOutput, processors, [](float) {});
}

void BM_InflateProject(benchmark::State& state) {
    BenchProject& project = benchProject();
    for (auto _ : state) {
        QvResult result =
            convertPrprojToXML(qvUtf8String(project.project()), qvUtf8String(project.path("inflated.xml")));
        if (result.error) state.SkipWithError(std::string(result.messageText()).c_str());
    }
    reportRate(state);
}

void BM_GzipDcReference(benchmark::State& state) {
    BenchProject& project = benchProject();
    const std::string command = "gzip -dc '" + project.project() + "' > '" + project.path("gzip.xml") + "'";
    IterationClock clock;
    for (auto _ : state) {
        clock.start();
        if (std::system(command.c_str()) != 0) state.SkipWithError("gzip -dc failed");
        clock.stop();
    }
    gzipDcSeconds = clock.perIteration(state);
    reportRate(state);
}

// What the analysis does with a project file: inflate it to XML, then read that XML with every
// analysis processor. Directly comparable to gzip -dc, which also inflates and writes the XML.
void BM_InflateAndReadProject(benchmark::State& state) {
    BenchProject& project = benchProject();
    size_t processorCount = 0;
    IterationClock clock;
    PeakMemory peak;
    for (auto _ : state) {
        std::shared_ptr<ProjectInfosXML> infos;
        clock.start();
        QvResult result = convertPrprojToXML(qvUtf8String(project.project()), qvUtf8String(project.path("read.xml")));
        if (!result.error)
            result = readWithAnalysisProcessors(project.path("read.xml"), project.xmlBytes(), processorCount, infos);
        clock.stop();
        if (result.error) state.SkipWithError(std::string(result.messageText()).c_str());
        state.PauseTiming();
        infos.reset();
        state.ResumeTiming();
    }
    state.counters["processors"] = static_cast<double>(processorCount);
    reportRate(state);
    reportRatioToGzipDc(state, clock.perIteration(state));
    peak.report(state);
}

void BM_DeflateProject(benchmark::State& state) {
    BenchProject& project = benchProject();
    for (auto _ : state) {
        QvResult result =
            convertXMLToPrproj(qvUtf8String(project.sourceXml()), qvUtf8String(project.path("again.prproj")));
        if (result.error) state.SkipWithError(std::string(result.messageText()).c_str());
    }
    reportRate(state);
}

void BM_GzipReference(benchmark::State& state) {
    BenchProject& project = benchProject();
    const std::string command = "gzip -c '" + project.sourceXml() + "' > '" + project.path("gzip.prproj") + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("gzip -c failed");
    }
    reportRate(state);
}

// state.range(0): 0 no processors, 1 the analysis list with the audio-channel family (56), 2 the
// same list with callbacks that do nothing (the reader's own share of the cost).
// state.range(1): 1 writes every line back to an output file, as the rewrite's second pass does.
void BM_ReadingPass(benchmark::State& state) {
    BenchProject& project = benchProject();
    size_t processorCount = 0;
    IterationClock clock;
    PeakMemory peak;
    for (auto _ : state) {
        state.PauseTiming();
        auto infos = std::make_shared<ProjectInfosXML>();
        std::vector<TagProcessed> processors;
        if (state.range(0) != 0) addAllAnalysisTagProcessed(infos, processors, true);
        if (state.range(0) == 2) {
            for (TagProcessed& processor : processors)
                processor.callback = [](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String&, const qvUtf8String&, bool,
                                        int&, bool&) {};
        }
        processorCount = processors.size();
        platform::InputFile input;
        (void)input.open(project.sourceXml());
        std::ofstream output;
        if (state.range(1) == 1) output.open(project.path("rewritten.xml"), std::ios::binary | std::ios::trunc);
        float lastProgress = 0;
        state.ResumeTiming();

        clock.start();
        QvResult result = processPrProjXMLFile(input, static_cast<float>(project.xmlBytes()), output, processors,
                                               [&lastProgress](float value) { lastProgress = value; });
        output.close();
        clock.stop();
        if (result.error) state.SkipWithError(std::string(result.messageText()).c_str());
        benchmark::DoNotOptimize(lastProgress);

        state.PauseTiming();
        processors.clear();
        infos.reset();  // releasing the records is not part of the reading pass
        state.ResumeTiming();
    }
    state.counters["processors"] = static_cast<double>(processorCount);
    reportRate(state);
    reportRatioToGzipDc(state, clock.perIteration(state));
    peak.report(state);
}

// The markup check alone, on the XML in memory handed over in blocks of 1 MB as the conversion
// does (it runs beside the inflate, on a thread of its own), next to gzip -dc of the same project.
void BM_MarkupCheck(benchmark::State& state) {
    BenchProject& project = benchProject();
    std::string xml;
    {
        std::ifstream in(project.sourceXml(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        xml = bytes.str();
    }
    constexpr size_t kBlock = size_t(1) << 20;
    IterationClock clock;
    for (auto _ : state) {
        clock.start();
        XmlWellFormedness check;
        for (size_t at = 0; at < xml.size(); at += kBlock)
            check.feed(std::string_view(xml).substr(at, kBlock));
        const XmlWellFormedness::Fault fault = check.finish();
        clock.stop();
        if (fault != XmlWellFormedness::Fault::None) state.SkipWithError("the generated XML is not well-formed");
    }
    reportRate(state);
    reportRatioToGzipDc(state, clock.perIteration(state));
}

}  // namespace

BENCHMARK(BM_GzipDcReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InflateProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InflateAndReadProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadingPass)
    ->ArgNames({"analysis", "output"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_MarkupCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GzipReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DeflateProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
