// The conversion of a request's processed image into its final image (HeavyProcessing): one
// kind per target layout, chosen by setup. Logged under the request's own source name.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "braw/Request.h"
#include "braw/tqBufferManager.h"
#include "core/qvLogging.h"

#define REQUEST_LOG(level, function, message) QV_LOG_AS((level), "Request", (function), (message))

namespace {

// Halves a 16-bit channel so full scale 65535 lands on 32768, the value the converters write as
// opaque alpha; other values drop their low bit, e.g. 1000 gives 500 and 65534 gives 32767.
std::uint16_t halve16(std::uint16_t value) { return value == 65535 ? 32768 : static_cast<std::uint16_t>(value / 2); }

// Images may sit at any byte address: every multi-byte value goes through memcpy.
std::uint16_t load16(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}
void store16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, 2); }
// Writes the float's four bytes in native order.
void storeF(std::uint8_t* at, float value) { std::memcpy(at, &value, 4); }

// The source's fourth byte is dropped and replaced by an opaque 255 placed first; both pointers
// advance one 4-byte pixel.
void pixelRGBA8ToARGB8(std::uint8_t*& destination, const std::uint8_t*& source) {
    destination[0] = 255;
    destination[1] = source[0];
    destination[2] = source[1];
    destination[3] = source[2];
    destination += 4;
    source += 4;
}

// Alpha 32768 goes first and the three colour values follow halved; the source's fourth value is
// not read.
void pixelRGBA16ToARGB16(std::uint8_t*& destination, const std::uint8_t*& source) {
    store16(destination, 32768);
    for (int c = 0; c < 3; ++c)
        store16(destination + 2 + 2 * c, halve16(load16(source + 2 * c)));
    destination += 8;
    source += 8;
}

// Reads three floats (12 bytes) and writes four (16 bytes) with alpha 1.0 first, so the two
// pointers advance by different amounts.
void pixelRGBF32ToARGBF32(std::uint8_t*& destination, const std::uint8_t*& source) {
    storeF(destination, 1.0f);
    std::memcpy(destination + 4, source, 12);
    destination += 16;
    source += 12;
}

void pixelCopy8(std::uint8_t*& destination, const std::uint8_t*& source) {
    std::memcpy(destination, source, 4);
    destination += 4;
    source += 4;
}

// Keeps the channel order, halves the first three values and overwrites the fourth with 32768.
void pixelBGRA16ToBGRA16(std::uint8_t*& destination, const std::uint8_t*& source) {
    for (int c = 0; c < 3; ++c)
        store16(destination + 2 * c, halve16(load16(source + 2 * c)));
    store16(destination + 6, 32768);
    destination += 8;
    source += 8;
}

void pixelCopyF32(std::uint8_t*& destination, const std::uint8_t*& source) {
    std::memcpy(destination, source, 16);
    destination += 16;
    source += 16;
}

// values counts 4-byte floats, four per pixel: a run of 10 pixels arrives as 40 values and copies
// 160 bytes; the request is not used.
void copyRowRGBAF32(qvBRAW_Request&, std::uint8_t*& destination, const std::uint8_t*& source, std::uint64_t& values) {
    std::memcpy(destination, source, 4 * values);
    destination += 4 * values;
    source += 4 * values;
}

// Memory spans in a wide integer, so that no size of a 32-bit geometry can overflow.
__extension__ typedef __int128 Wide;

// count runs of bytes each, the first at first, the others step apart.
struct Span {
    Wide first = 0;
    Wide step = 0;
    Wide count = 0;
    Wide bytes = 0;
};

// An empty span passes. Otherwise min and max of the first and last run starts let step be
// negative, as a bottom-up pitch is: first 0, step -100, count 3, bytes 80 covers [-200, 80),
// which fits low -200, high 100.
bool inside(const Span& span, Wide low, Wide high) {
    if (span.count <= 0 || span.bytes <= 0) return true;
    const Wide last = span.first + (span.count - 1) * span.step;
    return std::min(span.first, last) >= low && std::max(span.first, last) + span.bytes <= high;
}

