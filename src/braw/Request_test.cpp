/*
 * Tests the base request class through a minimal subclass that counts its onFinished calls. The
 * tests cover request numbering and tags, pixel-format names, the log written when an unfinished
 * request is destroyed, and how HandleError records errors and handles the lock. They also check
 * the conversion setup picks for every format, when the caller's image becomes the SDK's processed
 * buffer, which fields isLike compares, and the Stopwatch. Each test logs to a file in a temporary
 * app-data folder and reads it back whole.
 */
#include "braw/Request.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "braw/tqBufferManager.h"
#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"

namespace {

class TestRequest : public qvBRAW_Request {
public:
    int finishedCalls = 0;
    // Only finishing is counted; every other hook is the base class's own.
    void onFinished() override { ++finishedCalls; }
};

class RequestTest : public ::testing::Test {
protected:
    TempAppDataEnv data;
    void SetUp() override {
        initLogging(qvLogLevels::INFO, "request_test.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    }
    std::string log() const { return readWholeFile(data.logFolder() + "/request_test.log"); }
};

TEST_F(RequestTest, numbersTagsAndFormatNames) {
    // Each new request takes the next number of a shared counter, so two requests made in a row
    // get next and next + 1.
    const std::uint64_t next = peekNextRequestNumberForTests();
    TestRequest first;
    TestRequest second;
    EXPECT_EQ(first.m_requestNumber, next);
    EXPECT_EQ(second.m_requestNumber, next + 1);
    first.m_clipID = 3;
    first.m_frameIndex = 7;
    // The tag is "[Q-1C" + clip ID + "#" + frame index + "I" + request number + "] ": clip 3,
    // frame 7 gives "[Q-1C3#7I<next>] ".
    EXPECT_EQ(first.tag(), "[Q-1C3#7I" + std::to_string(next) + "] ");
    // Both are marked finished so their destruction is not logged as dropped.
    first.m_finished = true;
    second.m_finished = true;

    EXPECT_EQ(pixelFormatName(0), "-NONE-");
    // Format 15 has no name, as 0 does, while 16 prints as its number.
    EXPECT_EQ(pixelFormatName(15), "-NONE-");
    EXPECT_EQ(pixelFormatName(16), "16");
    EXPECT_EQ(pixelFormatName(PF_BGRA_8_LOW), "BGRA_8_LOW");
    EXPECT_EQ(pixelFormatFromName("ARGB_32_UP"), PF_ARGB_32_UP);
    // The name -NONE- maps back to -1, not to 0.
    EXPECT_EQ(pixelFormatFromName("-NONE-"), -1);
    // Formats 7 and 14 count as up formats, while 6 and 15 do not.
    EXPECT_TRUE(isUpPixelFormat(7));
    EXPECT_TRUE(isUpPixelFormat(14));
    EXPECT_FALSE(isUpPixelFormat(6));
    EXPECT_FALSE(isUpPixelFormat(15));
    // A default request has a low pixel format.
    EXPECT_TRUE(first.hasLowPixelFormat());
}

TEST_F(RequestTest, unfinishedRequestIsLoggedWhenDestroyed) {
    { TestRequest dropped; }
    // A default request has clip ID 2^64−1 and frame 0, and destroying it unfinished logs its tag
    // under the destructor's name.
    EXPECT_NE(log().find("| ~qvBRAW_Request|[Q-1C18446744073709551615#0I"), std::string::npos);
    EXPECT_NE(log().find("qvBRAW_Request Destroyed but not finished !!"), std::string::npos);
}

TEST_F(RequestTest, handleErrorRecordsFinishesAndReleasesTheLockItWasGiven) {
    TestRequest request;
    request.m_mutex.lock({});
    // With lockHeld true, HandleError puts the kind in parentheses before the text, finishes the
    // request, calls onFinished once, releases the held lock and returns 0.
    EXPECT_EQ(request.HandleError(7, 0, "Failed SetResourceFormat on Frame ! ", true), 0);
    EXPECT_EQ(request.m_errorMessage, "(7) Failed SetResourceFormat on Frame ! ");
    EXPECT_EQ(request.m_errorKind, 7);
    EXPECT_TRUE(request.m_finished);
    EXPECT_EQ(request.finishedCalls, 1);
    ASSERT_TRUE(request.m_mutex.try_lock());
    request.m_mutex.unlock();

    TestRequest coded;
    int completions = 0;
    bool handedLock = false;
    coded.m_completionFunction = [&](qvBRAW_Request* done, bool lockHeld) {
        ++completions;
        handedLock = lockHeld;
        EXPECT_EQ(done, &coded);
    };
    // A nonzero HRESULT has its message text appended, and the completion function receives the
    // request and the lockHeld value it was given.
    coded.HandleError(6, E_FAIL, "ReadComplete called with error code - ", false);
    EXPECT_EQ(coded.m_errorMessage, "(6) ReadComplete called with error code - Unspecified error");
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(handedLock);
    EXPECT_NE(log().find("| HandleError|" + coded.tag() + "(6) ReadComplete called"), std::string::npos);
}

// One expected outcome of setup for a target format and downscale flag.
struct SetupRow {
    std::uint8_t format;
    bool downscale;
    std::int32_t kind;       // 0: setup throws
    const char* exception;   // its text
    std::uint32_t resource;  // resource format asked of the SDK
    std::uint8_t bytes;
};

// Every target format with and without downscale: its kind, resource format and bytes per pixel.
TEST_F(RequestTest, setupChoosesTheConversionOfEveryFormat) {
    const std::uint32_t bgra = brawFourCC("bgra"), rgba = brawFourCC("rgba"), la16 = brawFourCC("16la"),
                        al16 = brawFourCC("16al"), f32a = brawFourCC("f32a"), f32s = brawFourCC("f32s");
    // Without downscale, formats 0, 2, 3, 14 and 15 throw; with downscale, 0 to 3, 10, 13 and 14
    // throw. Every other row gives a conversion kind, resource format and bytes per pixel, for
    // example format 6 needing 16 bytes per pixel in f32a.
    const SetupRow rows[] = {
        {0, false, 0, "No implemented yet : targetPixel -NONE-", 0, 0},
        {1, false, 2, nullptr, rgba, 4},
        {2, false, 0, "Unknown BM Pixel format", 0, 0},
        {3, false, 0, "Unknown BM Pixel format", 0, 0},
        {4, false, 1, nullptr, bgra, 4},
        {5, false, 4, nullptr, la16, 8},
        {6, false, 7, nullptr, f32a, 16},
        {7, false, 12, nullptr, rgba, 4},
        {8, false, 13, nullptr, al16, 8},
        {9, false, 14, nullptr, f32s, 12},
        {10, false, 18, nullptr, f32a, 16},
        {11, false, 19, nullptr, f32a, 16},
        {12, false, 21, nullptr, rgba, 4},
        {13, false, 23, nullptr, bgra, 4},
        {14, false, 0, "No implemented yet : targetPixel RGB_8_UP", 0, 0},
        {15, false, 0, "No implemented yet : targetPixel -NONE-", 0, 0},
        {0, true, 0, "No implemented yet : Downscale and targetPixel -NONE-", 0, 0},
        {1, true, 0, "No implemented yet : Downscale and targetPixel ARGB_8_LOW", 0, 0},
        {2, true, 0, "No implemented yet : Downscale and targetPixel ARGB_16_LOW", 0, 0},
        {3, true, 0, "No implemented yet : Downscale and targetPixel ARGB_32_LOW", 0, 0},
        {4, true, 15, nullptr, bgra, 4},
        {5, true, 16, nullptr, la16, 8},
        {6, true, 17, nullptr, f32a, 16},
        {7, true, 9, nullptr, rgba, 4},
        {8, true, 10, nullptr, al16, 8},
        {9, true, 11, nullptr, f32s, 12},
        {10, true, 0, "No implemented yet : Downscale and targetPixel BGRA_16_UP", 0, 0},
        {11, true, 20, nullptr, f32a, 16},
        {12, true, 22, nullptr, rgba, 4},
        {13, true, 0, "No implemented yet : Downscale and targetPixel BGRA_8_UP", 0, 0},
        {14, true, 0, "No implemented yet : Downscale and targetPixel RGB_8_UP", 0, 0},
    };
    for (const SetupRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.format) + (row.downscale ? " downscale" : ""));
        TestRequest request;
        request.m_downscale = row.downscale;
        if (row.exception) {
            try {
                // Frame 5 of a count of 5 with no buffer manager: setup reaches the format choice,
                // needs no read and finishes the request.
                request.setup(2, 5, 5, nullptr, 64, row.format, false, nullptr);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), row.exception);
            }
        } else {
            request.setup(2, 5, 5, nullptr, 64, row.format, false, nullptr);
        }
        // After a throw the kind and resource format are still 0, as the rows state.
        EXPECT_EQ(request.m_pxlConvAlgo, row.kind);
        EXPECT_EQ(request.m_resourceFormat, row.resource);
        if (row.bytes) {
            EXPECT_EQ(request.m_bytesPerPixel, row.bytes);
        }
        // Steps before the choice stay done: frame 5 of 5 needs no read, no buffers finishes it.
        EXPECT_FALSE(request.m_needsRead);
        EXPECT_TRUE(request.m_finished);
        EXPECT_EQ(request.m_frameIndex, 5u);
    }
    // Format 4 appears by its name BGRA_8_LOW in setup's log line for frame 5 of 5.
    EXPECT_NE(log().find("Request Setup - F:5/5 - BGRA_8_LOW - GPU:X - E:0"), std::string::npos);
}

