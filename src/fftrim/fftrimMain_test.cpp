#include "fftrim/fftrimMain.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/utf8Validity.h"
#include "fftrim/ffmpegLogCapture_testkit.h"
#include "fftrim/fftrimLog.h"
#include "fftrim/pcmWav_testkit.h"
#include "platform/scratch_testkit.h"
#include "platform/faultyFileSystem_testkit.h"

namespace {

// A printer on a hand-driven clock that keeps the lines it prints.
struct PrinterFixture {
    explicit PrinterFixture(int count)
        : printer(
              count, [this] { return now; }, [this](const std::string& line) { lines.push_back(line); }) {}
    int64_t now = 1000;
    std::vector<std::string> lines;
    ProgressPrinter printer;
};

TEST(ProgressPrinter, LineFormatKeepsTheDoubledBraces) {
    EXPECT_EQ(progressLine(1, 37), "{{\"currentFileIndex\": 1, \"progress\": 37}}\n");
}

TEST(ProgressPrinter, SharesOfTheStages) {
    const struct {
        bool firstStage;
        int stage;
        float fraction;
        const char* line;
    } cases[] = {
        {false, 1, 0.5f, "{{\"currentFileIndex\": 1, \"progress\": 37}}\n"},
        {true, 1, 0.5f, "{{\"currentFileIndex\": 1, \"progress\": 48}}\n"},
        {false, 0, 0.5f, "{{\"currentFileIndex\": 1, \"progress\": 36}}\n"},
        // A fraction outside 0..1 stays inside the request's own share: later requests never
        // show less than an earlier line.
        {false, 1, 7.0f, "{{\"currentFileIndex\": 1, \"progress\": 50}}\n"},
        {false, 1, -9.0f, "{{\"currentFileIndex\": 1, \"progress\": 25}}\n"},
    };
    for (const auto& c : cases) {
        PrinterFixture f(4);
        f.printer.nextRequest();
        if (c.firstStage) {
            f.printer.report(0, 0.0f);
            f.now += 100;
        }
        f.printer.report(c.stage, c.fraction);
        ASSERT_FALSE(f.lines.empty());
        EXPECT_EQ(f.lines.back(), c.line) << c.stage << " " << c.fraction;
    }
}

TEST(ProgressPrinter, ThrottlesToOneLinePerInterval) {
    PrinterFixture f(2);
    f.printer.report(1, 0.2f);
    f.now += 10;
    f.printer.report(1, 0.8f);
    EXPECT_EQ(f.lines.size(), 1u);
    EXPECT_FLOAT_EQ(f.printer.progress, 0.1f);
    f.now += 30;
    f.printer.report(1, 0.8f);
    EXPECT_EQ(f.lines.size(), 2u);
}

TEST(ProgressPrinter, FinalLineIgnoresTheThrottle) {
    PrinterFixture f(2);
    f.printer.report(1, 0.5f);
    f.printer.nextRequest();
    f.printer.report(1, 0.99f);
    f.printer.nextRequest();
    f.printer.finish();
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines.back(), "{{\"currentFileIndex\": 2, \"progress\": 100}}\n");

    PrinterFixture none(0);
    none.printer.finish();
    EXPECT_EQ(none.lines, std::vector<std::string>{"{{\"currentFileIndex\": 0, \"progress\": 100}}\n"});

    PrinterFixture done(1);
    done.printer.report(1, 1.0f);
    done.printer.nextRequest();
    done.printer.finish();
    EXPECT_EQ(done.lines.size(), 1u);
}