// Walks positions start, start + step, ... as the downscale does; false when one falls outside
// [0, limit). maxIndex receives the largest index sampled.
bool sampledInside(float start, float step, std::uint32_t count, std::uint32_t limit, std::uint64_t& maxIndex) {
    // Accumulates position by repeated float addition exactly as HeavyProcessing_Downscale does,
    // so the indices checked are the indices later used. The negated comparisons also reject NaN.
    // Example: start 2, step 1.5, count 3, limit 6 samples 2, 3.5 and 5 and leaves maxIndex 5.
    // maxIndex is only raised, never reset, and count 0 leaves it untouched.
    float position = start;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!(position >= 0.0f) || !(position < static_cast<float>(limit))) return false;
        maxIndex = std::max(maxIndex, static_cast<std::uint64_t>(std::floor(position)));
        position += step;
    }
    return true;
}

// The downscale kinds: the converter of one pixel and the pixel sizes it moves between.
struct DownscaleKind {
    std::int32_t kind;
    qvBRAW_Request::PixelConverter converter;
    std::uint32_t destinationBytes;
    std::uint32_t sourceBytes;
};

// Each row's byte sizes match how far its converter moves the two pointers; kind 11 reads 12 bytes
// and writes 16, and kinds 15 and 22 share the plain 4-byte copy.
constexpr DownscaleKind kDownscaleKinds[] = {
    {9, pixelRGBA8ToARGB8, 4, 4}, {10, pixelRGBA16ToARGB16, 8, 8}, {11, pixelRGBF32ToARGBF32, 16, 12},
    {15, pixelCopy8, 4, 4},       {16, pixelBGRA16ToBGRA16, 8, 8}, {17, pixelCopyF32, 16, 16},
    {22, pixelCopy8, 4, 4},
};

