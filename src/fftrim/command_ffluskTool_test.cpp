/*
 * Runs checkFFluskToolInput over a table of request texts, each written to one scratch file,
 * comparing the error flag and the message. Then runs command_ffluskTool through its three exit
 * codes.
 */
#include "fftrim/command_ffluskTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fftrim/ffmpegLogCapture_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

class FFluskToolCheck : public ::testing::Test {
protected:
    // Every call overwrites the same req.json and returns its path.
    std::string write(const std::string& text) const { return scratch.write("req.json", text); }

    ScratchFolder scratch{"wf_fftrim_"};
};

// Builds count info elements, then tail. With 50000 the walk stops at its limit before a
// non-object tail; with 49999 it reaches the tail and fails.
std::string manyInfos(int count, const char* tail) {
    std::string text = R"({"trims": [)";
    for (int i = 0; i < count; ++i)
        text += R"({"action": "info"},)";
    return text + tail + "]}";
}

TEST_F(FFluskToolCheck, MessagesOfTheInputCheck) {
    const struct {
        std::string json;
        const char* message;  // empty: the check passes
    } cases[] = {
        {R"({"trims": []})", ""},
        {R"({"trims": [{"action": "info"}, {"action": "trim"}, 5]})", ""},
        {R"({"trims": [{"action": "Trim"}, {"action": "trimmed"}, {"action": "x"}]})", ""},
        {manyInfos(50000, R"("string")"), ""},
        {manyInfos(49999, R"("string")"), "Error Reading Json : Element in Array is not Object"},
        {R"({"TrimRequests": [{"action": "info"}]})", "No trims in main json Object"},
        {R"({"trims": {"action": "info"}})", "No trims in main json Object"},
        {R"({"trims": [{"action": 1}]})", "Error object without action key !"},
        {R"({"trims": [{"Action": "info"}]})", "Error object without action key !"},
        // Cut at its NUL, the first would stop the walk as a trim; an action must be a valid text.
        {R"({"trims": [{"action": "trim\u0000x"}, "x"]})", "Error object without action key !"},
        {"{\"trims\": [{\"action\": \"info\xff\"}]}", "Error object without action key !"},
        {R"({"trims": [{"action": "info"}, "x"]})", "Error Reading Json : Element in Array is not Object"},
        {R"([{"action": "info"}])", "FFluskTool - Main Object is not object"},
        {R"({"trims": [})", "FFluskTool - Impossible to read JSON Input !"},
    };
    for (const auto& c : cases) {
        const QvResult result = checkFFluskToolInput(write(c.json));
        EXPECT_EQ(result.error, *c.message != '\0') << c.json.substr(0, 80);
        EXPECT_EQ(result.messageText(), c.message) << c.json.substr(0, 80);
        EXPECT_FALSE(result.warning);
    }
    // A missing file fails with the same message as unparsable text.
    EXPECT_EQ(checkFFluskToolInput(scratch.path("none.json")).messageText(),
              "FFluskTool - Impossible to read JSON Input !");
}

TEST_F(FFluskToolCheck, ExitCodes) {
    FFmpegLogCapture capture;
    ::testing::internal::CaptureStderr();
    // With only one path the exit code is 2, and the message is expected verbatim on stderr.
    EXPECT_EQ(command_ffluskTool({"-ffluskTool", "only-one.json"}), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Impossible to call command_ffluskTool with less than 2 parameters");

    const std::string response = scratch.path("resp.json");
    // The response file is filled first, so the test can show that the failing check leaves it
    // untouched.
    std::ofstream(response) << "kept";
    EXPECT_EQ(command_ffluskTool({"-ffluskTool", write(R"({"TrimRequests": []})"), response}), 123);
    std::ifstream kept(response);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");

    // A passing check runs the tool, and the test expects the response file rewritten with "{" as
    // its first token.
    EXPECT_EQ(command_ffluskTool({"-ffluskTool", write(R"({"trims": []})"), response}), 0);
    std::ifstream rewritten(response);
    rewritten >> text;
    EXPECT_EQ(text, "{");
}

}  // namespace
