/*
 * Opens a Blackmagic RAW clip through the SDK, caches what it reads once at opening, and turns
 * frame metadata into text pairs. openAndInit runs a fixed chain under the clip's lock: open the
 * file, read size, rate and count, the decodable resolutions, the ClipEx interface and the
 * immersive facts. Each step runs only when the one before it succeeded. Close, reload and
 * doesNeedToBeReloaded share the same lock, the m_bmClip/m_bmClipEx pair and the m_isOpen flag.
 * GetMetadataFromIterator is separate from the clip: it walks an SDK metadata iterator and turns
 * each variant into display text.
 */
#include "braw/Clip.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "braw/BlackmagicRawAPIDispatch.h"
#include "braw/SettingsInitData.h"
#include "braw/logText.h"
#include "braw/qvTimedLock.h"
#include "braw/sdkObjects.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

qvUtf8String resolutionText(std::uint32_t width, std::uint32_t height) {
    return qvUtf8String(std::to_string(width) + "x" + std::to_string(height));
}

// m_filePathBSTR points into the const m_filePath, so it stays valid for the clip's lifetime; an
// empty path leaves it null, and the open call then receives no name and fails.
qvBRAW_Clip::qvBRAW_Clip(std::uint64_t clipID, const qvUtf8String& filePath) : m_clipID(clipID), m_filePath(filePath) {
    if (!m_filePath.isEmpty()) m_filePathBSTR = m_filePath.c_str();
}

// Close runs only on an open clip and drops the source settings, since it is called with false;
// the interfaces are released again for a clip that failed to open but was never closed, and the
// owned geometry is released last.
qvBRAW_Clip::~qvBRAW_Clip() {
    if (m_isOpen) Close(false);
    releaseInterfaces();
    releaseAndClear(m_geometry);
}

// ClipEx is released before the Clip it was queried from; both pointers end up null, which
// doesReloadCheck-style tests such as doesNeedToBeReloaded rely on to see the clip as gone.
void qvBRAW_Clip::releaseInterfaces() {
    releaseAndClear(m_bmClipEx);
    releaseAndClear(m_bmClip);
}

// A null codec returns E_POINTER without touching m_bmClip. With a stored geometry the clip opens
// through OpenClipWithGeometry. Callers release the old m_bmClip first, because the SDK writes
// straight into it.
HRESULT qvBRAW_Clip::openThroughCodec(IBlackmagicRaw* codec) {
    if (!codec) return E_POINTER;
    if (m_geometry) return codec->OpenClipWithGeometry(m_filePathBSTR, m_geometry, &m_bmClip);
    return codec->OpenClip(m_filePathBSTR, &m_bmClip);
}

// The steps of openAndInit log under its name.
#define OPEN_LOG(level, message) QV_LOG_AS((level), __FILE__, "openAndInit", (message))

// Each call re-owns the geometry. A different pointer releases the old geometry and keeps the new
// one; the same pointer passed again is kept as is, because releasing it would free what is still
// stored. Passing null drops any stored geometry.
QvResult qvBRAW_Clip::openAndInit(IBlackmagicRaw* codec, IBlackmagicRawClipGeometry* geometry) {
    QV_TIMED_LOCK(m_bmClipMutex, "m_bmClipMutex");
    releaseInterfaces();
    if (geometry != m_geometry) {
        releaseAndClear(m_geometry);
        m_geometry = geometry;
    }
    QvResult result = openFile(codec);
    // readSize failing is not fatal: the flag lets readResolutions fill width and height from the
    // full-scale entry instead.
    bool sizeMissing = false;
    if (!result.error) {
        // The flag is set as soon as the file opens, and later failures do not clear it, so a
        // failed opening leaves an open clip with null interfaces; doesNeedToBeReloaded reports
        // exactly that state.
        m_isOpen = true;
        OPEN_LOG(qvLogLevels::INFO, "Initializing Clip : " + std::to_string(m_clipID));
        // A second initialisation is only logged; readResolutions clears the list before
        // refilling, so entries are not duplicated.
        if (!m_resolutions.empty())
            OPEN_LOG(qvLogLevels::ERR, "The clip is already initialized !! It should not be initialized twice !");
        sizeMissing = !readSize();
        result = readRateAndCount();
    }
    // Each step runs only after a success, so the returned message is that of the first failing
    // step.
    if (!result.error) result = readResolutions(sizeMissing);
    if (!result.error) result = queryClipEx();
    // A failure keeps no SDK interface. The immersive read happens only on success and cannot turn
    // the result into an error.
    if (result.error)
        releaseInterfaces();
    else
        readImmersiveVideo();
    // The explicit unlock pairs with QV_TIMED_LOCK above; it sits on the single path to the
    // return.
    m_bmClipMutex.unlock();
    return result;
}

