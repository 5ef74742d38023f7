#include "media/brawUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "braw/Manager.h"
#include "braw/braw_testkit.h"
#include "core/DeclaredFiles.h"
#include "core/WorkingFolder.h"
#include "core/hresultMessage.h"
#include "media/trimUtils.h"
#include "platform/scratch_testkit.h"

namespace {

namespace fs = std::filesystem;

const char* const kClip =
    "BRAW-STANDIN 1\nframe_count = 48\nframe_rate = 24\nstart_timecode = 01:00:00:00\nwidth = 64\nheight = 32\n";
const char* const kSidecar = "{\n \"tc\": \"01:00:00:00\",\r\n \"start\": \"01:00:00:00\"\n}\n";

// The progress lines of one request never go down.
bool progressNeverGoesDown(const std::string& lines) {
    double last = 0;
    for (std::size_t at = lines.find("\"progress\": "); at != std::string::npos;
         at = lines.find("\"progress\": ", at + 1)) {
        const double value = std::stod(lines.substr(at + 12));
        if (value < last) return false;
        last = value;
    }
    return true;
}

// The stand-in library as the only one found, a manager on it, and a tracker over one request.
class TrimBRAW : public testing::Test {
protected:
    void start(const std::string& conf = {}) {
        m_env = std::make_unique<BrawStandInEnv>(conf);
        m_env->holdLibrary();
        auto* instance = new Instance();
        instance->searchAndInitBM();
        brawManager = std::make_unique<qvBRAW_Manager>();
        ASSERT_EQ(brawManager->init(instance), 0) << brawManager->m_errorInfo.messageText();
        auto actions = std::make_shared<std::vector<std::shared_ptr<TrimAction>>>();
        auto action = std::make_shared<TrimAction>();
        action->endFrame = 48;
        actions->push_back(action);
        m_progress = std::make_shared<TrimProgressTracker>(actions, m_lines);
        m_files = DeclaredFiles();
    }
    void TearDown() override {
        if (brawManager) {
            brawManager->Release();
            brawManager.reset();
        }
        m_progress.reset();
        if (m_env) {
            EXPECT_EQ(m_env->stats(), BrawStandInEnv::kClean);
        }
        m_env.reset();
    }
    // One request as the command runs it: what it put in place is kept once it is reported.
    QvResult trim(const std::string& input, const std::string& output, std::uint64_t start, std::uint64_t end) {
        WorkingFolder working;
        QvResult result = trimBRAW(0, input, output, start, end, m_files, m_progress, working);
        working.keepPlaced();
        return result;
    }
    // Names in the clip folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator(media.root()))
            list.push_back(entry.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    }