// Linear search; nullptr means the kind is not a downscale kind.
const DownscaleKind* downscaleKindOf(std::int32_t kind) {
    for (const DownscaleKind& row : kDownscaleKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

// The window kinds: a run of n pixels writes n destination pixels and reads
// n x sourcePerPixel - sourceShort bytes (the kinds that shift by one value read one less).
struct WindowKind {
    std::int32_t kind;
    std::uint32_t destinationPixel;
    std::uint32_t sourcePerPixel;
    std::uint32_t sourceShort;
};

// Kind 12 reads 4n-1 bytes and kind 13 reads 4n-1 16-bit values (8n-2 bytes), as insertAlphaInRuns
// does; kind 14 reads three floats per pixel into 16-byte pixels.
constexpr WindowKind kWindowKinds[] = {{7, 16, 16, 0}, {12, 4, 4, 1}, {13, 8, 8, 2}, {14, 16, 12, 0}};

const WindowKind* windowKindOf(std::int32_t kind) {
    for (const WindowKind& row : kWindowKinds)
        if (row.kind == kind) return &row;
    return nullptr;
}

// A request's geometry in wide integers.
struct Geometry {
    Wide pw, ph, bpp;      // processed image
    Wide w, h, rb, arb;    // final image, arb = |rb|
    Wide sp;               // source pitch
    Wide normalisedStart;  // first written row of the kinds that turn a bottom-up image around

    // Every field is widened before any product, so pw * bpp and the other sizes cannot wrap. With
    // h 3 and rb -100, normalisedStart is -200.
    explicit Geometry(const qvBRAW_Request& request)
        : pw(request.m_processedWidth),
          ph(request.m_processedHeight),
          bpp(request.m_bytesPerPixel),
          w(request.m_width),
          h(request.m_height),
          rb(request.m_rowBytes),
          arb(rb < 0 ? -rb : rb),
          sp(pw * bpp),
          normalisedStart(rb < 0 && h > 0 ? -(h - 1) * arb : 0) {}
};

// Kinds 1, 2, 4, 5, 6 and 21: the whole image, row by row or at once.
void wholeImageSpans(std::int32_t kind, const Geometry& g, Span& reads, Span& writes) {
    // Spans are offsets from the processed and final buffer pointers and mirror copyRows,
    // copyRowsReversedBehindAlpha, convertPacked16 and convertPlanar16 run by run.
    switch (kind) {
        case 1:
        case 21:
            // Equal pitches give one contiguous block, as copyRows then makes a single copy;
            // otherwise ph rows of sp bytes, the writes stepping by the signed rb.
            if (g.sp == g.rb) {
                reads = {0, 0, 1, g.sp * g.ph};
                writes = reads;
            } else {
                reads = {0, g.sp, g.ph, g.sp};
                writes = {0, g.rb, g.ph, g.sp};
            }
            break;
        case 2:
            // With pw 0 both spans stay empty (count 0) and pass, matching the early return of the
            // copy.
            if (g.pw == 0) break;
            // Row order is reversed in the copy, but the set of rows read is the same; 4pw-1 bytes
            // are read and, with the leading 255, 4pw written.
            reads = {0, g.sp, g.ph, 4 * g.pw - 1};
            writes = {0, g.rb, g.ph, 4 * g.pw};
            break;
        case 4:
            // convertPacked16 ignores the pitch and region, so reads and writes are both one
            // packed block.
            reads = {0, 0, 1, g.ph * g.pw * 8};
            writes = reads;
            break;
        default: {  // 5 and 6: the pitch rounded down to an even number, also below 0
            // Adding 2 before the second modulo keeps the remainder 0 or 1 for negative pitches
            // too, since % truncates toward zero: 101 gives 100, -101 gives -102.
            const Wide evenPitch = g.rb - (((g.rb % 2) + 2) % 2);
            // Three planes of pw × ph 16-bit values.
            reads = {0, 0, 1, g.pw * g.ph * 6};
            writes = {0, evenPitch, g.ph, 8 * g.pw};
            break;
        }
    }
}

// The window as one run or one run per row; false for a window that starts before the image.
bool windowSpans(const qvBRAW_Request& request, const WindowKind& kind, const Geometry& g, Span& reads, Span& writes) {
    // A negative region would place the first read before the processed buffer.
    if (request.m_regionX < 0 || request.m_regionY < 0) return false;
    const Wide dpx = kind.destinationPixel;
    // Repeats forEachRun's single-run test, using |rb| because forEachRun tests the pitch after
    // normalisedDestination has made it positive.
    const bool block = g.arb == g.pw * dpx && request.m_regionX == 0 && Wide(request.m_targetWidth) == g.pw;
    const Wide pixels = block ? g.pw * g.h : g.w;
    const Wide runs = block ? 1 : g.h;
    // An empty run reads nothing, as the run lambdas return at once on 0 pixels; otherwise 10
    // pixels of kind 12 read 39 bytes.
    const Wide readBytes = pixels > 0 ? pixels * kind.sourcePerPixel - kind.sourceShort : 0;
    reads = {(g.pw * request.m_regionY + request.m_regionX) * g.bpp, g.sp, runs, readBytes};
    writes = {g.normalisedStart, g.arb, runs, pixels * dpx};
    return true;
}

// Every pixel the nearest-neighbour walk samples; false when one falls outside the image.
bool downscaleSpans(const qvBRAW_Request& request, const DownscaleKind& kind, const Geometry& g, Span& reads,
                    Span& writes) {
    // HeavyProcessing_Downscale writes nothing in this case, so both spans stay empty.
    if (request.m_targetWidth == 0 && request.m_targetHeight == 0) return true;  // the downscale writes nothing
    writes = {g.normalisedStart, g.arb, g.h, g.w * kind.destinationBytes};
    // No row or column is sampled, so only the writes need checking.
    if (request.m_width == 0 || request.m_height == 0) return true;
    std::uint64_t maxRow = 0, maxColumn = 0;
    if (!sampledInside(static_cast<float>(request.m_regionY) * request.m_scaleY, request.m_scaleY, request.m_height,
                       request.m_processedHeight, maxRow) ||
        !sampledInside(static_cast<float>(request.m_regionX) * request.m_scaleX, request.m_scaleX, request.m_width,
                       request.m_processedWidth, maxColumn))
        return false;
    // Sampled positions are non-negative and the offset grows with both row and column, so the
    // pixel at the largest sampled row and column bounds every read.
    reads = {(Wide(maxRow) * g.pw + maxColumn) * g.bpp, 0, 1, g.bpp};
    return true;
}

}  // namespace

bool qvBRAW_Request::finalGeometryFits() const {
    const std::int32_t kind = m_pxlConvAlgo;
    // The request's bytes per pixel must equal the size of the kind's own resource format.
    if (m_bytesPerPixel != resourceFormatBytes(resourceFormatOfKind(kind))) return false;
    // INT32_MIN has no positive counterpart in 32 bits, and normalisedDestination negates the
    // pitch.
    if (m_rowBytes == INT32_MIN) return false;
    const Geometry g(*this);
    Span reads, writes;
    if (const WindowKind* window = windowKindOf(kind)) {
        if (!windowSpans(*this, *window, g, reads, writes)) return false;
    } else if (const DownscaleKind* downscale = downscaleKindOf(kind)) {
        if (!downscaleSpans(*this, *downscale, g, reads, writes)) return false;
    } else if (kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 6 || kind == 21) {
        wholeImageSpans(kind, g, reads, writes);
    } else {
        return false;
    }
    // HeavyProcessing has already checked that m_bufferManager is non-null.
    const tqBufferManager& buffers = *m_bufferManager;
    // Reads must stay within the smallest of the computed image size, the size the buffer manager
    // reports and its capacity.
    const Wide readLimit =
        std::min({g.pw * g.ph * g.bpp, Wide(buffers.m_processedImageSizeBytes), Wide(buffers.m_processedCapacity)});
    // Top-down images may be written in [0, h·rb); bottom-up ones from the first row in memory up
    // to one row past the buffer pointer: h 3, rb -100 allows [-200, 100). A zero height admits
    // only empty spans.
    const Wide low = g.h == 0 ? 0 : (g.rb >= 0 ? 0 : -(g.h - 1) * g.arb);
    const Wide high = g.h == 0 ? 0 : (g.rb >= 0 ? g.h * g.rb : g.arb);
    return inside(reads, 0, readLimit) && inside(writes, low, high);
}

// Returns 1 only for a kind it cannot run or a geometry that does not fit; the other early exits
// return 0.
int qvBRAW_Request::HeavyProcessing() {
    if (!m_needsRead) return 0;
    tqBufferManager* buffers = m_bufferManager;
    // A processed buffer the manager does not own is the final image the SDK wrote into, so the
    // final pointer is simply set to it.
    if (buffers && !buffers->m_ownsProcessedBuffer) {
        REQUEST_LOG(qvLogLevels::INFO, "HeavyProcessing", tag() + "Final Buffer has been filled by BMD directly !");
        buffers->m_finalImageBuffer = buffers->m_processedBuffer;
        return 0;
    }
    if (!buffers || !buffers->m_finalImageBuffer) {
        REQUEST_LOG(qvLogLevels::ERR, "HeavyProcessing", tag() + "m_finalImageBuffer is nullptr");
        return 0;
    }
    // GPU requests are not converted here.
    if (m_useGPU) return 0;
    const auto start = std::chrono::steady_clock::now();
    // The queue number prints as a signed 32-bit value, so the default 0xFFFFFFFF shows as -1.
    REQUEST_LOG(qvLogLevels::INFO, "HeavyProcessing",
                "[Q" + std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(m_queueNumber))) + "C" +
                    std::to_string(m_clipID) + "#" + std::to_string(m_frameIndex) + "] Final Buffer to Copy ! PXAL: " +
                    std::to_string(m_pxlConvAlgo) + " RB:" + std::to_string(m_rowBytes) +
                    " W:" + std::to_string(m_width) + " PX: " + pixelFormatName(m_targetPixelFormat));
    const std::int32_t kind = m_pxlConvAlgo;
    if (kind == 18 || kind == 19 || kind == 20) {
        REQUEST_LOG(qvLogLevels::ERR, "HeavyProcessing",
                    "This m_pxlConvAlgo should be only GPU : " + std::to_string(kind));
        return 1;
    }
    // Kinds 3 and 8, and any value outside 1 to 22, have no conversion.
    const bool known = (kind >= 1 && kind <= 22 && kind != 3 && kind != 8);
    if (!known) {
        REQUEST_LOG(qvLogLevels::ERR, "HeavyProcessing", "Pixel Format / Conversion not implemented !");
        return 1;
    }
    // The whole geometry is checked before any byte is written, because convert itself checks no
    // bounds.
    if (!finalGeometryFits()) {
        REQUEST_LOG(qvLogLevels::ERR, "HeavyProcessing", tag() + "Final image geometry out of bounds");
        return 1;
    }
    convert();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Nanoseconds divided by 1000 gives whole microseconds.
    REQUEST_LOG(qvLogLevels::INFO, "HeavyProcessing",
                tag() + "ProcessImage dt " +
                    std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000) +
                    " us");
    return 0;
}

