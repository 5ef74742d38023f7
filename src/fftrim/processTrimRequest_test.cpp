/*
 * Tests the key readers and processTrimRequest. The reader tests feed small cJSON objects to the
 * readers directly. The request tests run one request through RunOne, or call processTrimRequest
 * directly, and compare the Result's members in order. The file tests work in a ScratchFolder with
 * a WAV made by writePcmWav, while FFmpegLogCapture gathers the log lines that are checked.
 */
#include "fftrim/processTrimRequest.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fftrim/ffmpegLogCapture_testkit.h"
#include "fftrim/fftrimLog.h"
#include "fftrim/pcmWav_testkit.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

struct CJsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using CJsonPtr = std::unique_ptr<cJSON, CJsonDeleter>;

CJsonPtr parse(const char* text) {
    // A text that does not parse fails the test but still returns, as a null pointer.
    CJsonPtr document(cJSON_Parse(text));
    EXPECT_TRUE(document) << text;
    return document;
}

// The members of a "Result" object as (name, text) pairs, in order.
std::vector<std::pair<std::string, std::string>> members(const cJSON* object) {
    std::vector<std::pair<std::string, std::string>> out;
    const cJSON* item = nullptr;
    // A non-text value appears with an empty text, so the expected lists only need names and
    // texts.
    cJSON_ArrayForEach(item, object) { out.emplace_back(item->string, cJSON_IsString(item) ? item->valuestring : ""); }
    return out;
}

// Runs one request and answers its response element's "Result".
struct RunOne {
    explicit RunOne(const char* request) : responses(cJSON_CreateArray()) {
        // processTrimRequest takes the parsed request, and responses frees it along with
        // everything else when the RunOne goes.
        processTrimRequest(cJSON_Parse(request), responses.get());
    }
    const cJSON* element() const { return cJSON_GetArrayItem(responses.get(), 0); }
    const cJSON* result() const { return cJSON_GetObjectItemCaseSensitive(element(), "Result"); }
    CJsonPtr responses;
};

TEST(RequestKeys, IntegerKeysReadNumbersAndDigitTexts) {
    const struct {
        const char* json;
        int64_t expected;
    } cases[] = {
        {R"({})", -1},
        {R"({"k": 7})", 7},
        {R"({"k": 7.9})", 7},
        {R"({"k": -7.9})", -7},
        {R"({"k": "2"})", 2},
        {R"({"k": "123456789012"})", 123456789012},
        {R"({"k": "99999999999999999999"})", INT64_MAX},
        {R"({"k": 1e300})", INT64_MAX},
        {R"({"k": -1e300})", INT64_MIN},
        {R"({"k": ""})", -1},
        {R"({"k": "-2"})", -1},
        {R"({"k": " 2"})", -1},
        {R"({"k": "2.0"})", -1},
        {R"({"alias": 4})", 4},
        {R"({"alias": 4, "k": 5})", 5},
    };
    for (const auto& c : cases) {
        CJsonPtr object = parse(c.json);
        // The alias is read only when "k" is absent, so the last case gives 5.
        EXPECT_EQ(readIntegerKey(object.get(), "k", "alias"), c.expected) << c.json;
    }
}

TEST(RequestKeys, WrongKindsThrowWithKeyAndAlias) {
    CJsonPtr object = parse(R"({"MainStreamIndex": true, "trim_in_v": [], "StartTime": "5"})");
    try {
        readIntegerKey(object.get(), "MainStreamIndex", nullptr);
        FAIL() << "no exception";
    } catch (const fftrim::Exception& e) {
        EXPECT_EQ(e.message, "MainStreamIndex/(null) is not integer.");
    }
    try {
        readIntegerKey(object.get(), "StartMainStreamFrameIndex", "trim_in_v");
        FAIL() << "no exception";
    } catch (const fftrim::Exception& e) {
        EXPECT_EQ(e.message, "StartMainStreamFrameIndex/trim_in_v is not integer.");
    }
    try {
        readNumberKey(object.get(), "StartTime");
        FAIL() << "no exception";
    } catch (const fftrim::Exception& e) {
        EXPECT_EQ(e.message, "StartTime/(null) is not double.");
    }
}

