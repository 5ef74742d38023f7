#include <gtest/gtest.h>

#include <string>

#include "fftrim/Trimmer.h"
#include "fftrim/ffmpegLogCapture_testkit.h"

namespace {

struct ShiftCase {
    const char* timecode;
    double seconds;
    AVRational rate;
    const char* expected;
};

TEST(ShiftTimecode, CountsFramesAcrossDropFrameMinutesAndDays) {
    const AVRational ntsc{30000, 1001};
    const AVRational ntscDouble{60000, 1001};
    const ShiftCase cases[] = {
        {"00:59:59;29", 1001.0 / 30000, ntsc, "01:00:00;00"},
        // The first two frame numbers of a minute not divisible by ten do not exist.
        {"00:00:59;29", 1001.0 / 30000, ntsc, "00:01:00;02"},
        {"00:09:59;29", 1001.0 / 30000, ntsc, "00:10:00;00"},
        {"00:00:59;59", 1001.0 / 60000, ntscDouble, "00:01:00;04"},
        {"00:00:59;28", 24 * 1001.0 / 30000, ntsc, "00:01:00;24"},
        {"00:01:00;02", 0.0, ntsc, "00:01:00;02"},
        {"10:00:00:00", 2.0, {25, 1}, "10:00:02:00"},
        {"01:00:00:00", 1.5, {24, 1}, "01:00:01:12"},
        {"01:00:00:00", 24.0 / 25, {25, 1}, "01:00:00:24"},
        // The hours wrap at the day's end, counted plainly or with dropped frames.
        {"23:59:59:24", 1.0 / 25, {25, 1}, "00:00:00:00"},
        {"23:59:59:24", 1.0, {25, 1}, "00:00:00:24"},
        {"23:00:00:00", 26 * 3600.0, {25, 1}, "01:00:00:00"},
        {"23:59:59;29", 1001.0 / 30000, ntsc, "00:00:00;00"},
        // Minute 0 is divisible by ten: no frame number is skipped after midnight.
        {"23:59:59;29", 3 * 1001.0 / 30000, ntsc, "00:00:00;02"},
        {"23:59:59;29", 1.0, ntsc, "00:00:00;29"},
        {"23:59:59;59", 1001.0 / 60000, ntscDouble, "00:00:00;00"},
        // A drop-frame separator at a rate without dropped frames counts plainly.
        {"00:00:00;24", 1.0 / 25, {25, 1}, "00:00:01:00"},
        {"01:00:00:00", 1.0, {0, 0}, "01:00:00:00"},
        {"01:00:00:00", 1.0, {1, 5}, "01:00:00:00"},
        // Fields and shifts too large to count leave the text as it is.
        {"99999999999999999999:00:00:00", 1.0, {25, 1}, "99999999999999999999:00:00:00"},
        {"01:00:00:9223372036854775807", 1.0, {25, 1}, "01:00:00:9223372036854775807"},
        {"01:00:00:00", 3.0e17, ntsc, "01:00:00:00"},
        {"01:00:00:00", 1.0, {2147483647, 1}, "01:00:01:00"},
    };
    for (const ShiftCase& c : cases) {
        std::string timecode = c.timecode;
        shiftTimecode(timecode, c.seconds, c.rate);
        EXPECT_EQ(timecode, c.expected) << c.timecode << " + " << c.seconds << " s at " << c.rate.num << "/"
                                        << c.rate.den;
    }
}

TEST(ShiftTimecode, FrameFieldsOfThreeDigitsAreWrittenWithAWarning) {
    FFmpegLogCapture log;
    std::string timecode = "00:00:00:00";
    // 120 frames per second: 100 frames into a second.
    shiftTimecode(timecode, 100.0 / 120, AVRational{120, 1});
    EXPECT_EQ(timecode, "00:00:00:100");
    bool warned = false;
    for (const auto& [level, text] : FFmpegLogCapture::lines())
        warned |= text.find("Abnormal timecode structure! frames number: 100") != std::string::npos;
    EXPECT_TRUE(warned);
}

}  // namespace
