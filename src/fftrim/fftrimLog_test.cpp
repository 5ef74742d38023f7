/*
 * Checks the tool's exceptions and its log path into FFmpeg, and how messages logged on another
 * thread are held and replayed. Each test installs an FFmpegLogCapture, whose lines() are (FFmpeg
 * level, text) pairs as FFmpeg's log received them. A test that replaces fftrimLogFunction calls
 * resetFftrimLogFunction() before it ends, so that later tests log to FFmpeg again.
 */
#include "fftrim/fftrimLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fftrim/ffmpegLogCapture_testkit.h"

extern "C" {
#include <libavutil/error.h>
}

using fftrim::Exception;
using fftrim::Exception2;

namespace {

TEST(FftrimException, ErrorCodeFormAppendsFFmpegText) {
    // The error-code form formats the message first, then appends " AvError: " and FFmpeg's text
    // for the code.
    const Exception plain(AVERROR(ENOENT), "avformat_open_input() on input file %s", "/no/such.mov");
    EXPECT_EQ(plain.message,
              "avformat_open_input() on input file /no/such.mov AvError: " + avErrorText(AVERROR(ENOENT)));
    EXPECT_EQ(avErrorText(AVERROR(ENOENT)), "No such file or directory");
    // A plain Exception carries no position: file stays empty and line stays 0.
    EXPECT_TRUE(plain.file.empty());
    EXPECT_EQ(plain.line, 0);

    const Exception2 positioned("src/fftrim/Trimmer.cpp", 12, "Trimmer::Base::Render", AVERROR_EOF, "av_read_frame()");
    EXPECT_EQ(positioned.message, "av_read_frame() AvError: End of file");
    // Exception2 keeps only the part after the last '/', so "src/fftrim/Trimmer.cpp" becomes
    // "Trimmer.cpp".
    EXPECT_EQ(positioned.file, "Trimmer.cpp");
    EXPECT_EQ(positioned.line, 12);
    EXPECT_EQ(positioned.function, "Trimmer::Base::Render");

    // Copying into the base keeps every field.
    const Exception copy = positioned;
    EXPECT_EQ(copy.file, "Trimmer.cpp");
    EXPECT_EQ(copy.function, "Trimmer::Base::Render");
}

TEST(FftrimException, SourcePathIsCutToItsFileName) {
    const struct {
        const char* path;
        const char* file;
    } cases[] = {
        {"C:\\work\\fftrim\\Trimmer.cpp", "Trimmer.cpp"},
        {"src/fftrim\\sub\\Trimmer.cpp", "fftrim\\sub\\Trimmer.cpp"},
        {"/abs/path/fftrimMain.cpp", "fftrimMain.cpp"},
        {"Decoder.cpp", "Decoder.cpp"},
    };
    for (const auto& c : cases) {
        const Exception2 e(c.path, 1, "f", "x");
        EXPECT_EQ(e.file, c.file) << c.path;
    }
}

TEST(FftrimException, NullTextPrintsAsNull) {
    // Read through volatile: seen as a constant null, it makes the compiler warn about the very
    // call this test makes.
    const char* volatile absent = nullptr;
    const Exception e("%s/%s is not integer.", "MainStreamIndex", absent);
    // The null argument prints as "(null)" instead of ending the formatting.
    EXPECT_EQ(e.message, "MainStreamIndex/(null) is not integer.");
}

TEST(FftrimLog, ReportsGoToFFmpegVerbatim) {
    FFmpegLogCapture capture;
    // The "%s" in the argument reaches the output unchanged, which shows that the report is
    // written verbatim and not formatted a second time.
    fftrim::reportException(Exception("%s", "100%s done"));
    fftrim::reportException(Exception2("a/b/Trimmer.cpp", 7, "Trimmer::Base::flush", "trailer"));
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0], std::make_pair(AV_LOG_ERROR, std::string("100%s done\r\n")));
    // The message and its position go out as one FFmpeg line, and each part ends in CR LF.
    EXPECT_EQ(capture.lines()[1].second, "trailer\r\n[Trimmer.cpp, 7, Trimmer::Base::flush()]\r\n");
}

TEST(FftrimLog, UnknownLevelIsAnnouncedThenWrittenAsError) {
    FFmpegLogCapture capture;
    // Level 7 is outside the enum, so a line naming it comes first and the text then goes out at
    // Error.
    logTextToFFmpeg(static_cast<LogLevel>(7), "text");
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0], std::make_pair(AV_LOG_ERROR, std::string("Unknown LogLevel: 7\r\n")));
    EXPECT_EQ(capture.lines()[1], std::make_pair(AV_LOG_ERROR, std::string("text\r\n")));
}

TEST(FftrimLog, LevelsMapToFFmpegLevels) {
    FFmpegLogCapture capture;
    logToFFmpeg(LogLevel::Info, "VERSION: %s %s", "fftrim", "6.13.2");
    logTextToFFmpeg(LogLevel::Warning, "w");
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0], std::make_pair(AV_LOG_INFO, std::string("VERSION: fftrim 6.13.2\r\n")));
    EXPECT_EQ(capture.lines()[1].first, AV_LOG_WARNING);
}