// Rewrites m_rowBytes to its absolute value, so it must run after finalGeometryFits, which reads
// the signed pitch. Example: height 3, pitch -100 and buffer P return P-200 with a pitch of 100; a
// second call finds the pitch positive and moves nothing.
std::uint8_t* qvBRAW_Request::normalisedDestination() {
    auto* destination = static_cast<std::uint8_t*>(m_bufferManager->m_finalImageBuffer);
    if (m_rowBytes < 0) {
        m_rowBytes = -m_rowBytes;
        if (m_height > 0) destination -= std::uint64_t(m_height - 1) * static_cast<std::uint32_t>(m_rowBytes);
    }
    return destination;
}

template <typename Run>
void qvBRAW_Request::forEachRun(std::uint32_t destinationPixel, Run run) {
    std::uint8_t* destination = normalisedDestination();
    const std::uint64_t sourcePitch = std::uint64_t(m_processedWidth) * m_bytesPerPixel;
    // Starts at the region's top-left pixel in the processed image.
    const auto* source =
        static_cast<const std::uint8_t*>(m_bufferManager->m_processedBuffer) +
        (std::uint64_t(m_processedWidth) * std::uint32_t(m_regionY) + std::uint32_t(m_regionX)) * m_bytesPerPixel;
    // When destination rows are packed exactly pw pixels wide and the region spans whole source
    // rows from column 0, source and destination are both contiguous, so pw × height pixels go in
    // one call.
    if (std::int64_t(m_rowBytes) == std::int64_t(m_processedWidth) * destinationPixel && m_regionX == 0 &&
        m_targetWidth == m_processedWidth) {
        run(destination, source, std::uint64_t(m_processedWidth) * m_height);
        return;
    }
    // Otherwise one run of m_width pixels per row, each side stepping by its own pitch.
    for (std::uint32_t row = 0; row < m_height; ++row)
        run(destination + std::uint64_t(row) * std::uint32_t(m_rowBytes), source + row * sourcePitch, m_width);
}

