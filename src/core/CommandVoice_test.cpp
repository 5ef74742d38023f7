/*
 * Checks each progress shape's line byte for byte, including value texts passed as they stand. It
 * also checks that one failure yields its log line, its standard-error text and its exit code
 * together. The log check starts logging in a scratch app-data folder, captures standard error,
 * then resets the logger and reads the log file back.
 */
#include "core/CommandVoice.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging.h"
#include "core/qvLogging_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

// The cases cover each number rule: 40.9 truncated to 40, NaN printed as 0, 1e-7 in exponent form,
// and a float 1/3 that has become a double printing as 0.333333 at 6 digits.
TEST(CommandVoice, EachShapeGivesItsCommandsLineByteForByte) {
    const struct {
        const ProgressShape& shape;
        std::optional<std::int64_t> index;
        double value;
        const char* line;
    } cases[] = {
        {kIndexedProgress, 2, 37.5, "<<{\"currentFileIndex\": 2,\"progress\": 37.5}>>\n"},
        {kIndexedProgress, 0, 100.0 / 3.0, "<<{\"currentFileIndex\": 0,\"progress\": 33.3333}>>\n"},
        {kIndexedProgress, 7, 100.0, "<<{\"currentFileIndex\": 7,\"progress\": 100}>>\n"},
        {kIndexedProgress, 1, 1e-7, "<<{\"currentFileIndex\": 1,\"progress\": 1e-07}>>\n"},
        // A 32-bit fraction prints like the stream prints it.
        {kIndexedProgress, 1, static_cast<float>(1) / static_cast<float>(3),
         "<<{\"currentFileIndex\": 1,\"progress\": 0.333333}>>\n"},
        {kIndexedProgress, 1234567, 0.0, "<<{\"currentFileIndex\": 1234567,\"progress\": 0}>>\n"},
        {kCompactProgress, std::nullopt, 0.25, "<<{\"progress\":0.25}>>\n"},
        {kCompactProgress, std::nullopt, 1.0, "<<{\"progress\":1}>>\n"},
        {kBracedProgress, 1, 40.9, "{{\"currentFileIndex\": 1, \"progress\": 40}}\n"},
        {kBracedProgress, 0, std::numeric_limits<double>::quiet_NaN(),
         "{{\"currentFileIndex\": 0, \"progress\": 0}}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressLine(c.shape, c.index, c.value), c.line) << c.line;
}

TEST(CommandVoice, FixedValueTextsStandAsGiven) {
    EXPECT_EQ(progressLineText(kIndexedProgress, 0, "0.0"), "<<{\"currentFileIndex\": 0,\"progress\": 0.0}>>\n");
    EXPECT_EQ(
        progressLineText({"<<{", "", "", "\"progress\": ", "}>>", ProgressNumber::Shortest6}, std::nullopt, "1.0"),
        "<<{\"progress\": 1.0}>>\n");
}

// TempAppDataEnv supplies the folder that initLogging writes its log file into, and that the check
// reads back.
TEST(CommandVoice, AFailureIsLoggedWrittenAndReturnedTogether) {
    TempAppDataEnv env;
    initLogging(qvLogLevels::INFO, "Wrenfold_Desktop.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    ::testing::internal::CaptureStderr();
    // QV_LOG_SOURCE takes this test's own __FILE__, so the log below shows its unit as
    // "CommandVoice_te". That is the file name without folder or extension, cut to 15 characters.
    EXPECT_EQ(reportFailure(QV_LOG_SOURCE("command_trim"), -2, "Impossible to init BMD ! Code Err : 1"), -2);
    // The log and the error texts differ here, so the checks show that "one blank" goes only to
    // the log and "two  blanks" only to standard error.
    EXPECT_EQ(
        reportFailure(LogSource{"src/media/command_getInfos.cpp", "command_getInfos"}, 2, "one blank", "two  blanks"),
        2);
    // Both error texts run together because reportFailure writes no line end.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Impossible to init BMD ! Code Err : 1two  blanks");
    resetLoggingForTests();  // closes the file
    // The file is read only after the logger is reset, so both ERR lines are already in it.
    const std::string log = readWholeFile(env.logFolder() + "/Wrenfold_Desktop.log");
    EXPECT_NE(log.find("|ERR|"), std::string::npos);
    EXPECT_NE(log.find("|CommandVoice_te| command_trim|Impossible to init BMD ! Code Err : 1\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("|command_getInfo| command_getInfos|one blank\n"), std::string::npos) << log;
}

}  // namespace
