#include "core/PngImage.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>

#include "core/FileOperations.h"

namespace {

// What libpng's callbacks reach through the io pointer. Holds no object with a
// destructor, since libpng leaves its errors through longjmp.
struct ReadContext {
    std::ifstream* stream = nullptr;
    char failure[128] = {};  // libpng's error text (it may live on a frame the jump leaves)
};

extern "C" void readFromStream(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
    context->stream->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
    if (static_cast<size_t>(context->stream->gcount()) != length) png_error(png, "Read Error: file is truncated");
}

extern "C" void onError(png_structp png, png_const_charp message) {
    auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
    std::strncpy(context->failure, message ? message : "", sizeof context->failure - 1);
    png_longjmp(png, 1);
}

extern "C" void onWarning(png_structp, png_const_charp) {}  // warnings do not stop a load

// Owns the libpng read structures.
class PngReader {
public:
    PngReader() : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning)) {
        if (m_png) m_info = png_create_info_struct(m_png);
    }
    ~PngReader() { png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool ok() const { return m_png && m_info; }
    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// Each step below runs libpng under its own setjmp and keeps no local with a
// destructor, so an error's longjmp only skips libpng's C frames.

// Reads the header and asks for 8-bit RGBA rows whatever the file holds.
bool readHeader(const PngReader& reader, uint32_t& width, uint32_t& height) {
    png_structp png = reader.png();
    png_infop info = reader.info();
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    png_set_expand(png);    // palette to RGB, grey below 8 bits to 8 bits, tRNS to alpha
    png_set_strip_16(png);  // the high byte of a 16-bit sample
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);  // the grey value copied into R, G and B
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);                        // opaque alpha where the file has none
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    return png_get_rowbytes(png, info) == static_cast<size_t>(width) * 4;
}

bool readRows(const PngReader& reader, png_bytep* rows) {
    png_structp png = reader.png();
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Turns the RGBA buffer into RGB in place and keeps the alpha bytes only when one of
// them is below 255.
void splitAlpha(std::vector<unsigned char>& rgba, PngImage& image) {
    const size_t pixels = rgba.size() / 4;
    bool opaque = true;
    for (size_t i = 0; i < pixels && opaque; ++i)
        opaque = rgba[i * 4 + 3] == 0xff;
    if (!opaque) {
        image.alpha.resize(pixels);
        for (size_t i = 0; i < pixels; ++i)
            image.alpha[i] = rgba[i * 4 + 3];
    }
    for (size_t i = 0; i < pixels; ++i) {  // 3i <= 4i: each write lands on bytes already read
        rgba[i * 3] = rgba[i * 4];
        rgba[i * 3 + 1] = rgba[i * 4 + 1];
        rgba[i * 3 + 2] = rgba[i * 4 + 2];
    }
    rgba.resize(pixels * 3);
    image.rgb = std::move(rgba);
}

QvResult failure(const ReadContext& context, const char* fallback) {
    return QvResult(context.failure[0] ? context.failure : fallback);
}

}  // namespace

QvResult loadPngImage(const std::string& path, PngImage& image) {
    image = PngImage();
    std::ifstream stream;
    openInputFileStream(stream, qvUtf8String(path), std::ios_base::binary);
    if (!stream.is_open()) return QvResult("Cannot open the file");

    PngReader reader;
    if (!reader.ok()) return QvResult("Out of memory");
    ReadContext context;
    context.stream = &stream;
    png_set_read_fn(reader.png(), &context, readFromStream);

    uint32_t width = 0;
    uint32_t height = 0;
    if (!readHeader(reader, width, height)) return failure(context, "Unexpected PNG layout");
    if (static_cast<uint64_t>(width) * height > kMaxPngPixels)
        return QvResult("Picture of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is larger than " + std::to_string(kMaxPngPixels) + " pixels");

    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<unsigned char> rgba(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = rgba.data() + y * rowBytes;
    if (!readRows(reader, rows.data())) return failure(context, "Corrupt PNG data");

    image.width = width;
    image.height = height;
    splitAlpha(rgba, image);
    return QvResult();
}