void qvBRAW_Request::convertRegionByRows(RowConverter converter) {
    forEachRun(16, [&](std::uint8_t* destination, const std::uint8_t* source, std::uint64_t pixels) {
        // Kind 7 moves 16 bytes per pixel, handed to the row converter as four 4-byte values per
        // pixel.
        std::uint64_t values = 4 * pixels;
        converter(*this, destination, source, values);
    });
}

void qvBRAW_Request::HeavyProcessing_Downscale(PixelConverter converter, std::uint32_t destinationPixelBytes,
                                               std::uint32_t sourcePixelBytes) {
    // Both target sizes zero means there is no scale to sample with, so nothing is written.
    if (m_targetWidth == 0 && m_targetHeight == 0) {
        REQUEST_LOG(qvLogLevels::ERR, "HeavyProcessing_Downscale",
                    "Render Target bad values to divise ! " + std::to_string(m_targetHeight) + ", " +
                        std::to_string(m_targetWidth));
        return;
    }
    std::uint8_t* destination = normalisedDestination();
    // The converter advances the destination by width × pixel bytes, and the padding carries it on
    // to the next row: pitch 1000, width 200 and 4 bytes give 200. It uses the pitch already made
    // positive above.
    const std::int64_t padding = std::int64_t(m_rowBytes) - std::int64_t(m_width) * destinationPixelBytes;
    const auto* image = static_cast<const std::uint8_t*>(m_bufferManager->m_processedBuffer);
    // Nearest neighbour: output row r samples the floor of regionY·scaleY + r·scaleY, reached by
    // the same float steps finalGeometryFits checked.
    float rowPosition = static_cast<float>(m_regionY) * m_scaleY;
    const float columnStart = static_cast<float>(m_regionX) * m_scaleX;
    for (std::uint32_t row = 0; row < m_height; ++row) {
        const auto sourceRow = static_cast<std::uint64_t>(std::floor(rowPosition));
        float columnPosition = columnStart;
        for (std::uint32_t column = 0; column < m_width; ++column) {
            const auto sourceColumn = static_cast<std::uint64_t>(std::floor(columnPosition));
            // Each source pixel is addressed afresh, so the converter's advance of its local
            // source pointer is discarded.
            const std::uint8_t* source = image + (sourceRow * m_processedWidth + sourceColumn) * sourcePixelBytes;
            converter(destination, source);
            columnPosition += m_scaleX;
        }
        destination += padding;
        rowPosition += m_scaleY;
    }
}