// The final image becomes the SDK's processed buffer only when its layout is the SDK's own.
TEST_F(RequestTest, setupHandsTheFinalImageToTheSdkOnlyForItsOwnLayout) {
    struct Row {
        const char* name;
        std::uint8_t format;
        std::int32_t rowBytes;
        std::int32_t regionX;
        std::uint32_t targetWidth;
        bool downscale;
        bool gpuOutput;
        bool direct;
    };
    // Only packed rows with no x offset, a full-size target, no downscale and CPU output in BGRA
    // 8, BGRA float or RGBA 8 are direct. A 17-byte row instead of 4×4, an offset, a narrower
    // target, a downscale, GPU output or ARGB each leave the buffer manager owning its own
    // processed buffer.
    const Row rows[] = {
        {"packed BGRA 8", PF_BGRA_8_LOW, 16, 0, 4, false, false, true},
        {"packed BGRA float", PF_BGRA_32_LOW, 64, 0, 4, false, false, true},
        {"packed RGBA 8", PF_RGBA_8_UP, 16, 0, 4, false, false, true},
        {"one byte of row padding", PF_BGRA_8_LOW, 17, 0, 4, false, false, false},
        {"a window", PF_BGRA_8_LOW, 16, 1, 4, false, false, false},
        {"another render target", PF_BGRA_8_LOW, 16, 0, 3, false, false, false},
        {"a downscale", PF_BGRA_8_LOW, 16, 0, 4, true, false, false},
        {"GPU output", PF_BGRA_8_LOW, 16, 0, 4, false, true, false},
        {"a layout to convert", PF_ARGB_8_UP, 16, 0, 4, false, false, false},
    };
    // 4 × 2 × 16 = 128 bytes holds 2 rows of the widest row tried, 64 bytes.
    std::vector<std::uint8_t> image(4 * 2 * 16);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestRequest request;
        request.m_width = 4;
        request.m_height = 2;
        request.m_targetWidth = row.targetWidth;
        request.m_targetHeight = 2;
        request.m_regionX = row.regionX;
        request.m_downscale = row.downscale;
        auto* buffers = new tqBufferManager(nullptr, nullptr, nullptr);
        buffers->m_gpuOutput = row.gpuOutput;
        // Frame 0 of a count of 3 needs a read, unlike frame 5 of 5 above.
        request.setup(1, 0, 3, buffers, row.rowBytes, row.format, false, image.data());
        EXPECT_EQ(buffers->m_ownsProcessedBuffer, !row.direct);
        EXPECT_EQ(buffers->m_processedBuffer, row.direct ? image.data() : nullptr);
        if (row.direct) {
            // A direct buffer's capacity is the height times the row bytes: 2 × 16 = 32 for BGRA 8
            // and 2 × 64 = 128 for float.
            EXPECT_EQ(buffers->m_processedCapacity, 2u * row.rowBytes);
        }
        // The final image stays the caller's in every row, and the buffer manager takes the
        // request's number with queue number −1.
        EXPECT_EQ(buffers->m_finalImageBuffer, image.data());
        EXPECT_EQ(buffers->m_requestNumber, request.m_requestNumber);
        EXPECT_EQ(buffers->m_queueNumber, -1);
        EXPECT_TRUE(request.m_needsRead);
        request.m_finished = true;
    }
    EXPECT_NE(log().find("| setAllocatedProcessedBuffer|[Q-1C1#0I"), std::string::npos);

    // Re-armed for a layout of its own, the request takes the caller's image back from the SDK.
    TestRequest request;
    request.m_width = 4;
    request.m_height = 2;
    request.m_targetWidth = 4;
    request.m_targetHeight = 2;
    auto* buffers = new tqBufferManager(nullptr, nullptr, nullptr);
    request.setup(1, 0, 3, buffers, 16, PF_BGRA_8_LOW, false, image.data());
    EXPECT_FALSE(buffers->m_ownsProcessedBuffer);
    // Setting up again for ARGB on the same buffers makes the processed buffer an owned one again,
    // with the direct pointer cleared.
    request.setup(1, 1, 3, buffers, 16, PF_ARGB_8_UP, false, image.data());
    EXPECT_TRUE(buffers->m_ownsProcessedBuffer);
    EXPECT_EQ(buffers->m_processedBuffer, nullptr);
    request.m_finished = true;
}

