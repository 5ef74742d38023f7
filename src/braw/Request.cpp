/*
 * Support code for qvBRAW_Request: free helpers map a target pixel format to its name, to its
 * bytes per final pixel, to a conversion kind and to the SDK resource format that kind reads.
 * setup resets a re-used request's state under m_mutex, takes the buffer manager, chooses the
 * conversion and then decides whether the caller's final image can serve directly as the processed
 * buffer. HandleError records a failure, marks the request finished and hands the lock to the
 * completion function. isLike decides whether two requests ask for the same frame with the same
 * settings, and Stopwatch measures laps in microseconds.
 */
#include "braw/Request.h"

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "braw/qvTimedLock.h"
#include "braw/tqBufferManager.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

namespace {

// Each request takes the next number at construction; fetch_add keeps the numbers distinct across
// threads, and peekNextRequestNumberForTests reads the next one without using it up.
std::atomic<std::uint64_t> g_requestCounter{0};

std::uint64_t steadyNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Indexed by pixel-format value; indexes 0 and 15 both read "-NONE-".
constexpr const char* kFormatNames[] = {
    "-NONE-",     "ARGB_8_LOW", "ARGB_16_LOW", "ARGB_32_LOW", "BGRA_8_LOW", "BGRA_16_LOW", "BGRA_32_LOW", "ARGB_8_UP",
    "ARGB_16_UP", "ARGB_32_UP", "BGRA_16_UP",  "BGRA_32_UP",  "RGBA_8_UP",  "BGRA_8_UP",   "RGB_8_UP",    "-NONE-"};

// Compares at most size bytes and stops at a NUL, so fixed-size text fields that fill their whole
// array still compare correctly.
bool sameText(const char* left, const char* right, std::size_t size) { return std::strncmp(left, right, size) == 0; }

}  // namespace

void Stopwatch::start() {
    m_stopped = false;
    m_lastTime = steadyNanoseconds();
}

// Microseconds since the last start or lap, truncated; for example 2,500,999 ns gives 2500. A
// stopped watch reports 0 but still moves its mark to now.
std::uint64_t Stopwatch::lap() {
    const std::uint64_t now = steadyNanoseconds();
    const std::uint64_t elapsed = m_stopped ? 0 : now - m_lastTime;
    m_lastTime = now;
    return elapsed / 1000;
}

std::string pixelFormatName(std::uint8_t format) {
    // Values past the table come back as their number, so 20 gives "20".
    if (format < std::size(kFormatNames)) return kFormatNames[format];
    return std::to_string(format);
}

bool isUpPixelFormat(std::uint8_t format) { return format >= PF_ARGB_8_UP && format <= PF_RGB_8_UP; }

// The search starts at 1, so the "-NONE-" name never maps to a format; -1 means no name matched.
int pixelFormatFromName(const std::string& name) {
    for (int format = 1; format <= PF_RGB_8_UP; ++format)
        if (name == kFormatNames[format]) return format;
    return -1;
}

// Bytes per pixel in the caller's final image: 8 for the 16-bit four-channel formats, 16 for the
// 32-bit ones, 3 for RGB_8_UP, 4 for the 8-bit four-channel ones and 0 for anything else. For
// example, a BGRA_8_LOW row of width 1920 takes 7680 bytes.
std::uint32_t finalPixelBytes(std::uint8_t format) {
    switch (format) {
        case PF_ARGB_16_LOW:
        case PF_BGRA_16_LOW:
        case PF_ARGB_16_UP:
        case PF_BGRA_16_UP:
            return 8;
        case PF_ARGB_32_LOW:
        case PF_BGRA_32_LOW:
        case PF_ARGB_32_UP:
        case PF_BGRA_32_UP:
            return 16;
        case PF_RGB_8_UP:
            return 3;
        case PF_ARGB_8_LOW:
        case PF_BGRA_8_LOW:
        case PF_ARGB_8_UP:
        case PF_RGBA_8_UP:
        case PF_BGRA_8_UP:
            return 4;
        default:
            return 0;
    }
}

// Bytes per pixel of the SDK resource formats that the conversion kinds use; 0 for any other code,
// which chooseConversion treats as an error.
std::uint32_t resourceFormatBytes(std::uint32_t resourceFormat) {
    if (resourceFormat == brawFourCC("rgba") || resourceFormat == brawFourCC("bgra")) return 4;
    if (resourceFormat == brawFourCC("16il") || resourceFormat == brawFourCC("16pl")) return 6;
    if (resourceFormat == brawFourCC("16al") || resourceFormat == brawFourCC("16la")) return 8;
    if (resourceFormat == brawFourCC("f32s") || resourceFormat == brawFourCC("f32p")) return 12;
    if (resourceFormat == brawFourCC("f32a")) return 16;
    return 0;
}