QvResult qvBRAW_Clip::openFile(IBlackmagicRaw* codec) {
    const HRESULT result = openThroughCodec(codec);
    // A negative HRESULT and a null clip both count as failure, so an SDK call that reports
    // success but returns no clip is still rejected.
    if (result < 0 || !m_bmClip) return QvResult("Impossible to open Clip with Library ! " + getHRESULTMessage(result));
    return QvResult();
}

// Both dimensions are requested even when the width fails, so each missing one gets its own ERR
// line.
bool qvBRAW_Clip::readSize() {
    bool complete = true;
    HRESULT result = m_bmClip->GetWidth(&m_width);
    if (result < 0) {
        OPEN_LOG(qvLogLevels::ERR, "Impossible to get Width !" + getHRESULTMessage(result));
        complete = false;
    }
    result = m_bmClip->GetHeight(&m_height);
    if (result < 0) {
        OPEN_LOG(qvLogLevels::ERR, "Impossible to get Height !" + getHRESULTMessage(result));
        complete = false;
    }
    return complete;
}

QvResult qvBRAW_Clip::readRateAndCount() {
    HRESULT result = m_bmClip->GetFrameRate(&m_frameRate);
    if (result < 0) return QvResult("Failed to get FrameRate from BM - " + getHRESULTMessage(result));
    // A rate that is not a finite positive number would poison every time computed from it.
    if (!std::isfinite(m_frameRate) || m_frameRate <= 0.0f)
        return QvResult("FrameRate has a weird value : " + floatText(m_frameRate));
    // The count is read only after the rate has passed its check; for example, a rate of 0 fails
    // with the text 0.000000 and the count is never requested.
    result = m_bmClip->GetFrameCount(&m_frameCount);
    if (result < 0) return QvResult("Failed to get FrameCount from BM - " + getHRESULTMessage(result));
    return QvResult();
}

QvResult qvBRAW_Clip::readResolutions(bool sizeMissing) {
    IBlackmagicRawClipResolutions* resolutions = nullptr;
    // This is a temporary reference, released on every path: immediately when the query fails,
    // otherwise at the end.
    HRESULT result = queryInterface(m_bmClip, IID_IBlackmagicRawClipResolutions, resolutions);
    if (result < 0 || !resolutions) {
        releaseAndClear(resolutions);
        return QvResult("Impossible to query Resolutions ! " + getHRESULTMessage(result));
    }
    std::uint32_t count = 0;
    result = resolutions->GetResolutionCount(&count);
    QvResult read;
    if (result < 0) {
        read = QvResult("Impossible to get ResolutionCount ! " + getHRESULTMessage(result));
    } else {
        OPEN_LOG(qvLogLevels::INFO, "Resolutions found : " + std::to_string(count));
        m_resolutions.clear();
        // The loop stops at the first failing index. Entries read before it stay in m_resolutions,
        // but the error still fails the whole opening.
        for (std::uint32_t index = 0; index < count && !read.error; ++index)
            read = readResolution(*resolutions, index, sizeMissing);
    }
    releaseAndClear(resolutions);
    return read;
}

