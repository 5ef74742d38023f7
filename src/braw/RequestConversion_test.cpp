/*
 * Checks the pixel conversion that HeavyProcessing runs from a request's processed image into its
 * final image, using byte vectors owned by the test in place of SDK resources. Conversion builds a
 * TestRequest with a fresh tqBufferManager and fills the processed bytes with a traceable pattern.
 * Its target sets the final geometry and fills the final image with 0xEE, and run points the
 * buffer manager at both images before calling HeavyProcessing. Each test then compares the final
 * bytes with the layout its kind should produce, or checks that an early end left every 0xEE byte
 * alone and wrote its log line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "braw/Request.h"
#include "braw/tqBufferManager.h"
#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"

namespace {

// Gives onFinished an empty body, so a request can be built here and HeavyProcessing driven
// directly with nothing else happening when the request finishes.
class TestRequest : public qvBRAW_Request {
public:
    void onFinished() override {}
};

// A request with a processed image in memory of our own and a final image, as the process
// callback leaves them; nothing here touches an SDK.
struct Conversion {
    std::shared_ptr<TestRequest> request = std::make_shared<TestRequest>();
    // run reports this vector's current size as both the capacity and the image size, so a test
    // that reassigns it changes the source length the conversion sees.
    std::vector<std::uint8_t> processed;
    // Every byte starts as 0xEE (set in target), so any byte the conversion does not write stays
    // recognisable in the comparisons.
    std::vector<std::uint8_t> final;

    // kind's source layout comes from setup's tables; width x height processed pixels.
    Conversion(std::int32_t kind, std::uint32_t width, std::uint32_t height) {
        // Built with no resource manager and no decoders; the tests set only its buffer pointers,
        // sizes and ownership flag.
        request->m_bufferManager = new tqBufferManager(nullptr, nullptr, nullptr);
        request->m_pxlConvAlgo = kind;
        request->m_resourceFormat = resourceFormatOfKind(kind);
        // The bytes per pixel come from the kind's resource format, and the processed size below
        // is width * height * that count. For example, kind 7 at 3x2 has 16 bytes per pixel:
        // 48-byte rows and 96 bytes in all, as the window test relies on.
        request->m_bytesPerPixel = static_cast<std::uint8_t>(resourceFormatBytes(request->m_resourceFormat));
        request->m_processedWidth = width;
        request->m_processedHeight = height;
        processed.resize(std::size_t(width) * height * request->m_bytesPerPixel);
        // Byte i holds (i * 7 + 3) truncated to 8 bits (3, 10, 17, 24, ...), so a copied byte can
        // be traced back to its source offset.
        for (std::size_t i = 0; i < processed.size(); ++i)
            processed[i] = static_cast<std::uint8_t>(i * 7 + 3);
        request->m_finished = true;
    }
    ~Conversion() {
        // The images are ours, not SDK resources.
        request->m_bufferManager->m_processedBuffer = nullptr;
    }
    // The final image: width x height pixels of pixelBytes with rowBytes, filled with 0xEE.
    void target(std::uint32_t width, std::uint32_t height, std::int32_t rowBytes, std::size_t bytes = 0) {
        // Sets the final size and the target size to the same values; tests that need a narrower
        // window or a zero target overwrite m_targetWidth and m_targetHeight afterwards.
        request->m_width = width;
        request->m_height = height;
        request->m_targetWidth = width;
        request->m_targetHeight = height;
        request->m_rowBytes = rowBytes;
        // With no explicit byte count, the buffer is height times the absolute pitch, so a
        // bottom-up negative pitch still gets a full image; 3 rows at -16 give 48 bytes.
        final.assign(bytes ? bytes : std::size_t(height) * std::size_t(rowBytes < 0 ? -rowBytes : rowBytes), 0xEE);
    }
    // A destination other than the start of final can be given, as the bottom-up test does by
    // passing the address of the last row in memory.
    int run(std::uint8_t* destination = nullptr) {
        tqBufferManager& buffers = *request->m_bufferManager;
        buffers.m_processedBuffer = processed.data();
        buffers.m_processedCapacity = static_cast<std::uint32_t>(processed.size());
        buffers.m_processedImageSizeBytes = static_cast<std::uint32_t>(processed.size());
        buffers.m_finalImageBuffer = destination ? destination : final.data();
        // Returns HeavyProcessing's result: 0 after a conversion or a tolerated early end, 1 where
        // these tests expect a refusal or a kind with no conversion.
        return request->HeavyProcessing();
    }
};

// Reads the index-th 16-bit value through memcpy, so the byte vector needs no alignment; the value
// is in host byte order.
std::uint16_t u16(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + 2 * index, 2);
    return value;
}
float f32(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    float value;
    std::memcpy(&value, bytes.data() + 4 * index, 4);
    return value;
}

class ConversionTest : public ::testing::Test {
protected:
    // Supplies logFolder(), from which log() reads back the file that initLogging writes.
    TempAppDataEnv data;
    void SetUp() override {
        // Logging at INFO into conversion_test.log lets tests search for the lines HeavyProcessing
        // writes on its early ends.
        initLogging(qvLogLevels::INFO, "conversion_test.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    }
    std::string log() const { return readWholeFile(data.logFolder() + "/conversion_test.log"); }
};

// Final byte 0 is 255 and each later final byte is the source byte before it. Here 10, 20, 30, 255
// become 255, 10, 20, 30, and the source's last byte, 60, falls off the end.
TEST_F(ConversionTest, kind12ShiftsOneByteBehind255) {
    Conversion c(12, 2, 1);
    c.processed = {10, 20, 30, 255, 40, 50, 60, 255};
    c.target(2, 1, 8);
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(c.final, (std::vector<std::uint8_t>{255, 10, 20, 30, 255, 40, 50, 60}));
}

// For kind 13, the first output is 32768 and then the first three inputs follow, halved onto
// 0..32768: 65535 gives 32768, 65534 gives 32767 and 2 gives 1. The fourth input, 9, is dropped.
TEST_F(ConversionTest, kind13HalvesAndKind14InsertsAlpha) {
    Conversion half(13, 1, 1);
    const std::uint16_t values[4] = {65535, 65534, 2, 9};
    std::memcpy(half.processed.data(), values, 8);
    half.target(1, 1, 8);
    EXPECT_EQ(half.run(), 0);
    EXPECT_EQ(u16(half.final, 0), 32768);
    EXPECT_EQ(u16(half.final, 1), 32768);
    EXPECT_EQ(u16(half.final, 2), 32767);
    EXPECT_EQ(u16(half.final, 3), 1);

    // Kind 14 turns three floats per pixel into four, with 1.0f put first, so 0.25, 0.5, 0.75
    // become 1, 0.25, 0.5, 0.75 and two pixels need a 32-byte row.
    Conversion floats(14, 2, 1);
    const float rgb[6] = {0.25f, 0.5f, 0.75f, 0.1f, 0.2f, 0.3f};
    std::memcpy(floats.processed.data(), rgb, sizeof rgb);
    floats.target(2, 1, 32);
    EXPECT_EQ(floats.run(), 0);
    const float expected[8] = {1.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f, 0.2f, 0.3f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f32(floats.final, i), expected[i]) << i;
}

TEST_F(ConversionTest, kind2ReversesRowsAndKind1CopiesRowByRowIntoAPaddedPitch) {
    // Kind 2 writes rows in reverse order and applies the same 255-first byte shift to each one,
    // so source row 1 (5..8) becomes final row 0: 255, 5, 6, 7.
    Conversion reversed(2, 1, 2);
    reversed.processed = {1, 2, 3, 4, 5, 6, 7, 8};
    reversed.target(1, 2, 4);
    EXPECT_EQ(reversed.run(), 0);
    EXPECT_EQ(reversed.final, (std::vector<std::uint8_t>{255, 5, 6, 7, 255, 1, 2, 3}));

    // Kinds 1 and 21 copy pixels unchanged; a 5-byte pitch against 4-byte source rows rules out a
    // single contiguous copy.
    for (const std::int32_t kind : {1, 21}) {
        SCOPED_TRACE(kind);
        Conversion padded(kind, 1, 2);
        padded.processed = {1, 2, 3, 4, 5, 6, 7, 8};
        padded.target(1, 2, 5);
        EXPECT_EQ(padded.run(), 0);
        // A padded pitch is copied row by row; the padding byte stays.
        EXPECT_EQ(padded.final, (std::vector<std::uint8_t>{1, 2, 3, 4, 0xEE, 5, 6, 7, 8, 0xEE}));
    }
}

TEST_F(ConversionTest, sixteenBitKindsHalveAndPlanarKindsReadThreePlanes) {
    // 16-bit values are halved onto 0..32768 (65535 gives 32768, 100 gives 50, 7 gives 3), and the
    // fourth output is 32768 whatever the input, here 1.
    Conversion packed(4, 1, 1);
    const std::uint16_t bgra[4] = {65535, 100, 7, 1};
    std::memcpy(packed.processed.data(), bgra, 8);
    packed.target(1, 1, 8);
    EXPECT_EQ(packed.run(), 0);
    EXPECT_EQ(u16(packed.final, 0), 32768);
    EXPECT_EQ(u16(packed.final, 1), 50);
    EXPECT_EQ(u16(packed.final, 2), 3);
    EXPECT_EQ(u16(packed.final, 3), 32768);

    // Each pixel takes one value from each plane and halves it. Source row 0 reads 10, 30 and 50
    // from the three planes and becomes 5, 15, 25 after a leading 32768 for kind 5; kind 6 writes
    // the same four values in reverse order.
    for (const std::int32_t kind : {5, 6}) {
        SCOPED_TRACE(kind);
        Conversion planar(kind, 1, 2);
        // Planes R, G, B of two pixels (rows 0 and 1).
        const std::uint16_t planes[6] = {10, 20, 30, 40, 50, 60};
        std::memcpy(planar.processed.data(), planes, sizeof planes);
        planar.target(1, 2, 9);  // an odd pitch is rounded down to 8
        EXPECT_EQ(planar.run(), 0);
        // Source row 0 lands in the last destination row.
        const std::uint16_t lastRow[2][4] = {{32768, 5, 15, 25}, {25, 15, 5, 32768}};
        const std::uint16_t firstRow[2][4] = {{32768, 10, 20, 30}, {30, 20, 10, 32768}};
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(u16(planar.final, 4 + c), lastRow[kind == 6][c]);
            EXPECT_EQ(u16(planar.final, c), firstRow[kind == 6][c]);
        }
    }
}

TEST_F(ConversionTest, kind7CopiesTheWindowRowByRow) {
    // Rows are 48 bytes (3 pixels of 16). m_regionX = 1 skips the first 16 bytes of each source
    // row, and a target width of 2 copies 32 bytes into each 40-byte final row, so final byte 32
    // keeps its 0xEE.
    Conversion window(7, 3, 2);
    window.request->m_regionX = 1;
    window.target(2, 2, 40);
    window.request->m_targetWidth = 2;
    EXPECT_EQ(window.run(), 0);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(0, std::memcmp(window.final.data() + 40 * row, window.processed.data() + 48 * row + 16, 32));
    EXPECT_EQ(window.final[32], 0xEE);
}

TEST_F(ConversionTest, negativePitchWritesBottomUpAndKeepsThePositivePitch) {
    Conversion c(12, 4, 3);
    // A 4x3 image at 4 bytes per pixel gives 16-byte rows, so the bottom-up buffer is 48 bytes and
    // its first row is at offset 32.
    c.target(4, 3, -16);
    // The caller's address is the first row of a bottom-up image: the last one in memory.
    EXPECT_EQ(c.run(c.final.data() + 32), 0);
    // After the run the pitch reads back positive. The 48 bytes from the lowest address hold the
    // kind 12 shift of the source in order, so source row 0 sits in the bottom row of the
    // bottom-up image.
    EXPECT_EQ(c.request->m_rowBytes, 16);
    EXPECT_EQ(c.final[0], 255);
    EXPECT_EQ(0, std::memcmp(c.final.data() + 1, c.processed.data(), 47));
}

TEST_F(ConversionTest, downscaleSamplesNearestPixels) {
    Conversion c(15, 4, 4);
    c.request->m_downscale = true;
    c.request->m_scaleX = 2;
    c.request->m_scaleY = 2;
    c.target(2, 2, 8);
    EXPECT_EQ(c.run(), 0);
    // With scale 2, destination pixel (x, y) copies source pixel (2x, 2y). For example,
    // destination pixel 3 comes from source (2, 2), at byte offset (2 * 4 + 2) * 4 = 40.
    const int samples[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
    for (int i = 0; i < 4; ++i) {
        const std::size_t from = (samples[i][1] * 4 + samples[i][0]) * 4;
        EXPECT_EQ(0, std::memcmp(c.final.data() + 4 * i, c.processed.data() + from, 4)) << i;
    }

    struct Row {
        std::int32_t kind;
        std::uint32_t destinationBytes;
        std::uint8_t first[4];
    };
    // One pixel each: the converter's layout of its first bytes.
    // 16-bit values of 3, 10, 17, 24 as bytes (little-endian): 2563, 6154 ... halved.
    for (const Row& row : {Row{9, 4, {255, 3, 10, 17}}, Row{22, 4, {3, 10, 17, 24}}, Row{17, 16, {3, 10, 17, 24}},
                           Row{11, 16, {0, 0, 128, 63}}, Row{10, 8, {0, 128, 1, 5}}, Row{16, 8, {1, 5, 8, 12}}}) {
        // No scale is set for these single pixels; each kind goes through its downscale branch,
        // and only the first four destination bytes are compared.
        Conversion one(row.kind, 1, 1);
        one.request->m_downscale = true;
        one.target(1, 1, static_cast<std::int32_t>(row.destinationBytes));
        EXPECT_EQ(one.run(), 0);
        EXPECT_EQ(0, std::memcmp(one.final.data(), row.first, 4)) << row.kind;
    }

    // A zero target size is refused before any write: the run still returns 0, the final image
    // stays 0xEE, and the log names both target values.
    Conversion zero(15, 4, 4);
    zero.request->m_downscale = true;
    zero.target(2, 2, 8);
    zero.request->m_targetWidth = 0;
    zero.request->m_targetHeight = 0;
    EXPECT_EQ(zero.run(), 0);
    EXPECT_EQ(zero.final, std::vector<std::uint8_t>(16, 0xEE));
    EXPECT_NE(log().find("Render Target bad values to divise ! 0, 0"), std::string::npos);
}

TEST_F(ConversionTest, kindsWithoutConversionAndEarlyEnds) {
    // These kinds return 1 and log that they belong to the GPU path, with the kind number appended
    // to the line.
    for (const std::int32_t kind : {18, 19, 20}) {
        Conversion gpu(kind, 1, 1);
        gpu.target(1, 1, 16);
        EXPECT_EQ(gpu.run(), 1);
        EXPECT_NE(log().find("This m_pxlConvAlgo should be only GPU : " + std::to_string(kind)), std::string::npos);
    }
    for (const std::int32_t kind : {0, 3, 8, 23, 24}) {
        Conversion none(kind, 1, 1);
        // m_bytesPerPixel is forced to 4 so that the 4-byte target is exactly one pixel whatever
        // format the kind maps to. Each of these kinds returns 1 without writing.
        none.request->m_bytesPerPixel = 4;
        none.target(1, 1, 4);
        EXPECT_EQ(none.run(), 1) << kind;
        EXPECT_EQ(none.final, std::vector<std::uint8_t>(4, 0xEE));
    }
    EXPECT_NE(log().find("Pixel Format / Conversion not implemented !"), std::string::npos);

    Conversion unread(12, 1, 1);
    unread.target(1, 1, 4);
    // With no read needed, HeavyProcessing returns 0 and writes nothing.
    unread.request->m_needsRead = false;
    EXPECT_EQ(unread.run(), 0);
    EXPECT_EQ(unread.final, std::vector<std::uint8_t>(4, 0xEE));

    Conversion noFinal(12, 1, 1);
    noFinal.target(1, 1, 4);
    // The first run converts normally; only the second call, with the final pointer cleared,
    // checks the null case, which returns 0 and logs.
    noFinal.run();
    noFinal.request->m_bufferManager->m_finalImageBuffer = nullptr;
    EXPECT_EQ(noFinal.request->HeavyProcessing(), 0);
    EXPECT_NE(log().find("m_finalImageBuffer is nullptr"), std::string::npos);

    // The SDK wrote straight into the final image: nothing to convert.
    Conversion direct(1, 1, 1);
    direct.target(1, 1, 4);
    // When the buffer manager does not own the processed buffer, HeavyProcessing copies nothing
    // and instead points m_finalImageBuffer at the processed bytes.
    direct.request->m_bufferManager->m_ownsProcessedBuffer = false;
    EXPECT_EQ(direct.run(), 0);
    EXPECT_EQ(direct.request->m_bufferManager->m_finalImageBuffer, direct.processed.data());
    EXPECT_NE(log().find("Final Buffer has been filled by BMD directly !"), std::string::npos);
}

// Geometry that would read or write outside the images is refused before any byte is written.
TEST_F(ConversionTest, geometryOutOfBoundsLeavesTheFinalImageAlone) {
    struct Row {
        const char* name;
        std::int32_t kind;
        std::uint32_t width, height;  // processed
        std::uint32_t finalWidth, finalHeight;
        std::int32_t rowBytes;
        std::int32_t regionX, regionY;
        float scale;
        std::uint32_t reportedSize;  // 0: the image's own size
    };
    // For example, a 4-pixel row at 4 bytes needs 16 bytes but gets a pitch of 15. A 3x3 downscale
    // at scale 2 would sample source column 4 of a 4-wide image. A reported size of 20 bytes is
    // less than the 64 bytes a 4x4 image needs.
    const Row rows[] = {
        {"pitch below one row", 12, 4, 2, 4, 2, 15, 0, 0, 1, 0},
        {"more rows than the final image", 1, 2, 4, 2, 3, 7, 0, 0, 1, 0},
        {"window past the image", 7, 2, 2, 2, 2, 40, 1, 1, 1, 0},
        {"negative window", 12, 2, 2, 2, 2, 8, -1, 0, 1, 0},
        {"downscale past the image", 15, 4, 4, 3, 3, 12, 0, 0, 2, 0},
        {"image smaller than reported width and height", 12, 4, 4, 4, 4, 16, 0, 0, 1, 20},
        {"reversed rows into a short pitch", 2, 4, 1, 4, 1, 12, 0, 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Conversion c(row.kind, row.width, row.height);
        c.request->m_downscale = row.kind == 15;
        c.request->m_scaleX = row.scale;
        c.request->m_scaleY = row.scale;
        c.target(row.finalWidth, row.finalHeight, row.rowBytes);
        c.request->m_regionX = row.regionX;
        c.request->m_regionY = row.regionY;
        // The buffers are set by hand instead of through run, so m_processedImageSizeBytes can
        // report a size different from the memory's real capacity.
        tqBufferManager& buffers = *c.request->m_bufferManager;
        buffers.m_processedBuffer = c.processed.data();
        buffers.m_processedCapacity = static_cast<std::uint32_t>(c.processed.size());
        buffers.m_processedImageSizeBytes =
            row.reportedSize ? row.reportedSize : static_cast<std::uint32_t>(c.processed.size());
        buffers.m_finalImageBuffer = c.final.data();
        // Every row must return 1, and the untouched 0xEE fill shows that no partial write
        // happened before the refusal.
        EXPECT_EQ(c.request->HeavyProcessing(), 1);
        EXPECT_EQ(c.final, std::vector<std::uint8_t>(c.final.size(), 0xEE));
    }
    EXPECT_NE(log().find("Final image geometry out of bounds"), std::string::npos);
}

}  // namespace