void qvBRAW_Request::convert() {
    // Every kind that passes finalGeometryFits is either a downscale kind or listed in the switch
    // below.
    if (const DownscaleKind* downscale = downscaleKindOf(m_pxlConvAlgo)) {
        HeavyProcessing_Downscale(downscale->converter, downscale->destinationBytes, downscale->sourceBytes);
        return;
    }
    switch (m_pxlConvAlgo) {
        case 1:
        case 21:
            copyRows();
            break;
        case 2:
            copyRowsReversedBehindAlpha();
            break;
        case 4:
            convertPacked16();
            break;
        case 5:
        case 6:
            convertPlanar16();
            break;
        case 7:
            convertRegionByRows(copyRowRGBAF32);
            break;
        case 12:
        case 13:
        case 14:
            insertAlphaInRuns();
            break;
        default:
            break;
    }
}

void qvBRAW_Request::copyRows() {
    const auto* source = static_cast<const std::uint8_t*>(m_bufferManager->m_processedBuffer);
    auto* destination = static_cast<std::uint8_t*>(m_bufferManager->m_finalImageBuffer);
    const std::uint64_t sourcePitch = std::uint64_t(m_processedWidth) * m_bytesPerPixel;
    // When the pitches match, the image is one block and a single timed copy suffices; otherwise
    // rows are copied one by one and only the first is timed.
    if (std::int64_t(sourcePitch) == m_rowBytes) {
        CopyMemoryCPUorGPU(destination, source, sourcePitch * m_processedHeight, true);
        return;
    }
    for (std::uint64_t row = 0; row < m_processedHeight; ++row)
        CopyMemoryCPUorGPU(destination + std::int64_t(row) * m_rowBytes, source + row * sourcePitch, sourcePitch,
                           row == 0);
}

void qvBRAW_Request::copyRowsReversedBehindAlpha() {
    const auto* source = static_cast<const std::uint8_t*>(m_bufferManager->m_processedBuffer);
    auto* destination = static_cast<std::uint8_t*>(m_bufferManager->m_finalImageBuffer);
    const std::uint64_t pw = m_processedWidth, ph = m_processedHeight;
    const std::uint64_t sourcePitch = pw * m_bytesPerPixel;
    if (pw == 0) return;
    for (std::uint64_t row = 0; row < ph; ++row) {
        std::uint8_t* target = destination + std::int64_t(row) * m_rowBytes;
        // Destination row r takes source row ph-1-r, shifted one byte right; the byte at the start
        // of each row is then set to 255, and the last source byte of each row is not copied.
        CopyMemoryCPUorGPU(target + 1, source + (ph - 1 - row) * sourcePitch, 4 * pw - 1, row == 0);
        target[0] = 255;
    }
}