// Reads one entry and checks that its size and scale map to each other both ways. It logs a
// differing recorded size and appends the entry only when every check passes.
QvResult qvBRAW_Clip::readResolution(IBlackmagicRawClipResolutions& resolutions, std::uint32_t index,
                                     bool sizeMissing) {
    ClipResolution resolution;
    HRESULT result = resolutions.GetResolution(index, &resolution.width, &resolution.height);
    if (result < 0)
        return QvResult("Impossible to get Resolution from index " + std::to_string(index) + " - " +
                        getHRESULTMessage(result));
    const qvUtf8String text = resolutionText(resolution.width, resolution.height);
    OPEN_LOG(qvLogLevels::INFO, "    - " + text);
    std::uint32_t recordedWidth = 0;
    std::uint32_t recordedHeight = 0;
    // A failing GetRecordedResolution is ignored. The warning shows the decoded size, not the
    // recorded one: with 3072x1728 decoded and 3000x1700 recorded, the log line says 3072x1728.
    if (resolutions.GetRecordedResolution(index, &recordedWidth, &recordedHeight) >= 0 &&
        (recordedWidth != resolution.width || recordedHeight != resolution.height))
        OPEN_LOG(qvLogLevels::WARN, "      - recordedRes is different ! " + text);
    result = resolutions.GetClosestScaleForResolution(resolution.width, resolution.height, &resolution.scale);
    if (result < 0) return QvResult("Impossible to get ClosestScale from Resolution ! " + getHRESULTMessage(result));
    std::uint32_t scaleWidth = 0;
    std::uint32_t scaleHeight = 0;
    result = resolutions.GetClosestResolutionForScale(resolution.scale, &scaleWidth, &scaleHeight);
    if (result < 0) return QvResult("Impossible to get Closest Resolution For Scale ! " + getHRESULTMessage(result));
    // Round-trip check. With entries 100x50:full and 60x30:full, the second gets scale full, which
    // maps back to 100x50, so the opening fails naming 100x50.
    if (scaleWidth != resolution.width || scaleHeight != resolution.height)
        return QvResult("Scale from Resolution does not return the same Resolution ! SecurityRes : " +
                        resolutionText(scaleWidth, scaleHeight));
    // Only the full-scale entry fills the size, and it overwrites both dimensions even when just
    // one was missing; for example, 6144x3456:full fills both after GetWidth fails.
    if (sizeMissing && resolution.scale == blackmagicRawResolutionScaleFull) {
        OPEN_LOG(qvLogLevels::WARN,
                 "Getting Width or Height failed, so we get them using Resolution with Scale Full !");
        m_width = resolution.width;
        m_height = resolution.height;
    }
    m_resolutions.push_back(resolution);
    return QvResult();
}

QvResult qvBRAW_Clip::queryClipEx() {
    // The interface is stored in the member and held until releaseInterfaces; doesNeedToBeReloaded
    // later probes through it.
    const HRESULT result = queryInterface(m_bmClip, IID_IBlackmagicRawClipEx, m_bmClipEx);
    if (result < 0 || !m_bmClipEx) return QvResult("Failed to get Raw Clip Ex from BM - " + getHRESULTMessage(result));
    return QvResult();
}

void qvBRAW_Clip::readImmersiveVideo() {
    IBlackmagicRawClipImmersiveVideo* immersive = nullptr;
    // A clip without this interface is simply not immersive: no log line, and m_isImmersive and
    // the field of view keep their current values.
    const HRESULT result = queryInterface(m_bmClip, IID_IBlackmagicRawClipImmersiveVideo, immersive);
    if (result >= 0 && immersive) {
        OPEN_LOG(qvLogLevels::WARN, "Clip is Immersive Video");
        m_isImmersive = true;
        std::int32_t disparity = 0;
        std::uint32_t distance = 0;
        std::uint32_t fieldOfView = 0;
        // The disparity and lens distance are only checked for failure and logged; neither value
        // is stored on the clip.
        if (immersive->GetComfortDisparityAdjustment(&disparity) < 0)
            OPEN_LOG(qvLogLevels::ERR, "GetComfortDisparityAdjustment failed");
        if (immersive->GetDistanceBetweenLenses(&distance) < 0)
            OPEN_LOG(qvLogLevels::ERR, "GetDistanceBetweenLenses failed");
        if (immersive->GetHorizontalFieldOfView(&fieldOfView) < 0) {
            OPEN_LOG(qvLogLevels::ERR, "GetHorizontalFieldOfView failed");
        } else {
            // Whole degrees in one byte: a wider field is kept as the widest it can hold.
            const std::uint32_t degrees = fieldOfView / 1000;
            // The SDK value is in thousandths of a degree: 179999 becomes 179, and 300000 becomes
            // 300, which is clamped to 255. On failure the previous value, 180 by default, stays.
            m_horizontalFieldOfView = static_cast<std::uint8_t>(degrees > 255 ? 255 : degrees);
        }
    }
    releaseAndClear(immersive);
}

