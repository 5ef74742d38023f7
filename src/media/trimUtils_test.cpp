/*
 * Tests for the trim job's request reader, the kind taken from an input's extension, the request
 * limit, the progress tracker's lines, the results file's write and take-back rules, and the
 * output folders kept free of a companion's name. Each test uses its own scratch folder, so the
 * files it writes and reads stay apart from other tests. Request files are written to disk and
 * read back through readTrimRequests. TrimResults is driven by placing clips by hand and, where
 * needed, by making commits fail.
 */
#include "media/trimUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/FileOperations.h"
#include "core/JsonDocument.h"
#include "core/WorkingFolder.h"
#include "core/qvLogging_testkit.h"
#include "media/asideFile.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

// The output is always "/out/x". Start and end are pasted in as raw JSON, so a case can pass a
// fraction, a negative, quoted text or a number beyond 64 bits.
std::string request(const std::string& input, const std::string& start = "0", const std::string& end = "10") {
    return R"({"input_file": ")" + input + R"(", "output_file": "/out/x", "start_time_frame": )" + start +
           R"(, "end_time_frame": )" + end + "}";
}

struct ReadResult {
    QvResult result;
    // A fresh list for each read, so a case counts only the requests it read itself.
    TrimActionList actions = std::make_shared<std::vector<std::shared_ptr<TrimAction>>>();
    std::vector<int> kinds;
};

ReadResult readText(const ScratchFolder& scratch, const std::string& text) {
    ReadResult read;
    // Each case overwrites the same requests.json, so no earlier case's text can leak into the
    // next.
    read.result = readTrimRequests(scratch.write("requests.json", text), read.actions, read.kinds);
    return read;
}

// The kind is pushed as soon as input_file reads, but the action only after the whole element
// reads. A later failing key therefore leaves kinds one longer than the actions: "start with a
// fraction" keeps 0 actions but kinds {1}, and the third element's "c.nev" adds 3 although only 2
// actions stay.
TEST(TrimRequests, ReaderErrorsKeepWhatWasReadBefore) {
    const std::string good = request("/m/a.braw");
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        std::size_t kept;
        std::vector<int> kinds;
    };
    const std::vector<Case> cases = {
        {"syntax", "[{", "Error Reading Json : Error JSON Syntax", 0, {}},
        {"object root", "{}", "Error Reading Json : Json should be an Array", 0, {}},
        {"number element", "[" + good + ", 3]", "Error Reading Json : Element in Array is not Object", 1, {1}},
        {"string element", R"(["x"])", "Error Reading Json : Element in Array is not Object", 0, {}},
        {"input not a string",
         R"([{"input_file": 1}])",
         "Error Reading Json : Object at index 0 and key : input_file : Error Syntax",
         0,
         {}},
        {"input missing",
         R"([{"output_file": "/o"}])",
         "Error Reading Json : Object at index 0 and key : input_file : Key not found in Object",
         0,
         {}},
        {"start with a fraction",
         "[" + request("/m/a.braw", "12.0") + "]",
         "Error Reading Json : Object at index 0 and key : start_time_frame : Error Syntax",
         0,
         {1}},
        {"negative start",
         "[" + request("/m/a.braw", "-1") + "]",
         "Error Reading Json : Object at index 0 and key : start_time_frame : Error Syntax",
         0,
         {1}},
        {"end as text",
         "[" + request("/m/a.r3d", "0", "\"9\"") + "]",
         "Error Reading Json : Object at index 0 and key : end_time_frame : Error Syntax",
         0,
         {2}},
        {"end beyond 64 bits",
         "[" + request("/m/a.r3d", "0", "18446744073709551616") + "]",
         "Error Reading Json : Object at index 0 and key : end_time_frame : Error Syntax",
         0,
         {2}},
        {"output missing in the third",
         "[" + good + "," + request("/m/b.R3D") + R"(, {"input_file": "/m/c.nev"}])",
         "Error Reading Json : Object at index 2 and key : output_file : Key not found in Object",
         2,
         {1, 2, 3}},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult read = readText(scratch, c.text);
        EXPECT_TRUE(read.result.error);
        EXPECT_EQ(read.result.messageText(), c.message);
        EXPECT_EQ(read.actions->size(), c.kept);
        EXPECT_EQ(read.kinds, c.kinds);
    }

    ReadResult missing;
    // The document's own read error text follows the reader's prefix.
    missing.result = readTrimRequests(scratch.path("none.json"), missing.actions, missing.kinds);
    EXPECT_EQ(missing.result.messageText(), "Error Reading Json : Not Found");
}

