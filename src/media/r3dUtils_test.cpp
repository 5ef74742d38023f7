/*
 * Checks getR3DInfos and parseR3DIntegerText against a RED library that MediaSdkEnv puts in the
 * panel folder for each test. Each fixture test loads the library in SetUp and releases it in
 * TearDown, so every getR3DInfos call runs with the library loaded. describe writes a clip from
 * header lines, describes it and returns the compact JSON or the failure message. The tests
 * compare that text whole or look for fragments in it.
 */
#include "media/r3dUtils.h"

#include <gtest/gtest.h>

#include "media/cameraRawSdkLoading.h"
#include "media/media_testkit.h"

namespace {

// The RED stand-in loaded from the panel folder for one test.
class R3dInfos : public ::testing::Test {
protected:
    void SetUp() override {
        MediaSdkEnv::putRedLibrary(m_env.byName());
        // An ASSERT here ends the test at once, so no getR3DInfos call runs without the library
        // loaded.
        ASSERT_EQ(initR3D(), 0);
    }
    // Pairs with initR3D so that each test starts from a fresh load.
    void TearDown() override { releaseR3D(); }

    // The clip's object in compact form, or the failure's message.
    std::string describe(const std::string& lines, const std::string& name = "clip.R3D") {
        JsonDocument document;
        document.init(true);
        JsonValue clip(rapidjson::kObjectType);
        // The clip's values are allocated in document, so clip must be described before it is
        // added to that same document.
        const QvResult result = getR3DInfos(m_env.redClip(name, lines), document, clip);
        // Failures come back as their message text, so one helper serves both the success tests
        // and the failure tests.
        if (result.error) return std::string(result.messageText());
        // Nests the result under "clip", so expected texts begin with {"clip":.
        document.addValue(document.root(), "clip", clip);
        return document.toString();
    }

