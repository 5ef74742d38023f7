#include "core/PngImage.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <algorithm>

#include "core/FileOperations.h"
#include "core/onDemandLibrary.h"

namespace {

// What the program calls of libpng, opened on first use: only the picture comparison needs it.
struct PngCalls {
    decltype(&png_create_read_struct) createReadStruct;
    decltype(&png_create_info_struct) createInfoStruct;
    decltype(&png_destroy_read_struct) destroyReadStruct;
    decltype(&png_set_read_fn) setReadFn;
    decltype(&png_get_io_ptr) getIoPtr;
    decltype(&png_error) error;
    decltype(&png_longjmp) longjmp;
    decltype(&png_set_longjmp_fn) setLongjmpFn;
    decltype(&png_read_info) readInfo;
    decltype(&png_get_color_type) getColorType;
    decltype(&png_set_expand) setExpand;
    decltype(&png_set_strip_16) setStrip16;
    decltype(&png_set_gray_to_rgb) setGrayToRgb;
    decltype(&png_set_filler) setFiller;
    decltype(&png_set_interlace_handling) setInterlaceHandling;
    decltype(&png_read_update_info) readUpdateInfo;
    decltype(&png_get_image_width) getImageWidth;
    decltype(&png_get_image_height) getImageHeight;
    decltype(&png_get_rowbytes) getRowbytes;
    decltype(&png_read_image) readImage;
    decltype(&png_read_end) readEnd;
};

const PngCalls& libpng() {
    static const PngCalls calls = [] {
        OnDemandLibrary library(WF_PNG_PATH);
        return PngCalls{
            WF_LIBRARY_FUNCTION(library, png_create_read_struct),
            WF_LIBRARY_FUNCTION(library, png_create_info_struct),
            WF_LIBRARY_FUNCTION(library, png_destroy_read_struct),
            WF_LIBRARY_FUNCTION(library, png_set_read_fn),
            WF_LIBRARY_FUNCTION(library, png_get_io_ptr),
            WF_LIBRARY_FUNCTION(library, png_error),
            WF_LIBRARY_FUNCTION(library, png_longjmp),
            WF_LIBRARY_FUNCTION(library, png_set_longjmp_fn),
            WF_LIBRARY_FUNCTION(library, png_read_info),
            WF_LIBRARY_FUNCTION(library, png_get_color_type),
            WF_LIBRARY_FUNCTION(library, png_set_expand),
            WF_LIBRARY_FUNCTION(library, png_set_strip_16),
            WF_LIBRARY_FUNCTION(library, png_set_gray_to_rgb),
            WF_LIBRARY_FUNCTION(library, png_set_filler),
            WF_LIBRARY_FUNCTION(library, png_set_interlace_handling),
            WF_LIBRARY_FUNCTION(library, png_read_update_info),
            WF_LIBRARY_FUNCTION(library, png_get_image_width),
            WF_LIBRARY_FUNCTION(library, png_get_image_height),
            WF_LIBRARY_FUNCTION(library, png_get_rowbytes),
            WF_LIBRARY_FUNCTION(library, png_read_image),
            WF_LIBRARY_FUNCTION(library, png_read_end),
        };
    }();
    return calls;
}

// The jump buffer of png's errors (png_jmpbuf).
std::jmp_buf& jumpBuffer(png_structp png) { return *libpng().setLongjmpFn(png, std::longjmp, sizeof(std::jmp_buf)); }

// What libpng's callbacks reach through the io pointer. Holds no object with a
// destructor, since libpng leaves its errors through longjmp.
struct ReadContext {
    platform::InputFile* file = nullptr;
    char failure[128] = {};  // libpng's error text (it may live on a frame the jump leaves)
    // libpng asks for a few bytes at a time: the file is read in blocks.
    char buffer[64 * 1024];
    size_t start = 0;
    size_t end = 0;
};

extern "C" void readFromFile(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<ReadContext*>(libpng().getIoPtr(png));
    size_t filled = 0;
    while (filled < length) {
        if (context->start == context->end) {
            size_t got = 0;
            if (context->file->read(context->buffer, sizeof context->buffer, got) != 0 || got == 0) break;
            context->start = 0;
            context->end = got;
        }
        const size_t part = std::min(length - filled, context->end - context->start);
        std::memcpy(data + filled, context->buffer + context->start, part);
        context->start += part;
        filled += part;
    }
    if (filled != length) libpng().error(png, "Read Error: file is truncated");
}

extern "C" void onError(png_structp png, png_const_charp message) {
    auto* context = static_cast<ReadContext*>(libpng().getIoPtr(png));
    std::strncpy(context->failure, message ? message : "", sizeof context->failure - 1);
    libpng().longjmp(png, 1);
}

extern "C" void onWarning(png_structp, png_const_charp) {}  // warnings do not stop a load

// Owns the libpng read structures.
class PngReader {
public:
    PngReader() : m_png(libpng().createReadStruct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning)) {
        if (m_png) m_info = libpng().createInfoStruct(m_png);
    }
    ~PngReader() { libpng().destroyReadStruct(&m_png, m_info ? &m_info : nullptr, nullptr); }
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
    if (setjmp(jumpBuffer(png))) return false;
    const PngCalls& lib = libpng();
    lib.readInfo(png, info);
    const int colorType = lib.getColorType(png, info);
    lib.setExpand(png);   // palette to RGB, grey below 8 bits to 8 bits, tRNS to alpha
    lib.setStrip16(png);  // the high byte of a 16-bit sample
    if (!(colorType & PNG_COLOR_MASK_COLOR)) lib.setGrayToRgb(png);  // the grey value copied into R, G and B
    lib.setFiller(png, 0xff, PNG_FILLER_AFTER);                      // opaque alpha where the file has none
    lib.setInterlaceHandling(png);
    lib.readUpdateInfo(png, info);
    width = lib.getImageWidth(png, info);
    height = lib.getImageHeight(png, info);
    return lib.getRowbytes(png, info) == static_cast<size_t>(width) * 4;
}

bool readRows(const PngReader& reader, png_bytep* rows) {
    png_structp png = reader.png();
    if (setjmp(jumpBuffer(png))) return false;
    libpng().readImage(png, rows);
    libpng().readEnd(png, nullptr);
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
    platform::InputFile file;
    if (openInputFile(qvUtf8String(path), file).error) return QvResult("Cannot open the file");

    PngReader reader;
    if (!reader.ok()) return QvResult("Out of memory");
    ReadContext context;
    context.file = &file;
    libpng().setReadFn(reader.png(), &context, readFromFile);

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