// Downscaling has its own, shorter table; 0 means no conversion exists, and chooseConversion
// throws on it. For example, BGRA_8_LOW gives kind 1, or kind 15 when downscaled.
std::int32_t conversionKindFor(std::uint8_t format, bool downscale) {
    if (downscale) {
        switch (format) {
            case PF_BGRA_8_LOW:
                return 15;
            case PF_BGRA_16_LOW:
                return 16;
            case PF_BGRA_32_LOW:
                return 17;
            case PF_ARGB_8_UP:
                return 9;
            case PF_ARGB_16_UP:
                return 10;
            case PF_ARGB_32_UP:
                return 11;
            case PF_BGRA_32_UP:
                return 20;
            case PF_RGBA_8_UP:
                return 22;
            default:
                return 0;
        }
    }
    switch (format) {
        case PF_ARGB_8_LOW:
            return 2;
        case PF_ARGB_16_LOW:
            return 3;
        case PF_ARGB_32_LOW:
            return 8;
        case PF_BGRA_8_LOW:
            return 1;
        case PF_BGRA_16_LOW:
            return 4;
        case PF_BGRA_32_LOW:
            return 7;
        case PF_ARGB_8_UP:
            return 12;
        case PF_ARGB_16_UP:
            return 13;
        case PF_ARGB_32_UP:
            return 14;
        case PF_BGRA_16_UP:
            return 18;
        case PF_BGRA_32_UP:
            return 19;
        case PF_RGBA_8_UP:
            return 21;
        case PF_BGRA_8_UP:
            return 23;
        default:
            return 0;
    }
}

// Several kinds share one resource format; for example kinds 7 and 19 both read "f32a", at 16
// bytes per pixel.
std::uint32_t resourceFormatOfKind(std::int32_t kind) {
    switch (kind) {
        case 1:
        case 15:
        case 23:
            return brawFourCC("bgra");
        case 2:
        case 9:
        case 12:
        case 21:
        case 22:
            return brawFourCC("rgba");
        case 4:
        case 16:
            return brawFourCC("16la");
        case 5:
        case 6:
            return brawFourCC("16pl");
        case 7:
        case 17:
        case 18:
        case 19:
        case 20:
            return brawFourCC("f32a");
        case 10:
        case 13:
            return brawFourCC("16al");
        case 11:
        case 14:
            return brawFourCC("f32s");
        default:
            return 0;
    }
}

std::uint64_t peekNextRequestNumberForTests() { return g_requestCounter.load(); }

qvBRAW_Request::qvBRAW_Request() : m_requestNumber(g_requestCounter.fetch_add(1)) {}

// The log call is guarded because building its text could throw. The request owns its buffer
// manager and holds a reference on the processing attributes, so both are given back here.
qvBRAW_Request::~qvBRAW_Request() {
    try {
        if (!m_finished) QV_LOG(qvLogLevels::ERR, tag() + "qvBRAW_Request Destroyed but not finished !!");
    } catch (...) {
        // A destructor never throws; the line is only lost.
    }
    delete m_bufferManager;
    m_bufferManager = nullptr;
    if (m_clipProcessingAttributes) m_clipProcessingAttributes->Release();
    m_clipProcessingAttributes = nullptr;
}

// Gives "[Q<queue>C<clip>#<frame>I<number>] ". The queue number is cut to 32 bits and read as
// signed, so 0xFFFFFFFE shows as Q-2.
std::string qvBRAW_Request::tag() const {
    return "[Q" + std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(m_queueNumber))) + "C" +
           std::to_string(m_clipID) + "#" + std::to_string(m_frameIndex) + "I" + std::to_string(m_requestNumber) + "] ";
}

// The base hooks do nothing and report 0, and Process runs HeavyProcessing.
int qvBRAW_Request::ProcessReadFrame(IBlackmagicRawFrame*) { return 0; }
int qvBRAW_Request::ProcessProcessedImage() { return 0; }
int qvBRAW_Request::Process() { return HeavyProcessing(); }
int qvBRAW_Request::ProcessDecodedFrame() { return 0; }

// The text is "(kind) message" followed by the HRESULT's message when code is non-zero; for
// example, kind 3 with code 0 and message "x" gives "(3) x". When a completion function is set, it
// takes over the lock state through lockHeld; otherwise the lock is released here only if it was
// held. Always returns 0.
int qvBRAW_Request::HandleError(int kind, HRESULT code, const std::string& message, bool lockHeld) {
    std::string text = "(" + std::to_string(kind) + ") " + message;
    if (code != 0) text += getHRESULTMessage(code);
    QV_LOG(qvLogLevels::ERR, tag() + text);
    m_errorMessage = text;
    m_errorKind = kind;
    m_finished = true;
    onFinished();
    if (m_completionFunction)
        m_completionFunction(this, lockHeld);
    else if (lockHeld)
        m_mutex.unlock();
    return 0;
}