TEST(ProgressPrinter, FractionOutsideItsStageDoesNotEndTheRunEarly) {
    for (const float fraction : {7.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        PrinterFixture f(2);
        f.printer.report(1, fraction);
        f.printer.nextRequest();
        // The second request fails before it reports anything.
        f.printer.nextRequest();
        f.printer.finish();
        ASSERT_EQ(f.lines.size(), 2u) << fraction;
        EXPECT_EQ(f.lines.front(), fraction > 0 ? "{{\"currentFileIndex\": 0, \"progress\": 50}}\n"
                                                : "{{\"currentFileIndex\": 0, \"progress\": 0}}\n");
        EXPECT_EQ(f.lines.back(), "{{\"currentFileIndex\": 2, \"progress\": 100}}\n");
    }
}

class FftrimMainTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return scratch.path(name); }
    std::string write(const char* name, const std::string& text) const { return scratch.write(name, text); }
    static std::string read(const std::string& file) { return readWholeFile(file); }

    // The "Error" texts of every response, in order ("" for a response without one).
    static std::vector<std::string> errors(const std::string& responseFile) {
        std::vector<std::string> out;
        cJSON* document = cJSON_Parse(read(responseFile).c_str());
        EXPECT_NE(document, nullptr);
        const cJSON* element = nullptr;
        cJSON_ArrayForEach(element, cJSON_GetObjectItemCaseSensitive(document, "TrimResponses")) {
            const cJSON* error =
                cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(element, "Result"), "Error");
            out.push_back(cJSON_IsString(error) ? error->valuestring : "");
        }
        cJSON_Delete(document);
        return out;
    }

    FFmpegLogCapture capture;
    ScratchFolder scratch{"wf_fftrim_"};
};

TEST_F(FftrimMainTest, OneResponsePerRequestAndTheRunGoesOn) {
    const std::string request = write("req.json", R"({"trims": [
        {"action": "info"},
        {"action": "bogus", "in_file": "x"},
        {"action": "trim", "in_file": "x", "out_file": "y.mov"}]} trailing text)");
    EXPECT_EQ(fftrimMain(request.c_str(), path("resp.json").c_str()), 0);
    EXPECT_EQ(errors(path("resp.json")), (std::vector<std::string>{"Input file is not set.", "Unknown action: bogus",
                                                                   "initializeParameters on Trimmer base Class"}));
    EXPECT_FALSE(std::filesystem::exists(path("resp.json.wftmp")));
    EXPECT_FALSE(fftrimProgressFunction);
}

TEST_F(FftrimMainTest, TrimRequestsWinOverTrimsAndOutputJsonFileOverTheArgument) {
    const std::string named = path("named.json");
    const std::string request = write("req.json", R"({"trims": [{"action": "x1"}, {"action": "x2"}],
        "TrimRequests": [{"action": "only"}], "OutputJsonFile": ")" +
                                                      named + "\"}");
    fftrimMain(request.c_str(), path("resp.json").c_str());
    EXPECT_FALSE(std::filesystem::exists(path("resp.json")));
    EXPECT_EQ(errors(named), std::vector<std::string>{"Unknown action: only"});

    cJSON* document = cJSON_Parse(read(named).c_str());
    const cJSON* element = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(document, "TrimResponses"), 0);
    EXPECT_STREQ(element->child->string, "Request");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(element->child, "action")->valuestring, "only");
    cJSON_Delete(document);
}

TEST_F(FftrimMainTest, RequestsComeFromTheFirstTrimRequestsMemberElseTheFirstTrims) {
    const struct {
        const char* request;
        std::vector<std::string> errors;
    } cases[] = {
        {R"({"trims": [{"action": "t"}]})", {"Unknown action: t"}},
        {R"({"TrimRequests": [{"action": "a"}], "TrimRequests": [{"action": "b"}]})", {"Unknown action: a"}},
        {R"({"trims": [{"action": "a"}], "trims": [{"action": "b"}]})", {"Unknown action: a"}},
        // A "TrimRequests" that is not an array still hides "trims", and runs nothing.
        {R"({"TrimRequests": {"action": "x"}, "trims": [{"action": "t"}]})", {}},
        {R"({"TrimRequests": null, "trims": [{"action": "t"}]})", {}},
        {R"({"TrimRequests": "x"})", {}},
        {R"({"trims": {"action": "x", "in_file": "y"}})", {}},
    };
    for (const auto& c : cases) {
        const std::string request = write("req.json", c.request);
        EXPECT_EQ(fftrimMain(request.c_str(), path("resp.json").c_str()), 0);
        EXPECT_EQ(errors(path("resp.json")), c.errors) << c.request;
    }
}

