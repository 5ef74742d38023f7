#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/DeclaredFiles.h"
#include "core/WorkingFolder.h"
#include "media/cameraRawSdkLoading.h"
#include "media/media_testkit.h"
#include "media/r3dSdkLoader.h"
#include "media/r3dUtils.h"
#include "media/trimUtils.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"
#include "platform/temporaryFiles.h"

namespace {

namespace fs = std::filesystem;

// A 48-frame clip from 10:00:00:00 at 24 fps whose frame n is four bytes "f<n>" padded with ".".
std::string clipText(const std::string& extra = {}) {
    std::string text =
        "R3D-STANDIN 1\nframe_count = 48\nframe_rate = 24\nstart_timecode = 10:00:00:00\n"
        "meta.camera = Stand-in\nframe_bytes = 4\n" +
        extra + "payload\n";
    for (int frame = 0; frame < 48; ++frame) {
        std::string bytes = "f" + std::to_string(frame) + "...";
        text += bytes.substr(0, 4);
    }
    return text;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Shortens the silence limit for one trim that is meant to be given up; every other trim keeps the
// default, so a slow machine cannot turn a trim that does call back into "Trim never ended".
class ShortSilenceLimit {
public:
    ShortSilenceLimit() : m_saved(r3dTrimSilenceLimit) { r3dTrimSilenceLimit = std::chrono::milliseconds(100); }
    ~ShortSilenceLimit() { r3dTrimSilenceLimit = m_saved; }
    ShortSilenceLimit(const ShortSilenceLimit&) = delete;
    ShortSilenceLimit& operator=(const ShortSilenceLimit&) = delete;

private:
    std::chrono::milliseconds m_saved;
};

// The RED stand-in loaded from the panel folder, a media folder and a tracker over one request.
class TrimR3D : public testing::Test {
protected:
    void SetUp() override {
        MediaSdkEnv::putRedLibrary(m_env.byName());
        ASSERT_EQ(initR3D(), 0);
    }
    void TearDown() override {
        releaseR3D();
        m_progress.reset();
    }
    void track(std::uint64_t start, std::uint64_t end) {
        auto actions = std::make_shared<std::vector<std::shared_ptr<TrimAction>>>();
        auto action = std::make_shared<TrimAction>();
        action->startFrame = start;
        action->endFrame = end;
        actions->push_back(action);
        m_lines.str("");
        m_progress = std::make_shared<TrimProgressTracker>(actions, m_lines);
    }
    // files: what the run declared before this request.
    QvResult trim(const std::string& input, const std::string& output, std::uint64_t start, std::uint64_t end,
                  DeclaredFiles files = DeclaredFiles()) {
        track(start, end);
        m_final.clear();
        WorkingFolder working;
        QvResult result = trimR3D(0, input, output, m_final, start, end, files, m_progress, working);
        working.keepPlaced();  // reported
        return result;
    }
    // Trims frames 0..2 of input under a short silence limit, expecting the trim to be given up.
    // Its trim goes on calling back after the call, maybe after the test: its lines go to a
    // stream that is never freed.
    void giveUpTrimOf(const std::string& input, const std::string& output) {
        auto actions = std::make_shared<std::vector<std::shared_ptr<TrimAction>>>();
        actions->push_back(std::make_shared<TrimAction>());
        actions->back()->endFrame = 2;
        auto* lines = new std::ostringstream();
        auto progress = std::make_shared<TrimProgressTracker>(actions, *lines);
        const ShortSilenceLimit shortLimit;
        DeclaredFiles files;
        qvUtf8String final;
        WorkingFolder working;
        EXPECT_EQ(trimR3D(0, input, output, final, 0, 2, files, progress, working).messageText(),
                  "Trim never ended : no callback from the R3D SDK for 100 ms");
    }

    // Gives up the trim of a clip "A.R3D" into "outA", and returns a clip "B.R3D" whose trim (into
    // "outB") comes while the given-up one still runs: the given-up trim calls back once, then is
    // silent until the next trim's first frame; the next one then waits for the given-up one's
    // end ("A.ended" made). The order holds whatever the load.
    std::string giveUpTrimBeforeNext() {
        const std::string go = media.path("A.go");
        const std::string ended = media.path("A.ended");
        const std::string slow =
            media.write("A.R3D", clipText("gate_file.trim = " + go + "\ndone_file.trim = " + ended + "\n"));
        const std::string next =
            media.write("B.R3D", clipText("signal_file.trim = " + go + "\ngate_file.trim = " + ended + "\n"));
        fs::create_directory(media.path("outA"));
        fs::create_directory(media.path("outB"));
        giveUpTrimOf(slow, media.path("outA/x.R3D"));
        return next;
    }

    MediaSdkEnv m_env;
    ScratchFolder media{"wfred_"};
    std::ostringstream m_lines;
    qvUtf8String m_final;
    std::shared_ptr<TrimProgressTracker> m_progress;
};

TEST(R3dTrimTexts, StatusTexts) {
    const std::vector<std::pair<int, const char*>> rows = {
        {0, "Trim Started"},
        {1, "Frame Added"},
        {2, "Job Done"},
        {3, "Error Out of Memory"},
        {4, "Request Out of Range"},
        {5, "Invalid Parameter"},
        {6, "Error Reading From Source"},
        {7, "Error Creating Output"},
        {8, "Error Writing to Output"},
        {9, "Unknown Error - should not happen"},
        {10, "Invalid Source Clip (RED ONE firmware build 15 and below not supported)"},
        {11, "Invalid Output Path"},
        {12, "Failed to Get Source Audio"},
        {13, "Streaming Packets Out of Order"},
        {14, "Invalid Stream Packet"},
        {15, "Unexpected Status (code: 15)"},
        {-3, "Unexpected Status (code: -3)"},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(r3dStatusText(code), text) << code;
}

TEST(R3dTrimTexts, RmdNames) {
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"/m/A001_C002_0101XY_001.R3D", "/m/A001_C002_0101XY.RMD"},
        {"/m/B002.R3D", "/m/B002.RMD"},
        {"/m/A001_002.R3D", "/m/A001_002.RMD"},
        {"/m/clip.nev", "/m/clip.RMD"},
        {"/m/caf\xC3\xA9_001.R3D", "/m/caf\xC3\xA9.RMD"},  // characters, not bytes
        {"/m_001/B.R3D", "/m_001/B.RMD"},
    };
    for (const auto& [clip, rmd] : rows)
        EXPECT_EQ(r3dRmdPath(clip), rmd) << clip;
}

// An error before "Job Done" stays the final status; the call reports whether the trim goes on.
TEST(R3dTrimTexts, FinalStatusKeepsTheFirstError) {
    R3dTrimUserData data;
    EXPECT_FALSE(r3dTrimCallback(8, &data, 0));
    EXPECT_TRUE(r3dTrimCallback(2, &data, 0));
    EXPECT_EQ(data.status.load(), 8);
    EXPECT_EQ(data.done.load(), 1);
    EXPECT_TRUE(data.watch.hasEnded());
}

TEST_F(TrimR3D, WritesTheRangeAndCopiesTheRmdBesideIt) {
    const std::string input = media.write("A001_C002_0101XY_001.R3D", clipText());
    media.write("A001_C002_0101XY.RMD", "rmd text");
    const QvResult result = trim(input, media.path("new/A001.R3D"), 10, 20);
    ASSERT_FALSE(result.error) << result.messageText();

    const std::string trimmed = media.path("new/A001_C002_0101XY_10-19_001.R3D");
    EXPECT_EQ(m_final, trimmed);
    const std::string clip = readWholeFile(trimmed);
    EXPECT_NE(clip.find("frame_count = 10\n"), std::string::npos) << clip;
    EXPECT_NE(clip.find("start_timecode = 10:00:00:10\n"), std::string::npos) << clip;
    EXPECT_NE(clip.find("meta.camera = Stand-in\n"), std::string::npos) << clip;
    EXPECT_EQ(clip.substr(clip.find("payload\n") + 8), "f10.f11.f12.f13.f14.f15.f16.f17.f18.f19.");
    EXPECT_EQ(readWholeFile(media.path("new/A001_C002_0101XY_10-19.RMD")), "rmd text");
    EXPECT_EQ(namesIn(media.root()),
              (std::vector<std::string>{"A001_C002_0101XY.RMD", "A001_C002_0101XY_001.R3D", "new"}));
    // The working folder's mark is none of the trim's files.
    EXPECT_EQ(m_env.log().find(platform::kWorkingFolderMark), std::string::npos);

    // One line per frame written, then the request completed.
    std::istringstream lines(m_lines.str());
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(all[0], "<<{\"currentFileIndex\": 0,\"progress\": 10}>>");
    EXPECT_EQ(all[9], "<<{\"currentFileIndex\": 0,\"progress\": 100}>>");
    EXPECT_EQ(all[10], all[9]);
}

// The copy's name is known once the clip is trimmed: a file of the run there, even one not
// written yet, fails the request and keeps its name free; the trimmed clip stays.
TEST_F(TrimR3D, RmdCopyOverAFileOfTheRunIsRefused) {
    const std::string input = media.write("B002.R3D", clipText());
    media.write("B002.RMD", "rmd text");
    fs::create_directory(media.path("out"));
    const std::string results = media.path("out/B002_0-3.RMD");
    DeclaredFiles files;
    ASSERT_FALSE(files.writes(results, "results file").error);
    const QvResult result = trim(input, media.path("out/x.R3D"), 0, 4, files);
    EXPECT_EQ(result.messageText(), "RMD copy is the same file as the results file : " + results);
    EXPECT_EQ(namesIn(media.path("out")), (std::vector<std::string>{"B002_0-3_001.R3D"}));
    EXPECT_EQ(namesIn(media.root()), (std::vector<std::string>{"B002.R3D", "B002.RMD", "out"}));
    EXPECT_EQ(readWholeFile(media.path("B002.RMD")), "rmd text");
}

TEST_F(TrimR3D, ClipWithoutRmdGetsNone) {
    const std::string input = media.write("B002.R3D", clipText());
    fs::create_directory(media.path("out"));
    ASSERT_FALSE(trim(input, media.path("out/x.R3D"), 0, 48).error);
    EXPECT_EQ(namesIn(media.path("out")), (std::vector<std::string>{"B002_0-47_001.R3D"}));
    EXPECT_EQ(m_env.log().find("RMD"), std::string::npos);
}

TEST_F(TrimR3D, LeftoverOfAKilledRunIsMovedBackFirst) {
    const std::string input = media.write("B002.R3D", clipText());
    media.write("B002_tempRmd.RMD", "rmd text");
    ASSERT_FALSE(trim(input, media.path("out/x.R3D"), 0, 4).error);
    EXPECT_EQ(namesIn(media.root()), (std::vector<std::string>{"B002.R3D", "B002.RMD", "out"}));
    EXPECT_EQ(readWholeFile(media.path("out/B002_0-3.RMD")), "rmd text");
    EXPECT_NE(m_env.log().find("RMD left by an earlier run moved back"), std::string::npos);
}

// A run killed while its writable-folder probe is in the clip's folder (held at the probe's
// removal, on a file system that makes no unnamed files), then the same request again: it
// succeeds, and the clip's folder holds only the user's files.
TEST_F(TrimR3D, ARunKilledAtItsProbeLeavesNothingInTheClipsFolder) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string input = media.write("B002.R3D", clipText());
    media.write("B002.RMD", "rmd text");
    fs::create_directory(media.path("out"));
    platform::FaultyFileSystem noUnnamedFiles;
    noUnnamedFiles.refuseUnnamedFiles = EOPNOTSUPP;
    auto trimAndDie = [&] {
        noUnnamedFiles.signalAtAbandon = SIGKILL;
        (void)trim(input, media.path("out/x.R3D"), 0, 4);
        ::_exit(0);
    };
    EXPECT_EXIT(trimAndDie(), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(namesIn(media.root()).size(), 4u) << "the probe was there when the run died";

    platform::resetStaleTemporaryFolders();
    ASSERT_FALSE(trim(input, media.path("out/x.R3D"), 0, 4).error);
    EXPECT_EQ(namesIn(media.root()), (std::vector<std::string>{"B002.R3D", "B002.RMD", "out"}));
    EXPECT_EQ(namesIn(media.path("out")), (std::vector<std::string>{"B002_0-3.RMD", "B002_0-3_001.R3D"}));
}

// Every failure leaves the RMD under its own name; a request completes only once its trim started.
TEST_F(TrimR3D, FailuresLeaveTheRmdInPlace) {
    struct Case {
        const char* name;
        std::string clip;  // the clip file's text
        std::uint64_t start, end;
        const char* output;    // inside the media folder
        const char* existing;  // a file made in the output folder first, or ""
        std::string message;
        bool started;
    };
    const std::vector<Case> cases = {
        {"not a clip", "not a clip", 0, 4, "out/x.R3D", "", "Error while loading Clip. Status : 2", false},
        {"load status", clipText("load_status = 3\n"), 0, 4, "out/x.R3D", "", "Error while loading Clip. Status : 3",
         false},
        {"end 0", clipText(), 0, 0, "out/x.R3D", "",
         "Error Trim : outFrame asked is 18446744073709551615 and frameCount is 48", false},
        {"end past the clip", clipText(), 0, 49, "out/x.R3D", "",
         "Error Trim : outFrame asked is 48 and frameCount is 48", false},
        {"no frames", clipText(), 10, 10, "out/x.R3D", "", "Error Trim : inFrame asked is 10 and outFrame is 9", false},
        {"clip says it has an RMD", clipText("has_rmd = 1\n"), 0, 4, "out/x.R3D", "",
         "Error - R3D Clip should not have Sidecar !", false},
        {"start 11, output exists", clipText("start_status = 11\n"), 0, 4, "out/x.R3D", "x.R3D",
         "Error Starting Trim : Trimmed File already exists", true},
        {"start 11, no output", clipText("start_status = 11\n"), 0, 4, "out/x.R3D", "",
         "Error Starting Trim : output path is invalid", true},
        {"start 4", clipText("start_status = 4\n"), 0, 4, "out/x.R3D", "", "Error Starting Trim : Request Out of Range",
         true},
        {"start 5", clipText("start_status = 5\n"), 0, 4, "out/x.R3D", "", "Error Starting Trim : Invalid Parameter",
         true},
        {"start 10", clipText("start_status = 10\n"), 0, 4, "out/x.R3D", "",
         "Error Starting Trim : trim does not support RED ONE clips shot on firmware build 15 or below", true},
        {"start 99", clipText("start_status = 99\n"), 0, 4, "out/x.R3D", "",
         "Error Starting Trim : Unexpected Status : 99", true},
        {"output folder is a file", clipText(), 0, 4, "clip.RMD/x.R3D", "",
         "Error Starting Trim : output path is invalid", true},
        {"final status 8", clipText("final_status = 8\n"), 0, 4, "out/x.R3D", "", "Error Writing to Output", true},
        {"the trim writes two first files", clipText("extra_files.trim = B_001.R3D\n"), 0, 4, "out/x.R3D", "",
         "Many filepaths found finishing by _001.R3D !", true},
        {"the trim's name is taken", clipText(), 0, 4, "out/x.R3D", "clip_0-3_001.R3D",
         "Error Starting Trim : Trimmed File already exists : " + media.path("out/clip_0-3_001.R3D"), true},
        // A library that never calls back is given up (and stays loaded); the run goes on.
        {"never calls back", clipText("silent_trim = 1\n"), 0, 4, "out/x.R3D", "",
         "Trim never ended : no callback from the R3D SDK for 100 ms", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(media.root()))
            fs::remove_all(entry.path());
        const std::string input = media.write("clip_001.R3D", c.clip);
        media.write("clip.RMD", "rmd text");
        fs::create_directory(media.path("out"));
        if (*c.existing) media.write(std::string("out/") + c.existing, "earlier");
        std::optional<ShortSilenceLimit> shortLimit;
        if (c.clip.find("silent_trim") != std::string::npos) shortLimit.emplace();
        const QvResult result = trim(input, media.path(c.output), c.start, c.end);
        shortLimit.reset();
        EXPECT_EQ(result.messageText(), c.message);
        EXPECT_EQ(namesIn(media.root()), (std::vector<std::string>{"clip.RMD", "clip_001.R3D", "out"}));
        EXPECT_EQ(readWholeFile(media.path("clip.RMD")), "rmd text");
        const std::string lines = m_lines.str();
        if (c.started)
            EXPECT_EQ(lines.substr(lines.rfind("<<")), "<<{\"currentFileIndex\": 0,\"progress\": 100}>>\n");
        else
            EXPECT_EQ(lines, "");
    }
}

// A trim given up on that calls back later reaches only its own record: the next trim still
// waits for its own end, and its record is not freed under its running callbacks.
TEST_F(TrimR3D, LateCallbackOfAGivenUpTrimLeavesTheNextTrimAlone) {
    const std::string next = giveUpTrimBeforeNext();
    const QvResult result = trim(next, media.path("outB/x.R3D"), 0, 20);
    ASSERT_FALSE(result.error) << result.messageText();
    EXPECT_TRUE(fs::exists(media.path("A.ended"))) << "the given-up trim did not end while the next one ran";
    EXPECT_EQ(m_final, media.path("outB/B_0-19_001.R3D"));
    const std::string clip = readWholeFile(media.path("outB/B_0-19_001.R3D"));
    EXPECT_EQ(clip.substr(clip.find("payload\n") + 8),
              "f0..f1..f2..f3..f4..f5..f6..f7..f8..f9..f10.f11.f12.f13.f14.f15.f16.f17.f18.f19.");
}

// A given-up trim whose last callback comes once the library was finalised and loaded again
// ends no trim of the new load: the trims then waited for are those of that load alone, and a
// later finalise does not wait for ever on a count gone below zero.
TEST_F(TrimR3D, GivenUpTrimEndingAfterAReloadCountsForNoTrimOfIt) {
    const std::string next = giveUpTrimBeforeNext();
    releaseR3D();
    ASSERT_EQ(initR3D(), 0);
    EXPECT_EQ(r3dRunningTrims(), 0u);
    const QvResult result = trim(next, media.path("outB/x.R3D"), 0, 9);
    ASSERT_FALSE(result.error) << result.messageText();
    EXPECT_TRUE(fs::exists(media.path("A.ended"))) << "the given-up trim did not end while the next one ran";
    // The trim's last callback wakes the waiting request before the loader counts the trim ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (r3dRunningTrims() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(r3dRunningTrims(), 0u);
}

// A trim whose clip cannot be told among two "_001.R3D" files puts nothing in the output folder,
// and reports no file as the trimmed one: neither match is there.
TEST_F(TrimR3D, AClipThatCannotBeToldIsNoFinalPath) {
    const std::string input = media.write("B002.R3D", clipText("extra_files.trim = A_001.R3D\n"));
    fs::create_directory(media.path("out"));
    const QvResult result = trim(input, media.path("out/x.R3D"), 0, 4);
    EXPECT_EQ(result.messageText(), "Many filepaths found finishing by _001.R3D !");
    EXPECT_EQ(m_final.toStdString(), "");
    EXPECT_EQ(namesIn(media.path("out")), std::vector<std::string>{});
}

// The trim writes into a folder of its own and its files take their places only once it is done:
// every file it wrote, never over a file that is there (then nothing of the trim stays, and no
// file is reported as the trimmed one), and files of earlier trims in the output folder are no
// concern of this one. A trim that the SDK reports failed leaves nothing under a final name.
TEST_F(TrimR3D, TheTrimsFilesTakeTheirPlacesWithoutReplacingAny) {
    struct Case {
        const char* name;
        const char* lines;                // of the clip's header
        std::vector<std::string> before;  // in the output folder first, each holding "earlier"
        std::string message;
        std::vector<std::string> after;
        bool reported;  // the final path names the trimmed clip
    };
    const std::vector<Case> cases = {
        {"an earlier trim in the folder",
         "",
         {"A_0-3_001.R3D", "A_0-3.RMD"},
         "",
         {"A_0-3.RMD", "A_0-3_001.R3D", "B_0-3.RMD", "B_0-3_001.R3D"},
         true},
        {"every file it wrote",
         "extra_files.trim = B_0-3_002.R3D,B_0-3.wav\n",
         {},
         "",
         {"B_0-3.RMD", "B_0-3.wav", "B_0-3_001.R3D", "B_0-3_002.R3D"},
         true},
        {"a further file's name taken",
         "extra_files.trim = B_0-3_002.R3D\n",
         {"B_0-3_002.R3D"},
         "Error Starting Trim : Trimmed File already exists : " + media.path("out/B_0-3_002.R3D"),
         {"B_0-3_002.R3D"},
         false},
        {"the RMD's name taken",
         "",
         {"B_0-3.RMD"},
         "Impossible to move RMD file to new location",
         {"B_0-3.RMD", "B_0-3_001.R3D"},
         true},
        {"the SDK reports a failure",
         "extra_files.trim = B_0-3_002.R3D\nfinal_status = 8\n",
         {},
         "Error Writing to Output",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(media.root()))
            fs::remove_all(entry.path());
        const std::string input = media.write("B_001.R3D", clipText(c.lines));
        media.write("B.RMD", "rmd text");
        fs::create_directory(media.path("out"));
        for (const std::string& name : c.before)
            media.write("out/" + name, "earlier");
        const QvResult result = trim(input, media.path("out/x.R3D"), 0, 4);
        EXPECT_EQ(result.messageText(), c.message);
        EXPECT_EQ(namesIn(media.path("out")), c.after);
        EXPECT_EQ(m_final.toStdString(), c.reported ? media.path("out/B_0-3_001.R3D") : std::string());
        for (const std::string& name : c.before)
            EXPECT_EQ(readWholeFile(media.path("out/" + name)), "earlier") << name;
        EXPECT_EQ(namesIn(media.root()), (std::vector<std::string>{"B.RMD", "B_001.R3D", "out"}));
    }
}

}  // namespace