TEST(TrimRequests, ReadsEveryMemberAndKindInFileOrder) {
    ScratchFolder scratch;
    // A ".mov" request is read and kept with kTrimKindUnknown but adds no kind, so four requests
    // give three kinds. The end 2^64-1 is the largest value getUint64 accepts.
    const ReadResult read = readText(
        scratch, "[" + request("/m/clip.braw", "24", "48") + "," + request("/m/mov.mov", "0", "5") + "," +
                     request("/m/A001.R3D", "0", "18446744073709551615") + "," + request("/m/clip.braw") + "]");
    ASSERT_FALSE(read.result.error) << read.result.messageText();
    ASSERT_EQ(read.actions->size(), 4u);
    const TrimAction& first = *(*read.actions)[0];
    EXPECT_EQ(first.type, kTrimKindBRAW);
    EXPECT_EQ(first.inputFile, "/m/clip.braw");
    EXPECT_EQ(first.outputFile, "/out/x");
    EXPECT_EQ(first.startFrame, 24u);
    EXPECT_EQ(first.endFrame, 48u);
    EXPECT_EQ(first.progress, 0.0f);
    EXPECT_EQ((*read.actions)[1]->type, kTrimKindUnknown);
    EXPECT_EQ((*read.actions)[2]->endFrame, UINT64_MAX);
    EXPECT_EQ(read.kinds, (std::vector<int>{1, 2, 1}));

    // An empty array is no error and reads nothing.
    EXPECT_FALSE(readText(scratch, "[]").result.error);
}

TEST(TrimRequests, KindComesFromTheExtensionLowerCased) {
    // Only the last path component's extension counts: "x.braw/clip" has none and "a.braw.mov"
    // ends in mov. A backslash path still ends in ".braw", so it takes that kind.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/m/a.braw", kTrimKindBRAW},        {"/m/a.BRAW", kTrimKindBRAW},     {"/m/a.BrAw", kTrimKindBRAW},
        {"/m/a.r3d", kTrimKindR3D},          {"/m/a.R3D", kTrimKindR3D},       {"/m/a.NEV", kTrimKindNEV},
        {"/m/a.mov", kTrimKindUnknown},      {"/m/noext", kTrimKindUnknown},   {"/m/x.braw/clip", kTrimKindUnknown},
        {"/m/a.braw.mov", kTrimKindUnknown}, {"C:\\m\\a.braw", kTrimKindBRAW},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(trimKindOf(path), kind) << path;
}

TEST(TrimRequests, StopsAfterTheLimitWithoutAMessage) {
    ScratchFolder scratch;
    std::string text = "[";
    // 60000 elements: the loop breaks once the index reaches kMaxTrimRequests, with no error, and
    // the kinds stop with it.
    for (int i = 0; i < 60000; ++i)
        text += (i ? "," : "") + request("/m/a.braw");
    const ReadResult read = readText(scratch, text + "]");
    EXPECT_FALSE(read.result.error);
    EXPECT_EQ(read.actions->size(), kMaxTrimRequests);
    EXPECT_EQ(read.kinds.size(), kMaxTrimRequests);
}

TrimActionList actionsOf(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    // Only the frames matter to the tracker: type, paths and progress keep their defaults.
    auto list = std::make_shared<std::vector<std::shared_ptr<TrimAction>>>();
    for (const auto& [start, end] : ranges) {
        auto action = std::make_shared<TrimAction>();
        action->startFrame = start;
        action->endFrame = end;
        list->push_back(action);
    }
    return list;
}

std::string line(int index, const char* percent) {
    // The exact line a tracker prints for a request index and its percent text.
    return std::string("<<{\"currentFileIndex\": ") + std::to_string(index) + ",\"progress\": " + percent + "}>>\n";
}