// Releases the interfaces under the lock and clears the open flag. The settings record survives
// only with keepSourceSettings; the return value is always 0.
int qvBRAW_Clip::Close(bool keepSourceSettings) {
    QV_TIMED_LOCK(m_bmClipMutex, "m_bmClipMutex");
    QV_LOG(qvLogLevels::INFO, "[C" + std::to_string(m_clipID) + "]" + "Closing Clip");
    releaseInterfaces();
    if (!keepSourceSettings) m_sourceSettingsInitData.reset();
    m_isOpen = false;
    m_bmClipMutex.unlock();
    return 0;
}

// Treats the clip as healthy only when both interfaces exist and a bit-stream size query for frame
// 0 succeeds. A missing interface on an open clip and a closed clip each need a reload, and each
// case is logged differently.
bool qvBRAW_Clip::doesNeedToBeReloaded() {
    QV_TIMED_LOCK(m_bmClipMutex, "m_bmClipMutex");
    bool needed = true;
    if (m_bmClip && m_bmClipEx) {
        std::uint32_t size = 0;
        if (m_bmClipEx->GetBitStreamSizeBytes(0, &size) >= 0) {
            QV_LOG(qvLogLevels::INFO, "No need to reload Clip");
            needed = false;
        } else {
            QV_LOG(qvLogLevels::WARN, "GetBitStreamSizeBytes call returned E_FAIL => Need to reload");
        }
    } else if (m_isOpen) {
        QV_LOG(qvLogLevels::ERR, "Clip is opened but has BM var null ! Reloading Clip");
    } else {
        QV_LOG(qvLogLevels::INFO, "Clip has been closed and need to be reloaded");
    }
    m_bmClipMutex.unlock();
    return needed;
}

// Writes the outcome into result and also returns a copy of it. It always drops the source
// settings and does not read size, rate, resolutions or immersive facts again. On failure the
// interfaces end up null, but m_isOpen is left as it was.
QvResult qvBRAW_Clip::reload(QvResult& result, IBlackmagicRaw* codec) {
    QV_TIMED_LOCK(m_bmClipMutex, "m_bmClipMutex");
    releaseInterfaces();
    m_sourceSettingsInitData.reset();
    HRESULT opened = openThroughCodec(codec);
    if (opened < 0 || !m_bmClip) {
        releaseInterfaces();
        result = QvResult("Impossible to open Clip with Library ! " + getHRESULTMessage(opened));
    } else if ((opened = queryInterface(m_bmClip, IID_IBlackmagicRawClipEx, m_bmClipEx)) < 0 || !m_bmClipEx) {
        releaseInterfaces();
        result = QvResult("Failed to get Raw Clip Ex from BM - " + getHRESULTMessage(opened));
    } else {
        m_isOpen = true;
        result = QvResult();
    }
    m_bmClipMutex.unlock();
    return result;
}

// Queries its own ClipEx reference from m_bmClip rather than using m_bmClipEx, and releases it
// before returning. Only S_OK counts: S_FALSE gives -1 and leaves isDropFrame untouched. A
// 10:00:00:00 start at 25 fps gives 10 × 3600 × 25 = 900000.
int qvBRAW_Clip::getTimecodeFrames(bool& isDropFrame) {
    IBlackmagicRawClipEx* clipEx = nullptr;
    if (m_bmClip) queryInterface(m_bmClip, IID_IBlackmagicRawClipEx, clipEx);
    if (!clipEx) {
        QV_LOG(qvLogLevels::ERR, "Impossible to query ClipEx Interface");
        return -1;
    }
    std::uint32_t frame = 0;
    bool dropFrame = false;
    int frames = -1;
    const HRESULT result = clipEx->QueryTimecodeInfo(&frame, &dropFrame);
    if (result == S_OK) {
        isDropFrame = dropFrame;
        frames = static_cast<int>(frame);
    } else {
        QV_LOG(qvLogLevels::WARN, "Error when getting Timecode Info from BM : " + getHRESULTMessage(result));
    }
    clipEx->Release();
    return frames;
}

// ---- Frame metadata as text ----