TEST_F(FftrimMainTest, RunFailuresLeaveTheResponseFileAlone) {
    const struct {
        const char* request;
        const char* message;
    } cases[] = {
        {R"({"trims": [)", "Failed to parse input JSON. Error: "},
        {R"({"Requests": []})", "Array 'TrimRequests' was not found in the input JSON file."},
    };
    for (const auto& c : cases) {
        write("resp.json", "earlier");
        capture.lines().clear();
        const std::string request = write("req.json", c.request);
        EXPECT_EQ(fftrimMain(request.c_str(), path("resp.json").c_str()), 0);
        EXPECT_EQ(read(path("resp.json")), "earlier") << c.request;
        bool reported = false;
        for (const auto& line : capture.lines())
            reported = reported || (line.first == AV_LOG_ERROR && line.second.rfind(c.message, 0) == 0);
        EXPECT_TRUE(reported) << c.request;
    }
    EXPECT_EQ(fftrimMain(path("missing.json").c_str(), path("resp.json").c_str()), 0);
    EXPECT_EQ(read(path("resp.json")), "earlier");

    capture.lines().clear();
    const std::string unnamed = write("req.json", R"({"trims": []})");
    EXPECT_EQ(fftrimMain(unnamed.c_str(), nullptr), 0);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines().back().second, "String 'OutputJsonFile' was not found in the input JSON file.\r\n");
}

TEST_F(FftrimMainTest, ResponseMayNotReplaceTheRequestOrAnInput) {
    const std::string media = write("clip.mov", "not really media");
    const std::string request = write("req.json", R"({"trims": [{"action": "info", "InputFile": ")" + media + "\"}]}");
    fftrimMain(request.c_str(), media.c_str());
    EXPECT_EQ(read(media), "not really media");
    const std::string before = read(request);
    fftrimMain(request.c_str(), request.c_str());
    EXPECT_EQ(read(request), before);
}

// A text of the request that is not UTF-8 is no text to the tool, and its copy in the response
// shows it as the file spelled it ("\xe9"), never as a text the panel did not send. Bytes that are
// not UTF-8 in a media tag would make the response unreadable JSON: they go out as U+FFFD, and the
// last write warns once per text, naming its member.
TEST_F(FftrimMainTest, TextsThatAreNotUtf8AreShownWholeOrWrittenWithReplacements) {
    const std::string wav = writePcmWav(scratch, "in.wav", 1, "caf\xE9");
    const std::string request = write("req.json",
                                      "{\"trims\": [{\"action\": \"caf\xE9\", \"k\xFF\": 1}, "
                                      "{\"action\": \"info\", \"InputFile\": \"" +
                                          wav + "\"}]}");
    capture.lines().clear();
    EXPECT_EQ(fftrimMain(request.c_str(), path("resp.json").c_str()), 0);
    const std::string response = read(path("resp.json"));
    EXPECT_TRUE(isValidUtf8(response));
    EXPECT_EQ(errors(path("resp.json")), (std::vector<std::string>{"The request has no text \"Action\".", ""}));
    std::unique_ptr<cJSON, void (*)(cJSON*)> document(cJSON_Parse(response.c_str()), cJSON_Delete);
    const cJSON* copy = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(document.get(), "TrimResponses"), 0), "Request");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(copy, "action")), R"(caf\xe9)");
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(copy, R"(k\xff)")));
    std::vector<std::string> warnings;
    for (const auto& line : capture.lines())
        if (line.first == AV_LOG_WARNING && line.second.rfind("Bytes that are not UTF-8", 0) == 0)
            warnings.push_back(line.second);
    EXPECT_EQ(warnings, std::vector<std::string>{"Bytes that are not UTF-8 written as U+FFFD in \"title\" : "
                                                 "caf\xEF\xBF\xBD\r\n"});
}

TEST_F(FftrimMainTest, EmptyRequestArrayWritesAnEmptyResponseList) {
    const std::string request = write("req.json", R"({"trims": []})");
    fftrimMain(request.c_str(), path("resp.json").c_str());
    cJSON* document = cJSON_Parse(read(path("resp.json")).c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(document, "TrimResponses")), 0);
    cJSON_Delete(document);
}