    ScratchFolder media{"wfbraw_"};
    DeclaredFiles m_files;  // the run's files, fresh at each start
    std::shared_ptr<TrimProgressTracker> m_progress;
    std::ostringstream m_lines;
    std::unique_ptr<BrawStandInEnv> m_env;
};

TEST_F(TrimBRAW, WritesTheRangeAndCarriesTheSidecarWithTheNewTimecode) {
    start();
    const std::string input = media.write("A001.braw", kClip);
    media.write("A001.sidecar", kSidecar);
    const std::string output = media.path("out/A001_trim.braw");
    fs::create_directory(media.path("out"));

    const QvResult result = trim(input, output, 24, 48);
    ASSERT_FALSE(result.error) << result.messageText();

    const std::string clip = readWholeFile(output);
    EXPECT_NE(clip.find("frame_count = 24\n"), std::string::npos) << clip;
    EXPECT_NE(clip.find("start_timecode = 01:00:01:00\n"), std::string::npos) << clip;
    EXPECT_EQ(readWholeFile(media.path("out/A001_trim.sidecar")),
              "{\n \"tc\": \"01:00:01:00\",\n \"start\": \"01:00:01:00\"\n}\n");
    EXPECT_EQ(readWholeFile(media.path("A001.sidecar")), kSidecar);
    EXPECT_EQ(names(), (std::vector<std::string>{"A001.braw", "A001.sidecar", "out"}));
    const std::string lines = m_lines.str();
    EXPECT_EQ(lines.substr(lines.rfind("<<")), "<<{\"currentFileIndex\": 0,\"progress\": 100}>>\n");
    const std::string log = m_env->log();
    EXPECT_NE(log.find("    - Old first Timecode : 01:00:00:00 - New : 01:00:01:00"), std::string::npos);
    EXPECT_NE(log.find("    - Need to adapt Sidecar with new timecode !"), std::string::npos);
}

TEST_F(TrimBRAW, SidecarIsCopiedUnchangedForTheSameFirstTimecode) {
    start();
    const std::string input = media.write("A001.braw", kClip);
    media.write("A001.sidecar", kSidecar);
    ASSERT_FALSE(trim(input, media.path("head.braw"), 0, 10).error);
    EXPECT_EQ(readWholeFile(media.path("head.sidecar")), kSidecar);
    EXPECT_NE(m_env->log().find("No need to adapt Sidecar with new timecode : same timecode"), std::string::npos);
}

TEST_F(TrimBRAW, ClipWithoutSidecarGetsNone) {
    start();
    const std::string input = media.write("A001.braw", kClip);
    ASSERT_FALSE(trim(input, media.path("B.braw"), 0, 48).error);
    EXPECT_EQ(names(), (std::vector<std::string>{"A001.braw", "B.braw"}));
    EXPECT_EQ(m_env->log().find("Sidecar"), std::string::npos);
}

TEST_F(TrimBRAW, LeftoverOfAKilledRunIsMovedBackFirst) {
    start();
    const std::string input = media.write("A001.braw", kClip);
    media.write("A001_tempRenamed.sidecar", kSidecar);
    ASSERT_FALSE(trim(input, media.path("B.braw"), 24, 48).error);
    EXPECT_EQ(names(), (std::vector<std::string>{"A001.braw", "A001.sidecar", "B.braw", "B.sidecar"}));
    EXPECT_EQ(readWholeFile(media.path("A001.sidecar")), kSidecar);
    EXPECT_NE(m_env->log().find("Sidecar left by an earlier run moved back"), std::string::npos);
}

// Every failure leaves the clip's own sidecar under its own name and its content unchanged.
TEST_F(TrimBRAW, FailuresLeaveTheSidecarInPlace) {
    const std::string invalidArg = std::to_string(E_INVALIDARG) + " - " + getHRESULTMessage(E_INVALIDARG);
    const std::string failed = std::to_string(E_FAIL) + " - " + getHRESULTMessage(E_FAIL);
    struct Case {
        const char* name;
        std::string clipExtra;  // lines added to the clip file
        std::string conf;       // the library's configuration
        std::uint64_t start, end;
        const char* output;  // in the media folder
        std::string message;
        bool reachesTheEnd;  // the request is reported at 100 percent
    };
    const std::vector<Case> cases = {
        {"reversed range", "", "", 10, 9, "B.braw", "FrameOut is superior to FrameIn for filepath : ", false},
        {"end past the clip", "", "", 0, 49, "B.braw",
         "Input frame numbers are not good !  - Total frames : 48 - InFrame : 0 - outFrame : 49", true},
        {"start past the clip", "", "", 49, 49, "B.braw",
         "Input frame numbers are not good !  - Total frames : 48 - InFrame : 49 - outFrame : 49", true},
        {"attached sidecar", "sidecar_attached = 1\n", "", 0, 4, "B.braw",
         "Sidecar should not be attached to input BRAW Clip", true},
        {"output exists", "", "", 0, 4, "A001.sidecar.copy", "Output Filepath already exists", true},
        {"no frames", "", "", 4, 4, "B.braw", "CreateJobTrim returned result not Ok : " + invalidArg, true},
        {"refused job", "fail.Clip.CreateJobTrim = 0x80000008\n", "", 0, 4, "B.braw",
         "CreateJobTrim returned result not Ok : " + failed, true},
        {"no job", "null.Clip.CreateJobTrim = 1\n", "", 0, 4, "B.braw", "Job Added is nullptr", true},
        {"failed trim", "fail.Job.Trim = 0x80000008\n", "", 0, 4, "B.braw", "Error - Final Result Code is : " + failed,
         true},
        {"refused submit", "fail.Job.Submit = 0x80000008\n", "", 0, 4, "B.braw",
         "Error - Final Result Code is : 1 - " + getHRESULTMessage(1), true},
        // The trim still runs when the manager's release flushes: it calls back into its record.
        // The job runs to its end once a flush gets through: what it wrote is removed.
        {"failed flush", "", "fail.Codec.FlushJobs = 0x80004005 x1\nhold.trim = flush\n", 0, 4, "B.braw",
         "Error - Final Result Code is : 1 - " + getHRESULTMessage(1), true},
        {"failed flush, then a job that reports", "", "fail.Codec.FlushJobs = 0x80000008 x2\ndelay_ms.trim = 100\n", 0,
         48, "B.braw", "Error - Final Result Code is : 1 - " + getHRESULTMessage(1), true},
        {"new clip does not open", "",
         "fail.Codec.OpenClip@B.braw = 0x80000008\nfail.Codec.OpenClipWithGeometry@B.braw = 0x80000008\n", 0, 4,
         "B.braw", "Impossible to open new BRAW Clip", true},
        {"new sidecar would be the original's", "", "", 0, 4, "A001_tempRenamed.braw",
         "Impossible to move Sidecar file to new location", true},
        {"not a clip", "", "", 0, 4, "B.braw", "Adding Clip failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.conf);
        const std::string input = media.write(
            "A001.braw", std::string(c.message == "Adding Clip failed" ? "not a clip\n" : kClip) + c.clipExtra);
        media.write("A001.sidecar", kSidecar);
        media.write("A001.sidecar.copy", kSidecar);
        m_lines.str("");
        const QvResult result = trim(input, media.path(c.output), c.start, c.end);
        EXPECT_TRUE(result.error);
        EXPECT_EQ(result.messageText().substr(0, c.message.size()), c.message);
        EXPECT_EQ(readWholeFile(media.path("A001.sidecar")), kSidecar);
        EXPECT_EQ(readWholeFile(media.path("A001.sidecar.copy")), kSidecar);
        EXPECT_FALSE(fs::exists(media.path("A001_tempRenamed.sidecar")));
        const std::string lines = m_lines.str();
        if (c.reachesTheEnd)
            EXPECT_EQ(lines.substr(lines.rfind("<<")), "<<{\"currentFileIndex\": 0,\"progress\": 100}>>\n");
        else
            EXPECT_EQ(lines, "");
        TearDown();  // every job of the SDK has ended now
        // A failed job leaves no clip behind; a trimmed clip stays when only its sidecar failed.
        EXPECT_EQ(fs::exists(media.path("B.braw")), c.message == "Impossible to open new BRAW Clip");
        EXPECT_TRUE(progressNeverGoesDown(m_lines.str())) << m_lines.str();
        for (const auto& entry : fs::directory_iterator(media.root()))
            fs::remove_all(entry.path());
    }
}

// The log says why the working folder could not be made however long the output's path: the
// result's message keeps only its first 256 bytes, which such a path fills before the reason.
TEST_F(TrimBRAW, AWorkingFolderThatCannotBeMadeIsLoggedWithItsReason) {
    start();
    const std::string input = media.write("A001.braw", kClip);
    media.write("file", "a file where the output's folder would be");
    const std::string output = media.path("file/" + std::string(200, 'n') + ".braw");
    const QvResult result = trim(input, output, 0, 4);
    const std::string failure = "Cannot make a working folder beside " + output + " : Not a directory";
    EXPECT_EQ(result.messageText(), failure.substr(0, QvResult::kMessageSize));
    EXPECT_NE(m_env->log().find(failure + "\n"), std::string::npos) << m_env->log();
}

// A file of the run where the sidecar copy would go, even one not written yet (the results),
// fails the request before anything moves; an existing file there fails first, as it always did.
TEST_F(TrimBRAW, SidecarCopyOverAFileOfTheRunFailsBeforeAnythingMoves) {
    struct Case {
        const char* name;
        bool exists;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"results not written yet", false, "sidecar copy is the same file as the results file : "},
        {"existing file", true, "Output Filepath already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        const std::string input = media.write("A001.braw", kClip);
        media.write("A001.sidecar", kSidecar);
        const std::string results = media.path("B.sidecar");
        if (c.exists) media.write("B.sidecar", "[]");
        ASSERT_FALSE(m_files.writes(results, "results file").error);
        const QvResult result = trim(input, media.path("B.braw"), 0, 4);
        EXPECT_EQ(result.messageText(), c.message + (c.exists ? "" : results));
        EXPECT_EQ(names(), c.exists ? (std::vector<std::string>{"A001.braw", "A001.sidecar", "B.sidecar"})
                                    : (std::vector<std::string>{"A001.braw", "A001.sidecar"}));
        EXPECT_EQ(readWholeFile(media.path("A001.sidecar")), kSidecar);
        EXPECT_EQ(m_lines.str(), "");
        TearDown();
        for (const auto& entry : fs::directory_iterator(media.root()))
            fs::remove_all(entry.path());
    }
}

// A file under the aside name that no record names and no run holds (its run, killed, could write
// no record) is never moved over: it goes beside the sidecar under its "_earlier" name, as a
// recorded one does, and the trim goes on with the sidecar.
TEST_F(TrimBRAW, SidecarIsNotMovedOverAnotherFileLeftAside) {
    start();
    const std::string input = media.write("A001.braw", kClip);
    media.write("A001.sidecar", kSidecar);
    media.write("A001_tempRenamed.sidecar", "older");
    const QvResult result = trim(input, media.path("B.braw"), 0, 4);
    EXPECT_EQ(result.messageText(), "");
    EXPECT_EQ(readWholeFile(media.path("A001.sidecar")), kSidecar);
    EXPECT_EQ(readWholeFile(media.path("A001_earlier.sidecar")), "older");
    EXPECT_FALSE(fs::exists(media.path("A001_tempRenamed.sidecar")));
    EXPECT_TRUE(fs::exists(media.path("B.braw")));
    EXPECT_EQ(readWholeFile(media.path("B.sidecar")), kSidecar);
}

}  // namespace

namespace {

TEST(BrawFrameRate, wholeAndNtscRatesOnly) {
    const struct {
        float rate;
        bool present;
        int num;
        int den;
    } rows[] = {
        {25.0f, true, 25, 1},        {24.0f, true, 24, 1},        {23.976f, true, 24000, 1001},
        {29.97f, true, 30000, 1001}, {59.94f, true, 60000, 1001}, {12.5f, false, 0, 0},
        {0.0f, false, 0, 0},         {1e20f, false, 0, 0},        {23.5f, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        int num = 0;
        int den = 0;
        EXPECT_EQ(brawFrameRateFraction(row.rate, num, den), row.present);
        if (row.present) {
            EXPECT_EQ(num, row.num);
            EXPECT_EQ(den, row.den);
        }
    }
}

}  // namespace