TEST(RequestKeys, NumberAndTextKeys) {
    CJsonPtr object = parse(R"({"EndTime": 5, "TimeMode": 3, "timemode": "frame", "in_file": "a"})");
    EXPECT_DOUBLE_EQ(readNumberKey(object.get(), "EndTime"), 5.0);
    EXPECT_DOUBLE_EQ(readNumberKey(object.get(), "StartTime"), -1.0);
    // The first name is found even when its value is not a text: it then counts as absent.
    EXPECT_EQ(readTextKey(object.get(), "TimeMode", "timemode"), nullptr);
    EXPECT_STREQ(readTextKey(object.get(), "InputFile", "in_file"), "a");
}

TEST(RequestKeys, StartsWithNoCaseIsAPrefixTest) {
    EXPECT_TRUE(startsWithNoCase("Frames", "frame"));
    EXPECT_TRUE(startsWithNoCase("FRAME", "frame"));
    EXPECT_TRUE(startsWithNoCase("information", "info"));
    EXPECT_TRUE(startsWithNoCase("failure", "fail"));
    EXPECT_FALSE(startsWithNoCase("inf", "info"));
    EXPECT_FALSE(startsWithNoCase("video", "frame"));
    // A value that ends before the word does fails, including an empty one.
    EXPECT_FALSE(startsWithNoCase("", "trim"));
}

// "INFO" passes the case-insensitive prefix test and fails only for the missing input. "video"
// picks the base trimmer, which refuses "trim".
TEST(ProcessTrimRequest, RequestFailuresBecomeErrorsOfTheirResult) {
    const struct {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"Action": "convert", "InputFile": "x"})", "Unknown action: convert"},
        {R"({"InputFile": "x"})", "The request has no text \"Action\"."},
        {R"({"Action": 3, "InputFile": "x"})", "The request has no text \"Action\"."},
        {R"({"Action": "INFO"})", "Input file is not set."},
        {R"({"Action": "info", "MainStreamIndex": true})", "MainStreamIndex/(null) is not integer."},
        {R"({"Action": "Trim", "TimeMode": "video", "InputFile": "x", "OutputFile": "y.mov"})",
         "initializeParameters on Trimmer base Class"},
    };
    FFmpegLogCapture capture;
    for (const auto& c : cases) {
        RunOne run(c.request);
        const cJSON* element = run.element();
        ASSERT_NE(element, nullptr);
        // Request comes before Result because processTrimRequest adds them in that order.
        EXPECT_STREQ(element->child->string, "Request");
        EXPECT_STREQ(element->child->next->string, "Result");
        // Each failing request leaves exactly one member, its Error.
        EXPECT_EQ(members(run.result()), (std::vector<std::pair<std::string, std::string>>{{"Error", c.error}}))
            << c.request;
    }
}

TEST(ProcessTrimRequest, WarningsAndErrorsAreAppendedInOrderWhileTheRequestRuns) {
    FFmpegLogCapture capture;
    // A missing input: the open fails; the router is reset once the request ends.
    RunOne run(R"({"Action": "info", "InputFile": "/no/such/file.mov"})");
    const auto result = members(run.result());
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].first, "Error");
    EXPECT_EQ(result[0].second,
              "avformat_open_input() on input file /no/such/file.mov AvError: No such file or directory");

    // Logged after the request ended: with the route reset, the Result still holds the one Error.
    fftrimLog(LogLevel::Warning, "after the request");
    EXPECT_EQ(members(run.result()).size(), 1u);
}

// A sample-mode trim of the WAV file in the folder to `output`.
std::string wavTrim(const std::string& input, const std::string& output) {
    // The paths are spliced in without escaping, so they must hold no quote or backslash.
    return R"({"Action": "trim", "TimeMode": "sample", "MainStreamIndex": 0, "StartTime": 0.1, "EndTime": 0.3,
              "InputFile": ")" +
           input + R"(", "OutputFile": ")" + output + "\"}";
}