// Worked cases, for instance spans 100 and 300 give a total of 400. 50% of the first is 50 done,
// so 12.5. 50% of the second adds 150, so 50. The first at 100% gives 100 + 150 = 250, so 62.5.
// With no frames at all the total is 0 and the line shows 0 although progress reaches 1. An end
// below its start gives span 0, so it adds nothing.
TEST(TrimProgress, LinesShowTheWholeJobsFrames) {
    // A step: a frame (setFrame) or a percentage (setPercent) for one request.
    struct Step {
        std::uint64_t index;
        bool byFrame;
        // A double, so one field holds both a frame number and a percentage such as 37.5.
        double value;
        // Only the tracker writes it; the check shows which value update stored.
        float progress;  // the request's progress afterwards
        std::string line;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"first of 100 and 300 done", {{0, 100}, {0, 300}}, {{0, false, 100, 1.0f, line(0, "25")}}},
        {"a later value replaces the earlier",
         {{0, 100}, {0, 300}},
         {{0, false, 50, 0.5f, line(0, "12.5")},
          {1, false, 50, 0.5f, line(1, "50")},
          {0, false, 100, 1.0f, line(0, "62.5")}}},
        {"frames of 10 to 20", {{10, 20}}, {{0, true, 14, 0.5f, line(0, "50")}, {0, true, 19, 1.0f, line(0, "100")}}},
        {"percentages", {{0, 8}}, {{0, false, 37.5, 0.375f, line(0, "37.5")}}},
        {"a third", {{0, 3}}, {{0, true, 0, 1.0f / 3.0f, line(0, "33.3333")}}},
        {"tiny values in exponent form", {{0, 10000000}}, {{0, true, 0, 1e-7f, line(0, "1e-05")}}},
        {"no frames at all", {{5, 5}}, {{0, false, 100, 1.0f, line(0, "0")}}},
        {"an end below its start adds nothing",
         {{0, 100}, {50, 10}},
         {{0, false, 100, 1.0f, line(0, "100")}, {1, false, 100, 1.0f, line(1, "100")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrimActionList actions = actionsOf(c.ranges);
        std::ostringstream out;
        TrimProgressTracker tracker(actions, out);
        for (const Step& step : c.steps) {
            // Cleared before each step, so only that step's line is compared.
            out.str("");
            if (step.byFrame)
                tracker.setFrame(step.index, static_cast<std::uint64_t>(step.value));
            else
                tracker.setPercent(step.index, static_cast<float>(step.value));
            EXPECT_FLOAT_EQ((*actions)[step.index]->progress, step.progress);
            EXPECT_EQ(out.str(), step.line);
        }
    }
}

TEST(TrimProgress, TotalIgnoresEndsBelowTheirStart) {
    // Spans of 100, 0 (end below start), 0 (empty) and 300 give 400.
    EXPECT_EQ(TrimProgressTracker(actionsOf({{0, 100}, {50, 10}, {7, 7}, {10, 310}})).totalFrames(), 400u);
}

// Four threads each report every frame of their own request, one line per call, so 2000 whole
// lines are expected. Every update prints under the lock, so the last line printed sees each
// request at frame 499, that is 500/500. That puts the job at 2000/2000 = 100.
TEST(TrimProgress, LinesFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr std::uint64_t kFrames = 500;
    TrimActionList actions = actionsOf({{0, kFrames}, {0, kFrames}, {0, kFrames}, {0, kFrames}});
    std::ostringstream out;
    TrimProgressTracker tracker(actions, out);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&tracker, t] {
            for (std::uint64_t frame = 0; frame < kFrames; ++frame)
                tracker.setFrame(static_cast<std::uint64_t>(t), frame);
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream lines(out.str());
    int count = 0;
    std::string last;
    for (std::string text; std::getline(lines, text); ++count) {
        // Each line must begin and end whole; an interleaved write would break one of these
        // checks.
        ASSERT_EQ(text.rfind("<<{\"currentFileIndex\": ", 0), 0u) << text;
        ASSERT_EQ(text.substr(text.size() - 3), "}>>") << text;
        last = text;
    }
    EXPECT_EQ(count, kThreads * static_cast<int>(kFrames));
    EXPECT_NE(last.find(",\"progress\": 100}>>"), std::string::npos) << last;
}

// A request's clip put in place by hand, as a trim does it.
std::unique_ptr<WorkingFolder> placedClip(const std::string& output) {
    // The working folder made for the output, as TrimResults::add keeps it while it has placed
    // files.
    auto working = std::make_unique<WorkingFolder>();
    EXPECT_FALSE(working->make(output).error);
    // The clip is written at the working path, then placed at its final name, as a trim does.
    std::ofstream(working->pathFor(output).toStdString()) << "clip";
    EXPECT_FALSE(working->place(working->pathFor(output), output).error);
    working->remove();
    return working;
}

// Results that cannot be written never report a request whose files stay: its files are taken
// back, so that a retry finds their names free, and a later write that succeeds reports the
// request as failed.
TEST(TrimResults, AResultThatCannotBeWrittenGivesItsFilesBack) {
    ScratchFolder scratch("wftrimresults_");
    platform::FaultyFileSystem faulty;
    // Only the first commit fails; later ones go through.
    faulty.failCommits = 1;  // the first results write
    {
        // Nothing stood at the results path, so a write may replace only what its own last write
        // put there.
        TrimResults results(scratch.path("results.json"), nullptr);
        for (const char* name : {"first.braw", "second.braw"}) {
            TrimAction action;
            action.outputFile = scratch.path(name);
            results.add(action, QvResult(), action.outputFile, placedClip(scratch.path(name)));
        }
        results.finish();
    }
    // Checked after the scope: the destructor has ended the rewrite thread, so every write is
    // done.
    EXPECT_FALSE(std::filesystem::exists(scratch.path("first.braw")));
    EXPECT_TRUE(std::filesystem::exists(scratch.path("second.braw")));
    JsonDocument written;
    ASSERT_FALSE(written.readFile(scratch.path("results.json")).error);
    std::vector<std::pair<bool, std::string>> outcomes;
    for (const JsonValue& entry : written.root().GetArray())
        outcomes.emplace_back(entry["success"].GetBool(), entry["details"].GetString());
    EXPECT_EQ(outcomes, (std::vector<std::pair<bool, std::string>>{
                            {false, "Results could not be written : the trimmed files were taken back"}, {true, ""}}));
}

// The (success, details) of every result in the file.
std::vector<std::pair<bool, std::string>> outcomesIn(const std::string& path) {
    std::vector<std::pair<bool, std::string>> outcomes;
    JsonDocument written;
    EXPECT_FALSE(written.readFile(path).error);
    for (const JsonValue& entry : written.root().GetArray())
        outcomes.emplace_back(entry["success"].GetBool(), entry["details"].GetString());
    return outcomes;
}

// The results replace what stood at their path as the run began, then only what their own last
// write put there: a file that took that place meanwhile stays, the write that finds it fails as
// an unwritable results file does (the request it would report gives its files back), and once
// the place is free again the next write lands.
TEST(TrimResults, AWriteReplacesOnlyWhatStoodThereOrItsOwnLastWrite) {
    ScratchFolder scratch("wftrimresults_");
    const std::string path = scratch.write("results.json", "an earlier run's answer");
    // entryAt holds the earlier run's file, so the first write may replace it.
    TrimResults results(path, entryAt(path));
    TrimAction action;
    action.outputFile = scratch.path("first.braw");
    results.add(action, QvResult(), action.outputFile, placedClip(scratch.path("first.braw")));
    results.finish();
    EXPECT_EQ(outcomesIn(path), (std::vector<std::pair<bool, std::string>>{{true, ""}}));

    // The renamed file keeps its entry held, so the new file at the path cannot pass for it.
    std::filesystem::rename(path, scratch.path("moved away"));  // its inode stays taken
    // A file that is neither the held entry nor the last write now stands at the path, so the next
    // write fails. second.braw is taken back, while first.braw, already reported, stays.
    scratch.write("results.json", "someone's file");
    action.outputFile = scratch.path("second.braw");
    results.add(action, QvResult(), action.outputFile, placedClip(scratch.path("second.braw")));
    results.finish();
    EXPECT_EQ(readWholeFile(path), "someone's file");
    EXPECT_TRUE(std::filesystem::exists(scratch.path("first.braw")));
    EXPECT_FALSE(std::filesystem::exists(scratch.path("second.braw"))) << "taken back: nothing reports it";

    // With the path free the next write lands, and it still carries the second request as failed.
    std::filesystem::remove(path);
    results.finish();
    EXPECT_EQ(outcomesIn(path),
              (std::vector<std::pair<bool, std::string>>{
                  {true, ""}, {false, "Results could not be written : the trimmed files were taken back"}}));
}

// The folders of an output are not kept where one of them would take the name of the companion
// that is aside (it could not go back); a file the user saves at that name meanwhile is no such
// folder, and the output's folders are made as usual.
TEST(TrimOutputFolders, OnlyAFolderMadeForTheOutputCanTakeTheCompanionsName) {
    TempAppDataEnv env;
    ScratchFolder scratch("wftrimfolders_");
    // The companion is written and then moved aside, so its original name is free.
    AsideFile sidecar(AsideKind::Sidecar, scratch.write("A.sidecar", "earlier"));
    ASSERT_FALSE(sidecar.moveAside().error);
    {
        TrimOutputFolders folders;
        // The first missing level, A.sidecar, would take the companion's name, so every level made
        // here is removed again.
        folders.make(scratch.path("A.sidecar/deep/o.braw"), &sidecar);
        EXPECT_FALSE(std::filesystem::exists(scratch.path("A.sidecar")));
    }
    // A file saved at that name meanwhile was not made by make, so it does not block another
    // output's folders.
    scratch.write("A.sidecar", "newer");
    {
        TrimOutputFolders folders;
        folders.make(scratch.path("out/deep/o.braw"), &sidecar);
        EXPECT_TRUE(std::filesystem::is_directory(scratch.path("out/deep")));
    }
    // The test expects the newer file to stay at the original name and the earlier one to come
    // back under "A_earlier.sidecar".
    EXPECT_FALSE(sidecar.moveBack().error);
    EXPECT_EQ(readWholeFile(scratch.path("A.sidecar")), "newer");
    EXPECT_EQ(readWholeFile(scratch.path("A_earlier.sidecar")), "earlier");
}

}  // namespace
