// libFuzzer target: arbitrary bytes as extracted project XML through the two-pass rewrite, with
// a fixed set of actions of every type and every global action, so that reading, resolution,
// the preparations and the second-pass handlers all meet hostile input. Malformed values end the
// reading with the standard exceptions; anything else (a crash, a sanitizer report) is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <streambuf>

#include "rewrite/prprojXML_ReplaceAndFixActions.h"
#include "rewrite/prprojXML_ReplaceMediaAndFix.h"

namespace {

// Every file lives in the working folder (the run script starts the fuzzer in a folder of its own).
constexpr const char* kScratchXml = "rewrite_fuzz_input.xml";
constexpr const char* kCorrectedXml = "rewrite_fuzz_corrected.xml";
constexpr const char* kActionsJson = "rewrite_fuzz_actions.json";
constexpr const char* kResultsJson = "rewrite_fuzz_results.json";

// Identifiers that the hand-written project fixtures use, so that actions resolve.
constexpr const char* kActions = R"({"fixes": [
    {"action": "replaceMediaPath", "input_file": "C:/media/a.mov", "projectItemID": "1",
     "output_file": "D:/b.mov", "isFileProjectItem": false},
    {"action": "replaceMediaPath", "input_file": "C:/media/a.mov", "projectItemID": "noProjectItem",
     "output_file": "D:/b.mov", "isFileProjectItem": false},
    {"action": "replaceMediaPath", "input_file": "a", "projectItemID": "2", "output_file": "b", "isFileProjectItem": true},
    {"action": "fixMarkers_projectItem", "input_file": "a", "itemID": "1", "ticksShift": 100},
    {"action": "fixKeyFrames_projectItem", "itemID": "1", "ticksShift": 5, "compoundKeyframes": ["x:1"]},
    {"action": "fixKeyFrames_trackItem", "itemID": "3", "ticksShift": -5},
    {"action": "fixSubclip", "input_file": "a", "projectItemID": "1"},
    {"action": "fixSubclip", "input_file": "a", "projectItemID": "1"},
    {"action": "fixHardSubclip", "input_file": "a", "projectItemID": "1", "subclipInPointTicks": 0,
     "subclipOutPointTicks": 10},
    {"action": "fixHoldFrame_trackItem", "input_file": "a", "itemID": "3", "newHoldFrame": 7},
    {"action": "unMergeClips", "itemID": "1"},
    {"action": "setTrackItemInfos", "itemID": "3", "setInOutPoints": true, "trackItemInPoint": 1,
     "trackItemOutPoint": 2, "originalInPoint": 0, "setAdjustmentLayer": true, "audioGain": "2"},
    {"action": "setSeqTrackOrder", "sequenceID": "1", "videoTrack_fromOldIndexToNew": [1, 0]},
    {"action": "removeSequenceTrack", "sequenceID": "1", "audioTrackIndices": [0]},
    {"action": "restoreAudioChannelGroups_projectItem", "itemID": "1",
     "groups": [{"type": 1, "channels": [0, 0, 0, 1]}], "sourceClipChannelCounts": [2]},
    {"action": "fixProductionRef"}, {"action": "unMergeClipsAll"}, {"action": "removeMediaHistory"}
]})";

// Swallows the progress lines.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NullBuffer nothing;
    static const bool prepared = [] {
        std::cout.rdbuf(&nothing);
        std::ofstream(kActionsJson, std::ios::binary | std::ios::trunc) << kActions;
        return true;
    }();
    (void)prepared;
    {
        std::ofstream scratch(kScratchXml, std::ios::binary | std::ios::trunc);
        scratch.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!scratch) return 0;
    }
    ReplaceAndFixActions actions;
    if (readJSONReplaceAndFixActions(kActionsJson, actions).error) __builtin_trap();
    // Results written anew, not over the last input's: replacing a file starts the thread that
    // closes the old one, which is not what this target tries.
    std::remove(kResultsJson);
    try {
        if (!replaceMediaAndFixPrProjXML(kScratchXml, kCorrectedXml, actions).error)
            (void)writeJSONReplaceAndFixActions(kResultsJson, actions);
    } catch (const std::runtime_error&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
