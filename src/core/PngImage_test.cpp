/*
 * Writes PNG files of many colour types, bit depths, tRNS forms and interlacing with libpng, then
 * loads each with loadPngImage and with wxWidgets' PNG handler and requires the same width,
 * height, RGB bytes and alpha bytes from both. A PngSpec drives writePng: its sample function
 * yields every sample before packing, so a spec always gives the same pixels. Further tests check
 * when alpha is kept, that 16-bit samples keep their high byte, that files broken by cutting or
 * flipping bytes fail, that missing paths fail, and that a header over the pixel limit is refused.
 * Each test writes into the ScratchFolder of its own fixture.
 */
#include "core/PngImage.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>

#include "core/scopedState_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

// What a generated test file holds: samples packed as the PNG stores them.
struct PngSpec {
    // Also the file name, through path(), and the key by which AlphaOnlyWhenSomePixelIsNotOpaque
    // finds its cases.
    std::string name;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    uint32_t width = 5;
    uint32_t height = 3;
    // Written as PLTE when not empty; for a palette file its size also bounds the sample values,
    // see maxValue in writePng.
    std::vector<png_color> palette;
    // Palette entries past the end of this list stay opaque, as the PNG standard has it.
    std::vector<png_byte> paletteAlpha;  // tRNS of a palette file
    // The key is built from samples 0 to 2, so the first pixel always matches it and turns
    // transparent.
    bool colorKey = false;               // tRNS of a grey or RGB file: the first pixel's colour
    // Sample i of the file (row-major, channel by channel), before packing.
    int (*sample)(size_t index, int maxValue) = nullptr;
};

// Samples per pixel for each colour type, which sets how many samples a row holds in writePng.
int channels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;  // palette index
    }
}

// Spreads values over the full range: with maxValue 255, index 0 gives 11 and index 1 gives 48;
// with maxValue 1 (grey1), index 0 gives 11 % 2 = 1.
int varied(size_t index, int maxValue) { return static_cast<int>((index * 37 + 11) % (maxValue + 1)); }

// Colour samples vary; every alpha sample (the last channel of 2 and 4) is opaque but one.
template <int Channels, int Alpha>
int alphaAtPixelOne(size_t index, int maxValue) {
    // An index whose remainder is Channels - 1 is an alpha sample. Pixel 1 gets Alpha scaled to
    // the depth: for 16 bits and Alpha 128, 128 * 65535 / 255 = 32896, whose high byte is 128
    // again.
    if (index % Channels != Channels - 1) return varied(index, maxValue);
    return index / Channels == 1 ? Alpha * maxValue / 255 : maxValue;
}
template <int Channels>
int allOpaque(size_t index, int maxValue) {
    // Every alpha sample at the maximum, so no pixel is translucent.
    return index % Channels == Channels - 1 ? maxValue : varied(index, maxValue);
}
// Every pixel fully transparent, the colour samples still varied.
int rgbaAllTransparent(size_t index, int maxValue) { return index % 4 == 3 ? 0 : varied(index, maxValue); }
int rgbaOnlyZeroOrOpaque(size_t index, int maxValue) {
    // index / 4 is the pixel: even pixels get alpha 0 and odd ones full alpha, so no value lies
    // between.
    return index % 4 == 3 ? (index / 4 % 2 ? maxValue : 0) : varied(index, maxValue);
}

// Entry i is (i * 40, 255 - i * 13, i * 77), each taken modulo 256; entry 0 is (0, 255, 0).
std::vector<png_color> makePalette(int entries) {
    std::vector<png_color> palette;
    for (int i = 0; i < entries; ++i)
        palette.push_back({png_byte(i * 40 % 256), png_byte(255 - i * 13 % 256), png_byte(i * 77 % 256)});
    return palette;
}