// The missing folders of an output are made once the input is open, and stay only when the trim
// makes its output: a refused or failed request leaves nothing on disk.
TEST(ProcessTrimRequest, MissingOutputFoldersStayOnlyWithTheOutput) {
    FFmpegLogCapture capture;
    ScratchFolder scratch{"wf_fftrim_"};
    const std::filesystem::path root = scratch.root();
    const std::string wav = writePcmWav(scratch, "in.wav", 1);
    const struct {
        std::string request;
        std::string folder;  // missing before the request
        std::string error;   // the start of the request's "Error"; empty: none, the output made
    } cases[] = {
        {wavTrim(wav, scratch.path("a/b/out.wav")), scratch.path("a/b"), ""},
        {wavTrim(scratch.path("missing.wav"), scratch.path("c/out.wav")), scratch.path("c"), "avformat_open_input()"},
        // Through the missing folder the output is the input itself.
        {wavTrim(wav, scratch.path("d/../in.wav")), scratch.path("d"),
         "Output file " + scratch.path("d/../in.wav") + " is the input file."},
        {wavTrim(wav, scratch.path("e/f/out.nomuxer")), scratch.path("e"), "av_guess_format()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Cleared so the log check sees only this request's lines.
        capture.lines().clear();
        RunOne run(c.request.c_str());
        const auto result = members(run.result());
        if (c.error.empty()) {
            EXPECT_TRUE(result.empty());
            // The fixed path is the first case's output, the only case that expects no error.
            EXPECT_TRUE(std::filesystem::is_regular_file(root / "a/b/out.wav"));
            bool logged = false;
            for (const auto& line : capture.lines())
                logged = logged || line.second == "Creating Parent Dir as it does not exist : " + c.folder + "\r\n";
            EXPECT_TRUE(logged);
            continue;
        }
        ASSERT_FALSE(result.empty());
        // rfind(c.error, 0) == 0 tests that the last member starts with the expected error.
        EXPECT_EQ(result.back().second.rfind(c.error, 0), 0u) << result.back().second;
        EXPECT_FALSE(std::filesystem::exists(c.folder));
    }
    // 44 header bytes plus one second of 48 kHz 16-bit stereo (48000 × 4 = 192000), as no title
    // means no LIST chunk: 192044 bytes.
    EXPECT_EQ(readWholeFile(wav).size(), 44u + 48000u * 4u) << "the input is untouched";
}

// A folder that cannot be made (a file stands in its way, a read-only disk) ends the run, but the
// request's own "Result" first says why instead of staying empty.
TEST(ProcessTrimRequest, OutputFolderThatCannotBeCreatedFillsTheResultThenEndsTheRun) {
    FFmpegLogCapture capture;
    ScratchFolder scratch{"wf_fftrim_"};
    const std::string wav = writePcmWav(scratch, "in.wav", 1);
    const std::string blocker = scratch.write("file", "in the way");
    platform::FaultyFileSystem faulty;
    const struct {
        std::string output;
        std::string folder;
        int injected;
        const char* reason;
    } cases[] = {
        {blocker + "/sub/out.wav", blocker + "/sub", 0, "Not a directory"},
        {blocker + "/sub/deeper/out.wav", blocker + "/sub/deeper", 0, "Not a directory"},
        {scratch.path("new/out.wav"), scratch.path("new"), EROFS, "Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // 0 injects nothing: the blocker is a regular file, so any folder below it fails on its
        // own with "Not a directory". The last case injects EROFS.
        faulty.failMakeFolders = c.injected;
        const std::string request = wavTrim(wav, c.output);
        CJsonPtr responses(cJSON_CreateArray());
        // A filesystem_error is not an fftrim::Exception, so it passes through processTrimRequest.
        // The Result it leaves behind must still hold the Error.
        EXPECT_THROW(processTrimRequest(cJSON_Parse(request.c_str()), responses.get()),
                     std::filesystem::filesystem_error);
        const cJSON* result = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(responses.get(), 0), "Result");
        EXPECT_EQ(members(result), (std::vector<std::pair<std::string, std::string>>{
                                       {"Error", "Failed to create output folder " + c.folder + ": " + c.reason}}));
    }
}

}  // namespace