TEST(FftrimLog, EmptyLogFunctionDropsMessages) {
    FFmpegLogCapture capture;
    // An empty target drops the message: it does not fall back to FFmpeg's log.
    fftrimLogFunction = nullptr;
    fftrimLog(LogLevel::Error, "lost %d", 1);
    EXPECT_TRUE(capture.lines().empty());

    std::vector<std::string> routed;
    fftrimLogFunction = [&routed](LogLevel, const std::string& text) { routed.push_back(text); };
    fftrimLog(LogLevel::Warning, "kept %d", 2);
    resetFftrimLogFunction();
    // After the reset the default target logTextToFFmpeg writes again, adding CR LF.
    fftrimLog(LogLevel::Info, "to ffmpeg");
    EXPECT_EQ(routed, std::vector<std::string>{"kept 2"});
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].second, "to ffmpeg\r\n");
}

TEST(FftrimLog, CurrentExceptionIsReportedByKind) {
    FFmpegLogCapture capture;
    try {
        throw std::runtime_error("disk gone");
    } catch (...) {
        // A std::exception is reported by its what() text; the extra text follows " => " on a
        // second line, with the handler's cut file name, line and function.
        fftrim::reportCurrentException("x/fftrimMain.cpp", 42, "fftrimMain", "request %d", 3);
    }
    try {
        throw 5;
    } catch (...) {
        // Without a format the " => " prefix is still written, with nothing after it.
        fftrim::reportCurrentException("fftrimMain.cpp", 43, "fftrimMain");
    }
    ASSERT_EQ(capture.lines().size(), 4u);
    EXPECT_EQ(capture.lines()[0].second, "disk gone\r\n");
    EXPECT_EQ(capture.lines()[1].second, " => request 3\r\n[fftrimMain.cpp, 42, fftrimMain()]\r\n");
    EXPECT_EQ(capture.lines()[2].second, "Exception of unknown type.\r\n");
    EXPECT_EQ(capture.lines()[3].second, " => \r\n[fftrimMain.cpp, 43, fftrimMain()]\r\n");
}

}  // namespace

namespace {

TEST(HeldMessagesTest, AThreadsMessagesWaitAndReplayInOrderOnTheCaller) {
    FFmpegLogCapture capture;
    std::vector<std::pair<LogLevel, std::string>> routed;
    fftrimLogFunction = [&routed](LogLevel level, const std::string& text) { routed.emplace_back(level, text); };

    HeldMessages held;
    std::thread worker([&held] {
        HoldMessages hold(held);
        fftrimLog(LogLevel::Warning, "tool %d", 1);
        // FFmpeg's own line from the held thread waits with the tool's messages.
        av_log(nullptr, AV_LOG_WARNING, "library %s\n", "2");
        fftrimLog(LogLevel::Error, "tool %d", 3);
    });
    // Joining first means every message of the worker has been logged before anything is checked.
    worker.join();
    // Meanwhile nothing went out, and this thread, which holds nothing, logs as usual.
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(routed.empty());
    // This thread holds nothing, so its message goes out at once, ahead of the replayed ones.
    fftrimLog(LogLevel::Info, "caller");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_FALSE(held.empty());

    held.replay();
    EXPECT_TRUE(held.empty());
    const std::vector<std::pair<LogLevel, std::string>> expectedTool = {
        {LogLevel::Info, "caller"}, {LogLevel::Warning, "tool 1"}, {LogLevel::Error, "tool 3"}};
    EXPECT_EQ(routed, expectedTool);
    const std::vector<std::pair<int, std::string>> expectedLibrary = {{AV_LOG_WARNING, "library 2\n"}};
    // The library line comes back with its own "\n" and no CR LF, because replay hands it on as
    // FFmpeg produced it.
    EXPECT_EQ(capture.lines(), expectedLibrary);
    resetFftrimLogFunction();
}

TEST(HeldMessagesTest, HoldsNestAndEndWithTheirScope) {
    std::vector<std::string> routed;
    fftrimLogFunction = [&routed](LogLevel, const std::string& text) { routed.push_back(text); };
    HeldMessages outer;
    HeldMessages inner;
    {
        HoldMessages holdOuter(outer);
        fftrimLog(LogLevel::Warning, "a");
        {
            // The inner hold takes only "b"; when it ends, "c" goes back to the outer hold.
            HoldMessages holdInner(inner);
            fftrimLog(LogLevel::Warning, "b");
        }
        fftrimLog(LogLevel::Warning, "c");
    }
    fftrimLog(LogLevel::Warning, "d");
    EXPECT_EQ(routed, std::vector<std::string>{"d"});
    inner.replay();
    outer.replay();
    // Replaying inner before outer puts "b" ahead of "a" and "c": order follows the replay calls,
    // not the time of logging.
    EXPECT_EQ(routed, (std::vector<std::string>{"d", "b", "a", "c"}));
    resetFftrimLogFunction();
}

}  // namespace