// ASSERT_NE can only end this helper, not the calling test, so a failed fopen leaves no file for
// the later load to find.
void writePng(const std::string& path, const PngSpec& spec) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    // Palette samples are indexes, so they must stay below the palette size: 7 entries give
    // maxValue 6. Otherwise it is the depth's top value: 15 for 4 bits, 65535 for 16.
    const int maxValue =
        spec.colorType == PNG_COLOR_TYPE_PALETTE ? static_cast<int>(spec.palette.size()) - 1 : (1 << spec.bitDepth) - 1;
    if (!spec.paletteAlpha.empty())
        png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()), nullptr);
    if (spec.colorKey) {
        png_color_16 key{};
        key.gray = static_cast<png_uint_16>(spec.sample(0, maxValue));
        key.red = key.gray;
        key.green = static_cast<png_uint_16>(spec.sample(1, maxValue));
        key.blue = static_cast<png_uint_16>(spec.sample(2, maxValue));
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // Both transforms are set after the header is written and before the rows are, where libpng
    // applies them to each row.
    png_write_info(png, info);
    // The rows hold one sample per byte; libpng packs them into 1, 2 or 4 bits.
    if (spec.bitDepth < 8) png_set_packing(png);
    if (spec.bitDepth == 16) png_set_swap(png);  // our 16-bit rows are built little-endian
    const int samplesPerRow = channels(spec.colorType) * static_cast<int>(spec.width);
    const int bytesPerSample = spec.bitDepth == 16 ? 2 : 1;
    std::vector<std::vector<png_byte>> rows(spec.height, std::vector<png_byte>(samplesPerRow * bytesPerSample));
    for (uint32_t y = 0; y < spec.height; ++y)
        for (int s = 0; s < samplesPerRow; ++s) {
            const int value = spec.sample(static_cast<size_t>(y) * samplesPerRow + s, maxValue);
            // The low byte goes first; png_set_swap then stores it big-endian, so 0x12f0 is held
            // as f0 12 and written as 12 f0.
            rows[y][s * bytesPerSample] = static_cast<png_byte>(value & 0xff);
            if (bytesPerSample == 2) rows[y][s * 2 + 1] = static_cast<png_byte>(value >> 8);
        }
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The whole file as bytes, so the broken-file cases can cut or change a valid file.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A PNG chunk: the data length as 4 big-endian bytes, then the type and the data, then zlib's
// CRC-32 of type plus data.
std::string chunk(const std::string& kind, const std::string& data) {
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
    };
    const std::string body = kind + data;
    return be32(static_cast<uint32_t>(data.size())) + body +
           be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// The same file through wxWidgets' PNG handler, the reader the comparison used before.
struct WxResult {
    bool ok = false;
    PngImage image;
};

// The handler is added once, through the static's initialiser. wxLogNull keeps wx from reporting
// the load failures the broken-file test expects.
WxResult loadWithWx(const std::string& path) {
    static const bool registered = [] {
        wxImage::AddHandler(new wxPNGHandler);
        // The handler lives until the test program ends, and goes then, before the leak check.
        std::atexit([] { wxImage::CleanUpHandlers(); });
        return true;
    }();
    (void)registered;
    wxLogNull quiet;
    wxImage wx;
    WxResult result;
    result.ok = wx.LoadFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG) && wx.IsOk();
    if (!result.ok) return result;
    // A mask would carry transparency outside the alpha bytes compared here, so none is expected.
    EXPECT_FALSE(wx.HasMask()) << path;
    result.image.width = static_cast<uint32_t>(wx.GetWidth());
    result.image.height = static_cast<uint32_t>(wx.GetHeight());
    const size_t pixels = static_cast<size_t>(wx.GetWidth()) * wx.GetHeight();
    result.image.rgb.assign(wx.GetData(), wx.GetData() + pixels * 3);
    if (wx.HasAlpha()) result.image.alpha.assign(wx.GetAlpha(), wx.GetAlpha() + pixels);
    return result;
}

class PngImageTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_scratch.path(name + ".png"); }

    ScratchFolder m_scratch{"png_image_test_"};
    // Declared after m_scratch so that it binds to a root that already exists.
    const std::string& m_folder = m_scratch.root();
};