    MediaSdkEnv m_env;
};

// The rows bracket the 32-bit limit: 2147483647 is accepted and 2147483648 is refused. Spaces, a
// plus sign, a decimal point and hex are all refused.
TEST(R3DIntegerText, onlyDigitsWithAnOptionalMinusThatFit32Bits) {
    const struct {
        const char* text;
        bool ok;
        int value;
    } rows[] = {
        {"24000", true, 24000}, {"-5", true, -5},   {"0", true, 0},           {"2147483647", true, 2147483647},
        {"", false, 0},         {"-", false, 0},    {"24.0", false, 0},       {" 24", false, 0},
        {"24 ", false, 0},      {"+24", false, 0},  {"2147483648", false, 0}, {"99999999999", false, 0},
        {"abc", false, 0},      {"0x10", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        int value = 0;
        EXPECT_EQ(parseR3DIntegerText(row.text, value), row.ok);
        // The value is checked only on success; the header promises nothing about it after a false
        // result.
        if (row.ok) {
            EXPECT_EQ(value, row.value);
        }
    }
}

TEST_F(R3dInfos, fullDescriptionInOrder) {
    const std::string text = describe(
        "frame_count = 48\nframe_rate = 23.976\nstart_timecode = 01:00:00:00\nwidth = 8192\nheight = 4320\n"
        "audio_channels = 2\naudio_samples = 96000\naudio_block_max = 4096\n"
        "meta.framerate_numerator = 24000\nmeta.framerate_denominator = 1001\nmeta.samplerate = 48000\n"
        "meta.sample_size = 24\nmeta.timecode = 02:00:00:00\nmeta.camera = Stand-in\n");
    // The "meta." items keep their order without the prefix, so "timecode" appears twice: once
    // from start_timecode, then from meta.timecode. frameRateFloat is 23.976 held as a float and
    // then widened. The audio duration is audio_samples (96000).
    EXPECT_EQ(text,
              "{\"clip\":{\"Result\":{\"MainStreamIndex\":0},"
              "\"metadata\":{\"timecode\":\"01:00:00:00\",\"framerate_numerator\":\"24000\","
              "\"framerate_denominator\":\"1001\",\"samplerate\":\"48000\",\"sample_size\":\"24\","
              "\"timecode\":\"02:00:00:00\",\"camera\":\"Stand-in\",\"videoTrackCount\":\"1\","
              "\"timecodeFrameRate\":\"24.000000\",\"audioBlocksMaxSize\":\"4096\"},"
              "\"Streams\":[{\"Type\":\"Video\",\"Index\":0,\"Codec\":\"RED\",\"codec_tag\":\"r3d\",\"codec_id\":-2,"
              "\"Supported\":1,\"nb_frames\":48,\"frameRateFloat\":23.97599983215332,\"width\":8192,\"height\":4320,"
              "\"r_frame_rate\":{\"num\":24000,\"den\":1001}},"
              "{\"Type\":\"Audio\",\"Index\":1,\"Codec\":\"R3D\",\"codec_tag\":\"r3d\",\"codec_id\":-2,"
              "\"Supported\":1,\"channels\":2,\"duration\":96000,\"sample_rate\":48000,"
              "\"bits_per_coded_sample\":24}]}}");
}

// Shows that the order of the two items does not matter and that a repeated numerator keeps its
// first value (25, not 30). A decimal, zero, negative, non-numeric, overflowing or missing part
// gives no r_frame_rate at all.
TEST_F(R3dInfos, frameRateItems) {
    const struct {
        const char* items;
        const char* rate;  // the expected member, or nullptr for none
    } rows[] = {
        {"meta.framerate_numerator = 24000\nmeta.framerate_denominator = 1001\n", "{\"num\":24000,\"den\":1001}"},
        {"meta.framerate_denominator = 1001\nmeta.framerate_numerator = 24000\n", "{\"num\":24000,\"den\":1001}"},
        {"meta.framerate_numerator = 25\nmeta.framerate_denominator = 1\nmeta.framerate_numerator = 30\n",
         "{\"num\":25,\"den\":1}"},
        {"meta.framerate_numerator = 24.0\nmeta.framerate_denominator = 1\n", nullptr},
        {"meta.framerate_numerator = 0\nmeta.framerate_denominator = 1\n", nullptr},
        {"meta.framerate_numerator = -24\nmeta.framerate_denominator = 1\n", nullptr},
        {"meta.framerate_numerator = 24\nmeta.framerate_denominator = abc\n", nullptr},
        {"meta.framerate_numerator = 99999999999\nmeta.framerate_denominator = 1001\n", nullptr},
        {"meta.framerate_numerator = 24\n", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.items);
        const std::string text = describe(row.items);
        const auto at = text.find("\"r_frame_rate\":");
        if (row.rate) {
            // 15 is the length of "\"r_frame_rate\":", so the substring starts at the rate's
            // value.
            EXPECT_EQ(text.substr(at + 15, std::string(row.rate).size()), row.rate) << text;
        } else {
            EXPECT_EQ(at, std::string::npos) << text;
        }
    }
}

// An unreadable or overflowing samplerate or sample_size gives 0; the member stays in the stream
// rather than being dropped.
TEST_F(R3dInfos, audioItemsAndTheirAbsence) {
    const struct {
        const char* items;
        const char* expected;
    } rows[] = {
        {"audio_samples = 10\nmeta.sample_size = 16\nmeta.samplerate = 44100\n",
         "\"sample_rate\":44100,\"bits_per_coded_sample\":16"},
        {"audio_samples = 10\nmeta.samplerate = x\nmeta.sample_size = 99999999999\n",
         "\"sample_rate\":0,\"bits_per_coded_sample\":0"},
        {"audio_samples = 10\n", "\"sample_rate\":0,\"bits_per_coded_sample\":0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.items);
        EXPECT_NE(describe(row.items).find(row.expected), std::string::npos) << describe(row.items);
    }
    // Without audio_samples no Audio stream is made, yet audioBlocksMaxSize is still written, as
    // "0".
    const std::string silent = describe("meta.samplerate = 48000\n");
    EXPECT_EQ(silent.find("\"Audio\""), std::string::npos);
    EXPECT_NE(silent.find("\"audioBlocksMaxSize\":\"0\""), std::string::npos);
}

// Only kind 1 is marked Supported. Kinds 3, 4 and 7 each name their video differently, but all
// give the same audio codec. Note "r3d ne" with a space for the video of kind 4, against "r3d_ne"
// for the audio.
TEST_F(R3dInfos, kindNamesTheStreams) {
    const struct {
        int kind;
        const char* video;
        const char* audio;
    } rows[] = {
        {1, "\"Codec\":\"RED\",\"codec_tag\":\"r3d\",\"codec_id\":-2,\"Supported\":1",
         "\"Codec\":\"R3D\",\"codec_tag\":\"r3d\",\"codec_id\":-2,\"Supported\":1"},
        {3, "\"Codec\":\"NEV\",\"codec_tag\":\"nev\",\"codec_id\":-2,\"Supported\":0",
         "\"Codec\":\"R3D NE (Nikon)\",\"codec_tag\":\"r3d_ne\",\"codec_id\":-2,\"Supported\":0"},
        {4, "\"Codec\":\"R3D NE (Nikon)\",\"codec_tag\":\"r3d ne\",\"codec_id\":-2,\"Supported\":0",
         "\"Codec\":\"R3D NE (Nikon)\",\"codec_tag\":\"r3d_ne\",\"codec_id\":-2,\"Supported\":0"},
        {7, "\"Codec\":\"R3D Unknown\",\"codec_tag\":\"unknown\",\"codec_id\":-2,\"Supported\":0",
         "\"Codec\":\"R3D NE (Nikon)\",\"codec_tag\":\"r3d_ne\",\"codec_id\":-2,\"Supported\":0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const std::string text = describe("kind = " + std::to_string(row.kind) + "\naudio_samples = 5\n");
        EXPECT_NE(text.find(std::string("\"Type\":\"Video\",\"Index\":0,") + row.video), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"Type\":\"Audio\",\"Index\":1,") + row.audio), std::string::npos) << text;
    }
    // The log line must appear at least once across these runs; the test does not check which kind
    // writes it.
    EXPECT_NE(m_env.log().find("| getR3DInfos|R3D NE file detected (Nikon ZR) - Trim not supported by R3D SDK"),
              std::string::npos);
}

TEST_F(R3dInfos, loadFailuresAddNothing) {
    // load_status forces the load status. An unknown key, like a missing file below, gives status
    // 2.
    EXPECT_EQ(describe("load_status = 7\n"), "Error while loading Clip. Status : 7");
    EXPECT_EQ(describe("no_such_key = 1\n"), "Error while loading Clip. Status : 2");
    JsonDocument document;
    JsonValue clip(rapidjson::kObjectType);
    // Called directly so the untouched clip object can be checked for no members, which describe
    // cannot show.
    const QvResult missing = getR3DInfos(m_env.root() + "/missing.R3D", document, clip);
    EXPECT_EQ(std::string(missing.messageText()), "Error while loading Clip. Status : 2");
    EXPECT_EQ(clip.MemberCount(), 0u);
}

TEST_F(R3dInfos, timecodeOfTheFirstFrameAtTheTimecodeRate) {
    // 29.97 gives a timecode rate of 30, just as 23.976 gives 24 above; the start timecode is kept
    // as written.
    const std::string text = describe("frame_rate = 29.97\nstart_timecode = 00:59:59:29\n");
    EXPECT_NE(text.find("\"timecode\":\"00:59:59:29\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"timecodeFrameRate\":\"30.000000\""), std::string::npos) << text;
}

}  // namespace