// The response is written empty at the start, after the first request at once, later at most
// every 250 ms and once more at the end when it changed. A failed rewrite leaves the previous
// complete response and no temporary file.
TEST_F(FftrimMainTest, FailedResponseWritesKeepThePreviousResponse) {
    const std::string first = write("first.json", R"({"trims": [{"action": "one"}]})");
    const std::string request = write("req.json", R"({"trims": [{"action": "one"}, {"action": "two"}]})");
    const std::string response = path("resp.json");
    fftrimMain(first.c_str(), response.c_str());
    const std::string complete = read(response);
    ASSERT_EQ(errors(response), std::vector<std::string>{"Unknown action: one"});
    for (const platform::WriteFault& fault : platform::kWriteFaults) {
        SCOPED_TRACE(fault.what);
        std::filesystem::remove(response);
        platform::FaultyFileSystem faulty;
        faulty.sparedFiles = 2;  // the empty first file and the first request's: the later writes fail
        fault.inject(faulty);
        capture.lines().clear();
        fftrimMain(request.c_str(), response.c_str());
        EXPECT_EQ(read(response), complete);
        EXPECT_TRUE(platform::temporariesIn(scratch.root()).empty());
        // The failure is not silent: it is on the tool's error line (once, or twice where the
        // second request came more than 250 ms after the first).
        std::vector<std::string> failures;
        for (const auto& line : capture.lines())
            if (line.first == AV_LOG_ERROR && line.second.rfind("Failed to write", 0) == 0)
                failures.push_back(line.second);
        ASSERT_FALSE(failures.empty());
        for (const std::string& failure : failures)
            EXPECT_EQ(failure, "Failed to write output JSON file " + response + "\r\n");
    }

    // The first write fails: the run stops, and an earlier run's response does not stay as this
    // run's answer.
    write("resp.json", "earlier");
    platform::FaultyFileSystem faulty;
    faulty.failCommits = 1;
    capture.lines().clear();
    fftrimMain(request.c_str(), response.c_str());
    EXPECT_FALSE(std::filesystem::exists(response));
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines().back().second, "Failed to create output JSON file " + response + "\r\n");
    EXPECT_TRUE(platform::temporariesIn(scratch.root()).empty());
}

// Counts the response files written.
class CountingFileSystem : public platform::FileSystemWrapper {
public:
    CountingFileSystem() : m_previous(platform::setFileSystem(this)) {}
    ~CountingFileSystem() override { platform::setFileSystem(m_previous); }
    int createTemporary(const std::string& target, platform::TemporaryFile& file) override {
        ++created;
        return FileSystemWrapper::createTemporary(target, file);
    }
    int created = 0;

private:
    platform::FileSystem* m_previous;
};

// Rewriting the whole response after each of many requests made a run quadratic (20,000
// requests wrote 44 GB); it is rewritten at most every 250 ms now.
TEST_F(FftrimMainTest, ManyRequestsRewriteTheResponseRarely) {
    std::string text = R"({"trims": [)";
    constexpr int kRequests = 5000;
    for (int i = 0; i < kRequests; ++i)
        text += std::string(i ? "," : "") + R"({"action": "none"})";
    const std::string request = write("req.json", text + "]}");
    CountingFileSystem counting;
    const auto start = std::chrono::steady_clock::now();
    fftrimMain(request.c_str(), path("resp.json").c_str());
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(errors(path("resp.json")).size(), static_cast<size_t>(kRequests));
    // The empty file, the first request, one per 250 ms at most, the last state.
    EXPECT_LE(counting.created, 3 + elapsed / 250 + 1) << elapsed << " ms";
}

// The final state is most often the one written after the last request: each write waits for
// the disk, so the same text is not written twice.
TEST_F(FftrimMainTest, TheSameResponseIsNotWrittenTwice) {
    const std::string request = write("req.json", R"({"trims": [{"action": "none"}]})");
    CountingFileSystem counting;
    fftrimMain(request.c_str(), path("resp.json").c_str());
    EXPECT_EQ(errors(path("resp.json")), std::vector<std::string>{"Unknown action: none"});
    EXPECT_EQ(counting.created, 2);  // the empty file, then the response
}

}  // namespace