TEST_F(RequestTest, isLikeComparesWhatTheImageDependsOn) {
    TestRequest a;
    TestRequest b;
    a.m_finished = b.m_finished = true;
    EXPECT_TRUE(a.isLike(b));
    a.m_attributes.setFrameAttributes = b.m_attributes.setFrameAttributes = true;
    setFixedText(a.m_attributes.timecode, "01:00:00:00");
    EXPECT_TRUE(a.isLike(b));  // the timecode is not compared
    a.m_queueNumber = 3;
    // Queue number 0xFFFFFFFE matches queue 3 here, whereas 4 does not.
    b.m_queueNumber = 0xFFFFFFFEu;
    EXPECT_TRUE(a.isLike(b));
    b.m_queueNumber = 4;
    EXPECT_FALSE(a.isLike(b));
    b.m_queueNumber = 3;
    // A saturation difference is ignored under the default gamma, but once both use the custom
    // gamma the tone values are compared.
    a.m_attributes.toneValues.saturation = 2.0f;
    EXPECT_TRUE(a.isLike(b));
    setFixedText(a.m_attributes.gamma, "Blackmagic Design Custom");
    setFixedText(b.m_attributes.gamma, "Blackmagic Design Custom");
    EXPECT_FALSE(a.isLike(b));
    b.m_attributes.toneValues.saturation = 2.0f;
    EXPECT_TRUE(a.isLike(b));
    // Exposure, frame index, the synchronous flag and setFrameAttributes itself are each compared.
    b.m_attributes.exposure = 0.5f;
    EXPECT_FALSE(a.isLike(b));
    b.m_attributes.exposure = a.m_attributes.exposure;
    b.m_frameIndex = 1;
    EXPECT_FALSE(a.isLike(b));
    b.m_frameIndex = 0;
    b.m_synchronous = true;
    EXPECT_FALSE(a.isLike(b));
    b.m_synchronous = false;
    b.m_attributes.setFrameAttributes = false;
    EXPECT_FALSE(a.isLike(b));
    // Without frame attributes nothing of them is compared.
    a.m_attributes.setFrameAttributes = false;
    a.m_attributes.exposure = 4.0f;
    EXPECT_TRUE(a.isLike(b));
}

TEST_F(RequestTest, stopwatchLapsInMicrosecondsOnlyOnceStarted) {
    Stopwatch watch;
    // A stopwatch that has not been started laps 0; once started it is running and a lap never
    // moves m_lastTime backwards.
    EXPECT_EQ(watch.lap(), 0u);
    watch.start();
    EXPECT_FALSE(watch.m_stopped);
    const std::uint64_t before = watch.m_lastTime;
    watch.lap();
    EXPECT_GE(watch.m_lastTime, before);
}

}  // namespace