void qvBRAW_Request::setup(std::uint64_t clipID, std::uint64_t frameIndex, std::uint64_t frameCount,
                           tqBufferManager* bufferManager, std::int32_t rowBytes, std::uint8_t targetPixelFormat,
                           bool useGPU, void* finalImage) {
    {
        QV_TIMED_LOCK(m_mutex, "request->m_mutex");
        // The lock is released before throwing, because it is released by hand and not when the
        // scope ends.
        if (m_jobInFlight) {
            m_mutex.unlock();
            throw std::logic_error("Request setup while one of its jobs is in flight");
        }
        // A re-used request starts its new frame unread, unfinished and without error.
        m_frameRead = false;
        m_processed = false;
        m_finished = false;
        m_cancelled = false;
        m_errorKind = 0;
        m_errorMessage.clear();
        m_processedImage = nullptr;
        m_mutex.unlock();
    }
    // Frame and clip are stored before takeBufferManager so that the buffer manager copies this
    // frame's values.
    m_frameIndex = frameIndex;
    m_frameCount = frameCount;
    m_clipID = clipID;
    takeBufferManager(bufferManager, finalImage);
    m_rowBytes = rowBytes;
    m_targetPixelFormat = targetPixelFormat;
    m_useGPU = useGPU;
    // A frame at or past the count is never read; for example, frameIndex 10 of frameCount 10
    // gives false.
    m_needsRead = m_wantsRead && frameIndex < frameCount;
    // chooseConversion may throw after the fields above have been set, and placeProcessedImage
    // must come after it because it reads m_pxlConvAlgo.
    chooseConversion();
    QV_LOG(qvLogLevels::INFO,
           tag() + "Request Setup - F:" + std::to_string(m_frameIndex) + "/" + std::to_string(m_frameCount) + " - " +
               pixelFormatName(m_targetPixelFormat) +
               " - GPU:" + (m_bufferManager ? std::to_string(m_bufferManager->m_isGPU ? 1 : 0) : "X") +
               " - E:" + (m_needsRead ? "1" : "0"));
    placeProcessedImage(finalImage);
}

// The request owns its buffer manager: a different earlier one is deleted, and the same pointer is
// kept. With none, the request is finished at once and nothing is copied into a buffer manager.
void qvBRAW_Request::takeBufferManager(tqBufferManager* bufferManager, void* finalImage) {
    if (m_bufferManager && m_bufferManager != bufferManager) delete m_bufferManager;
    m_bufferManager = bufferManager;
    if (!m_bufferManager) {
        m_finished = true;
        return;
    }
    m_bufferManager->m_finalImageBuffer = finalImage;
    m_bufferManager->m_queueNumber = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_queueNumber));
    m_bufferManager->m_requestNumber = m_requestNumber;
    m_bufferManager->m_clipID = m_clipID;
    m_bufferManager->m_frameIndex = m_frameIndex;
}

void qvBRAW_Request::chooseConversion() {
    // Cleared first so that a throw leaves no conversion chosen; for example, BGRA_32_LOW without
    // downscale gives kind 7, then "f32a", then 16 bytes.
    m_pxlConvAlgo = 0;
    m_resourceFormat = 0;
    const std::int32_t kind = conversionKindFor(m_targetPixelFormat, m_downscale);
    if (kind == 0)
        throw std::runtime_error(std::string(m_downscale ? "No implemented yet : Downscale and targetPixel "
                                                         : "No implemented yet : targetPixel ") +
                                 pixelFormatName(m_targetPixelFormat));
    m_pxlConvAlgo = kind;
    m_resourceFormat = resourceFormatOfKind(kind);
    const std::uint32_t bytes = resourceFormatBytes(m_resourceFormat);
    if (bytes == 0) {
        m_pxlConvAlgo = 0;
        m_resourceFormat = 0;
        throw std::runtime_error("Unknown BM Pixel format");
    }
    m_bytesPerPixel = static_cast<std::uint8_t>(bytes);
}