namespace {

// Display limits: longer strings and larger arrays are replaced by the "Too big to display" text.
constexpr std::size_t kLongestShownString = 100;
constexpr std::uint32_t kMostShownElements = 25;

template <typename T>
T elementAt(const unsigned char* data, std::uint32_t index) {
    T value;
    // memcpy reads the element without relying on the array buffer's alignment or type, which a
    // pointer cast would.
    std::memcpy(&value, data + sizeof(T) * index, sizeof(T));
    return value;
}

// The elements of a one-dimensional array as "a, b, c"; false (after its ERR line) when the
// array cannot be read. Only elements of a known type are read, within the array's own size.
bool arrayText(const Variant& value, std::string& text) {
    const SafeArray* array = value.parray;
    if (!array || !array->data) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "GetMetadataFromIterator", "Failed to access safeArray data!");
        return false;
    }
    if (array->cDims != 1) {
        QV_LOG_AS(qvLogLevels::ERR, __FILE__, "GetMetadataFromIterator", "Failed to get LBound from safeArray!");
        return false;
    }
    const std::uint32_t count = array->bounds.cElements;
    // Too many elements is still a success: the key gets the placeholder text instead of a
    // failure.
    if (count > kMostShownElements) {
        text = "Too big to display";
        return true;
    }
    const auto* data = static_cast<const unsigned char*>(array->data);
    std::ostringstream out;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i) out << ", ";
        // An unknown element type writes only the separators, so a three-element array of that
        // type gives ", , ".
        switch (array->variantType) {
            case VT_I2:
                out << elementAt<std::int16_t>(data, i);
                break;
            case VT_UI2:
                out << elementAt<std::uint16_t>(data, i);
                break;
            case VT_I4:
                out << elementAt<std::int32_t>(data, i);
                break;
            case VT_UI4:
                out << elementAt<std::uint32_t>(data, i);
                break;
            case VT_UI1:
                // Widened to unsigned so a byte prints as a number rather than as a character.
                out << static_cast<unsigned>(elementAt<std::uint8_t>(data, i));
                break;
            case VT_R4:
                out << elementAt<float>(data, i);
                break;
            default:
                break;  // an element of unknown size is never read
        }
    }
    text = out.str();
    return true;
}

// The value text of a variant; false when the key gets no entry.
bool valueText(const Variant& value, std::string& text) {
    switch (value.vt) {
        case VT_I2:
            text = std::to_string(value.iVal);
            return true;
        case VT_UI2:
            text = std::to_string(value.uiVal);
            return true;
        case VT_I4:
            text = std::to_string(value.intVal);
            return true;
        case VT_UI4:
            text = std::to_string(value.uintVal);
            return true;
        case VT_R4:
            text = floatText(value.fltVal);
            return true;
        case VT_BSTR:
            // A null string becomes empty text, which collect then leaves out of the entries.
            text = value.bstrVal ? value.bstrVal : "";
            if (text.size() > kLongestShownString) text = "Too big to display";
            return true;
        case VT_SAFEARRAY:
            return arrayText(value, text);
        default:
            text = "Unknown";
            return true;
    }
}

}  // namespace

// The walk ends when GetKey fails, which is how the end of the iterator shows, or when GetData is
// not exactly S_OK. Next's result is not checked. Every variant is cleared on each path, and a key
// whose array cannot be read is skipped without ending the walk.
MetadataEntries GetMetadataFromIterator(IBlackmagicRawMetadataIterator* iterator) {
    MetadataEntries entries;
    QV_LOG(qvLogLevels::INFO, "Getting Metadata from Iterator");
    if (!iterator) return entries;
    const auto collect = [&entries](const std::string& key, const std::string& value) {
        QV_LOG(qvLogLevels::INFO, "    - Metadata Found : " + escapedForLog(key) + " : " + escapedForLog(value));
        // Empty values are still logged but never stored.
        if (!value.empty()) entries.emplace_back(key, value);
    };
    // Exceptions, for example from string building, end the walk here, so the pairs gathered so
    // far are still returned.
    try {
        for (;;) {
            const char* key = nullptr;
            if (iterator->GetKey(&key) < 0) break;
            const std::string keyText = key ? key : "";
            Variant value;
            brawVariantInit(&value);
            if (iterator->GetData(&value) != S_OK) {
                QV_LOG(qvLogLevels::ERR, "Failed to get data from IBlackmagicRawMetadataIterator!");
                brawVariantClear(&value);
                break;
            }
            std::string text;
            const bool kept = valueText(value, text);
            brawVariantClear(&value);
            if (kept) collect(keyText, text);
            iterator->Next();
        }
    } catch (const std::exception& error) {
        QV_LOG(qvLogLevels::ERR, std::string("Error raised when Getting Metadatas : ") + error.what());
    } catch (...) {
        QV_LOG(qvLogLevels::ERR, "Unknown error raised when Getting Metadatas ");
    }
    return entries;
}