// Fields follow PngSpec's order. Interlaced sizes of 11 x 9 and 10 x 9 are not multiples of 8, so
// the last Adam7 blocks are partial. grey1 is 9 pixels wide, so each row ends in a partly filled
// byte.
std::vector<PngSpec> specs() {
    std::vector<PngSpec> list = {
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, 5, 3, {}, {}, false, varied},
        {"rgba8 all opaque", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 5, 3, {}, {}, false, allOpaque<4>},
        {"rgba8 one alpha 254", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 5, 3, {}, {}, false, alphaAtPixelOne<4, 254>},
        {"rgba8 all alpha 0", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 5, 3, {}, {}, false, rgbaAllTransparent},
        {"rgba8 alpha 0 or 255", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 5, 3, {}, {}, false, rgbaOnlyZeroOrOpaque},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, 5, 3, {}, {}, false, varied},
        {"rgba16 one alpha below opaque",
         PNG_COLOR_TYPE_RGB_ALPHA,
         16,
         false,
         5,
         3,
         {},
         {},
         false,
         alphaAtPixelOne<4, 128>},
        {"rgb8 colour key", PNG_COLOR_TYPE_RGB, 8, false, 5, 3, {}, {}, true, varied},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, 5, 3, makePalette(7), {}, false, varied},
        {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, 5, 3, makePalette(16), {}, false, varied},
        {"palette8 tRNS 128", PNG_COLOR_TYPE_PALETTE, 8, false, 5, 3, makePalette(7), {255, 128}, false, varied},
        {"palette8 tRNS all 255",
         PNG_COLOR_TYPE_PALETTE,
         8,
         false,
         5,
         3,
         makePalette(7),
         {255, 255, 255},
         false,
         varied},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, 5, 3, {}, {}, false, varied},
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, 9, 3, {}, {}, false, varied},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4, false, 5, 3, {}, {}, false, varied},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, 5, 3, {}, {}, false, varied},
        {"grey8 colour key", PNG_COLOR_TYPE_GRAY, 8, false, 5, 3, {}, {}, true, varied},
        {"grey alpha all 255", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 5, 3, {}, {}, false, allOpaque<2>},
        {"grey alpha one 10", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 5, 3, {}, {}, false, alphaAtPixelOne<2, 10>},
        {"interlaced rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, 11, 9, {}, {}, false, alphaAtPixelOne<4, 254>},
        {"interlaced grey2", PNG_COLOR_TYPE_GRAY, 2, true, 10, 9, {}, {}, false, varied},
    };
    return list;
}

// ASSERT_TRUE leaves only this helper, so the next spec is still checked.
void expectSamePicture(const PngImage& ours, const WxResult& wx, const std::string& name) {
    ASSERT_TRUE(wx.ok) << name;
    EXPECT_EQ(ours.width, wx.image.width) << name;
    EXPECT_EQ(ours.height, wx.image.height) << name;
    EXPECT_EQ(ours.rgb, wx.image.rgb) << name;
    EXPECT_EQ(ours.hasAlpha(), wx.image.hasAlpha()) << name;
    EXPECT_EQ(ours.alpha, wx.image.alpha) << name;
}

TEST_F(PngImageTest, DecodesEveryKindAsWxWidgetsDid) {
    for (const PngSpec& spec : specs()) {
        const std::string file = path(spec.name);
        writePng(file, spec);
        PngImage image;
        const QvResult result = loadPngImage(file, image);
        ASSERT_FALSE(result.error) << spec.name << ": " << result.messageText();
        expectSamePicture(image, loadWithWx(file), spec.name);
    }
}

// rgb8 colour key expects alpha because its first pixel matches the key. palette8 tRNS all 255
// expects none because every alpha it gives is opaque.
TEST_F(PngImageTest, AlphaOnlyWhenSomePixelIsNotOpaque) {
    struct Expected {
        const char* name;
        bool hasAlpha;
    };
    const Expected cases[] = {
        {"rgb8", false},
        {"rgba8 all opaque", false},
        {"rgba8 one alpha 254", true},
        {"rgba8 all alpha 0", true},
        {"palette8", false},
        {"palette8 tRNS 128", true},
        {"palette8 tRNS all 255", false},
        {"grey alpha all 255", false},
        {"rgb8 colour key", true},
    };
    for (const PngSpec& spec : specs()) {
        for (const Expected& expected : cases) {
            if (spec.name != expected.name) continue;
            writePng(path(spec.name), spec);
            PngImage image;
            ASSERT_FALSE(loadPngImage(path(spec.name), image).error) << spec.name;
            EXPECT_EQ(image.hasAlpha(), expected.hasAlpha) << spec.name;
            if (image.hasAlpha()) {
                EXPECT_EQ(image.alpha.size(), size_t(spec.width) * spec.height) << spec.name;
            }
        }
    }
}