void qvBRAW_Request::placeProcessedImage(void* finalImage) {
    const std::int32_t kind = m_pxlConvAlgo;
    // The final image can be written directly only with an unshifted, unscaled, full-size CPU
    // output whose row size matches the target format exactly, and only for kinds 1, 7, 19, 21 or
    // 23, each of whose resource format has as many bytes per pixel as its target format. For
    // example, width 1920 in BGRA_8_LOW with rowBytes 7680 takes kind 1 and passes.
    const bool direct = !m_downscale && finalImage &&
                        static_cast<std::int64_t>(m_rowBytes) ==
                            static_cast<std::int64_t>(m_width) * finalPixelBytes(m_targetPixelFormat) &&
                        m_bufferManager && !m_bufferManager->m_gpuOutput && m_regionX == 0 && m_regionY == 0 &&
                        m_targetWidth == m_width && m_targetHeight == m_height &&
                        (kind == 1 || kind == 7 || kind == 19 || kind == 21 || kind == 23);
    if (direct) {
        QV_LOG_AS(qvLogLevels::INFO, "tqBufferManager", "setAllocatedProcessedBuffer",
                  tag() + " - Processed Buff allocated");
        // The size is worked out in 64 bits and then cut to 32; for example, 1080 rows of 7680
        // bytes give 8,294,400.
        m_bufferManager->setAllocatedProcessedBuffer(
            finalImage, static_cast<std::uint32_t>(std::uint64_t(m_height) * static_cast<std::uint32_t>(m_rowBytes)));
    } else if (m_bufferManager && !m_bufferManager->m_ownsProcessedBuffer) {
        // The final image of an earlier setup must never be written as this frame's processed image.
        m_bufferManager->m_processedBuffer = nullptr;
        m_bufferManager->m_processedCapacity = 0;
        m_bufferManager->m_ownsProcessedBuffer = true;
    }
}

void qvBRAW_Request::CopyMemoryCPUorGPU(void* destination, const void* source, std::uint64_t byteCount, bool timeIt) {
    // Timing is done only when asked for and when INFO is enabled, so otherwise the clock is never
    // read.
    const bool timed = timeIt && isLogLevelEnabled(qvLogLevels::INFO);
    const std::uint64_t start = timed ? steadyNanoseconds() : 0;
    const bool gpu = m_bufferManager && m_bufferManager->m_isGPU;
    // With a GPU buffer manager nothing is copied and only an error is logged; a zero byte count
    // also skips memcpy.
    if (gpu)
        QV_LOG(qvLogLevels::ERR, "GPU Decoding enabled but not working");
    else if (byteCount)
        std::memcpy(destination, source, byteCount);
    if (!timed) return;
    const std::uint64_t elapsed = steadyNanoseconds() - start;
    std::ostringstream line;
    line << (gpu ? 1 : 0) << " memcpy = " << elapsed / 1000 << " us \t" << byteCount << " bytes \t "
         << static_cast<double>(byteCount) * 8 * 0.9313225746154785 / static_cast<double>(elapsed) << " GBits/s";
    QV_LOG(qvLogLevels::INFO, line.str());
}

bool qvBRAW_Request::isLike(const qvBRAW_Request& other) const {
    // A queue number equal to kAnyQueue on either side matches any queue.
    constexpr std::uint64_t kAnyQueue = 0xFFFFFFFEu;
    if (m_frameIndex != other.m_frameIndex || m_clipID != other.m_clipID) return false;
    if (m_queueNumber != other.m_queueNumber && m_queueNumber != kAnyQueue && other.m_queueNumber != kAnyQueue)
        return false;
    if (m_resolutionScale != other.m_resolutionScale || m_targetPixelFormat != other.m_targetPixelFormat ||
        m_synchronous != other.m_synchronous)
        return false;
    const tqAttributes& mine = m_attributes;
    const tqAttributes& theirs = other.m_attributes;
    if (mine.setFrameAttributes != theirs.setFrameAttributes || mine.immersiveTrack != theirs.immersiveTrack)
        return false;
    // When frame attributes are not set, the remaining attribute fields do not count.
    if (!mine.setFrameAttributes) return true;
    if (mine.colorScience != theirs.colorScience || !sameText(mine.gamut, theirs.gamut, sizeof mine.gamut) ||
        mine.gamutCompressionEnabled != theirs.gamutCompressionEnabled ||
        !sameText(mine.gamma, theirs.gamma, sizeof mine.gamma))
        return false;
    // Tone values count only for the custom gamma, and every float is compared exactly.
    if (fixedText(mine.gamma) == "Blackmagic Design Custom") {
        const tqGammaControls& a = mine.toneValues;
        const tqGammaControls& b = theirs.toneValues;
        if (!(a.saturation == b.saturation && a.contrast == b.contrast && a.midpoint == b.midpoint &&
              a.highlight == b.highlight && a.shadow == b.shadow && a.whiteLvl == b.whiteLvl &&
              a.blackLvl == b.blackLvl && a.useVideoBlackLvl == b.useVideoBlackLvl))
            return false;
    }
    return mine.highlightRecovery == theirs.highlightRecovery && sameText(mine.lut, theirs.lut, sizeof mine.lut) &&
           mine.iso == theirs.iso && mine.colorTemp == theirs.colorTemp && mine.tint == theirs.tint &&
           mine.exposure == theirs.exposure;
}