void qvBRAW_Request::convertPacked16() {
    const auto* source = static_cast<const std::uint8_t*>(m_bufferManager->m_processedBuffer);
    auto* destination = static_cast<std::uint8_t*>(m_bufferManager->m_finalImageBuffer);
    // Converts pw × ph pixels as one packed run, ignoring pitch and region.
    for (std::uint64_t i = 0; i < std::uint64_t(m_processedWidth) * m_processedHeight; ++i)
        pixelBGRA16ToBGRA16(destination, source);
}

void qvBRAW_Request::convertPlanar16() {
    const auto* source = static_cast<const std::uint8_t*>(m_bufferManager->m_processedBuffer);
    auto* destination = static_cast<std::uint8_t*>(m_bufferManager->m_finalImageBuffer);
    const std::uint64_t pw = m_processedWidth, ph = m_processedHeight;
    // The same even rounding as wholeImageSpans, so the rows written match the checked span.
    const std::int64_t pitch = m_rowBytes - (((m_rowBytes % 2) + 2) % 2);
    // Example: pw 4, ph 2 gives 16-byte planes, so the green value of pixel 4 lies at 8 + 16 = 24.
    const std::uint64_t plane = pw * ph * 2;
    const bool bgra = m_pxlConvAlgo == 6;
    for (std::uint64_t row = 0; row < ph; ++row) {
        // Rows are turned upside down: source row 0 lands (ph-1) pitches from the buffer.
        std::uint8_t* target = destination + std::int64_t(ph - 1 - row) * pitch;
        for (std::uint64_t column = 0; column < pw; ++column) {
            const std::uint8_t* red = source + 2 * (row * pw + column);
            const std::uint16_t r = halve16(load16(red));
            const std::uint16_t g = halve16(load16(red + plane));
            const std::uint16_t b = halve16(load16(red + 2 * plane));
            // The bool indexes the layout: kind 5 writes alpha, r, g, b and kind 6 writes b, g, r,
            // alpha.
            const std::uint16_t values[2][4] = {{32768, r, g, b}, {b, g, r, 32768}};
            for (int c = 0; c < 4; ++c)
                store16(target + 8 * column + 2 * c, values[bgra][c]);
        }
    }
}

void qvBRAW_Request::insertAlphaInRuns() {
    switch (m_pxlConvAlgo) {
        case 12:
            // A single 255 leads the run and the 4n-1 source bytes follow one byte later.
            forEachRun(4, [this](std::uint8_t* target, const std::uint8_t* from, std::uint64_t pixels) {
                if (pixels == 0) return;
                target[0] = 255;
                CopyMemoryCPUorGPU(target + 1, from, 4 * pixels - 1, false);
            });
            break;
        case 13:
            forEachRun(8, [](std::uint8_t* target, const std::uint8_t* from, std::uint64_t pixels) {
                if (pixels == 0) return;
                // One 32768 leads the run and the 4n-1 source values follow halved, one 16-bit
                // slot later.
                store16(target, 32768);
                for (std::uint64_t i = 0; i + 1 < 4 * pixels; ++i)
                    store16(target + 2 + 2 * i, halve16(load16(from + 2 * i)));
            });
            break;
        default:  // 14
            forEachRun(16, [](std::uint8_t* target, const std::uint8_t* from, std::uint64_t pixels) {
                if (pixels == 0) return;
                storeF(target, 1.0f);
                target += 4;
                // Destination slot i+1 gets 1.0 when i % 4 is 3, the first slot of each later
                // pixel; the others take the next source float. With 2 pixels: slot 0 is 1.0,
                // slots 1–3 take source floats 0–2, slot 4 is 1.0 and slots 5–7 take floats 3–5.
                for (std::uint64_t i = 0; i + 1 < 4 * pixels; ++i, target += 4) {
                    if (i % 4 == 3) {
                        storeF(target, 1.0f);
                    } else {
                        std::memcpy(target, from, 4);
                        from += 4;
                    }
                }
            });
            break;
    }
}