TEST_F(PngImageTest, SixteenBitSamplesKeepTheirHighByte) {
    // Two RGB pixels give six samples, 0x12f0 + i * 0x1001: 0x12f0, 0x22f1 and so on up to 0x62f5,
    // whose high bytes are the six expected values.
    PngSpec spec{"rgb16", PNG_COLOR_TYPE_RGB,
                 16,      false,
                 2,       1,
                 {},      {},
                 false,   [](size_t index, int) { return int(0x12f0 + index * 0x1001); }};
    writePng(path(spec.name), spec);
    PngImage image;
    ASSERT_FALSE(loadPngImage(path(spec.name), image).error);
    // Scaling 0x12f0 to 8 bits would round up to 0x13; the high byte is 0x12.
    EXPECT_EQ(image.rgb, (std::vector<unsigned char>{0x12, 0x22, 0x32, 0x42, 0x52, 0x62}));
}

TEST_F(PngImageTest, BrokenFilesFailAsWxWidgetsDid) {
    // The "rgba8 all opaque" spec.
    const PngSpec spec = specs()[1];
    writePng(path("whole"), spec);
    const std::string whole = readBytes(path("whole"));
    const size_t idat = whole.find("IDAT");
    ASSERT_NE(idat, std::string::npos);

    std::string corruptData = whole;
    // find returns the offset of the chunk type; the data begins 4 bytes later, so idat + 6 is the
    // third byte of the compressed data.
    corruptData[idat + 6] ^= 0x5a;  // inside the compressed data: the chunk's CRC no longer matches
    std::string badSignature = whole;
    badSignature[1] = 'Q';
    // idat + 10 keeps 6 bytes of compressed data. An IEND chunk is exactly 12 bytes (length, type,
    // CRC, no data), so size - 12 removes only that chunk.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated in the pixel data", whole.substr(0, idat + 10)},
        {"truncated before the end chunk", whole.substr(0, whole.size() - 12)},
        {"corrupt pixel data", corruptData},
        {"bad signature", badSignature},
        {"empty", ""},
        {"text", "not a picture"},
    };
    for (const auto& [name, bytes] : cases) {
        writeBytes(path(name), bytes);
        PngImage image;
        const QvResult result = loadPngImage(path(name), image);
        EXPECT_TRUE(result.error) << name;
        EXPECT_FALSE(result.messageText().empty()) << name;
        EXPECT_TRUE(image.rgb.empty()) << name;
        // Every case must fail in wxWidgets too, so that loadPngImage refuses no file the old
        // reader accepted.
        EXPECT_FALSE(loadWithWx(path(name)).ok) << name;
    }
}

TEST_F(PngImageTest, MissingFileOrFolderFails) {
    PngImage image;
    EXPECT_TRUE(loadPngImage(path("missing"), image).error);
    // A folder and an empty path must both fail.
    EXPECT_TRUE(loadPngImage(m_folder, image).error);
    EXPECT_TRUE(loadPngImage("", image).error);
}

TEST_F(PngImageTest, PicturesOverTheLimitAreRefusedBeforeDecoding) {
    // A header that announces 10001 x 10000 pixels, with almost no data behind it.
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
    };
    // 10001 x 10000 is 100,010,000 pixels, just over kMaxPngPixels. The five bytes are bit depth
    // 8, colour type 2 (RGB), and default compression, filter and no interlacing.
    const std::string header = be32(10001) + be32(10000) + std::string{8, 2, 0, 0, 0};
    // The lengths are given because the strings hold NUL bytes. The limit is checked right after
    // the header, so the IDAT content is never decoded.
    writeBytes(path("huge"), std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                                 chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", ""));
    PngImage image;
    const QvResult result = loadPngImage(path("huge"), image);
    ASSERT_TRUE(result.error);
    // The message is built from kMaxPngPixels, so this text changes if the limit does.
    EXPECT_NE(result.messageText().find("larger than 100000000 pixels"), std::string_view::npos)
        << result.messageText();
}

}  // namespace
