// libFuzzer target: arbitrary bytes as project XML through the reader with every analysis
// processor registered (the audio-channel family included). Malformed values end the reading
// with the standard exceptions; anything else (a crash, a sanitizer report) is a finding.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_Registration.h"
#include "prproj/prprojXML_TagProcessed.h"
#include "platform/inputFile.h"

namespace {

// The reader takes a file stream, so each input goes through one scratch file in the working
// folder (the run script starts the fuzzer in a folder of its own). Its name carries the process
// id, so that several fuzzing jobs can share that folder.
const std::string& scratchFile() {
    static const std::string name = "prproj_fuzz_input." + std::to_string(::getpid()) + ".xml";
    return name;
}

// The share of inputs read through the scanning thread, and the size that sends them there.
constexpr size_t kThreadedEvery = 256;
constexpr long long kSizeUnknown = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream scratch(scratchFile(), std::ios::binary | std::ios::trunc);
        scratch.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!scratch) return 0;
    }
    platform::InputFile input;
    (void)input.open(scratchFile());
    auto model = std::make_shared<ProjectInfosXML>();
    model->fillPrProIDs = (size % 2) == 0;
    std::vector<TagProcessed> processors;
    addAllAnalysisTagProcessed(model, processors, true);
    std::ofstream noOutput;
    try {
        // Only crashes count here: a reported failure is a fine outcome. An input this small is
        // split into lines on this thread; one in kThreadedEvery goes through the scanning thread,
        // which a large project takes, so that its hand-over to this thread stays fuzzed.
        if (size % kThreadedEvery == 0) {
            platform::InputFileBuffer buffer(input);
            (void)readPrProjXML(
                buffer, nullptr, processors, [](long long) { return 0LL; }, kSizeUnknown);
        } else {
            (void)processPrProjXMLFile(input, static_cast<float>(size == 0 ? 1 : size), noOutput, processors,
                                       [](float) {});
        }
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    // Walk every reference of the model once, as the analysis would.
    for (const auto& entry : model->clipsInfos)
        isRefValid(std::static_pointer_cast<ClipXMLInfos>(entry.second)->MediaSource_ObjectRef, false);
    return 0;
}
