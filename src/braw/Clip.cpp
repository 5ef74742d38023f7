#include "braw/Clip.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "braw/SettingsInitData.h"
#include "braw/qvTimedLock.h"
#include "braw/sdkObjects.h"
#include "core/hresultMessage.h"
#include "core/qvLogging.h"

namespace {

std::string floatText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

}  // namespace

qvUtf8String resolutionText(std::uint32_t width, std::uint32_t height) {
    return qvUtf8String(std::to_string(width) + "x" + std::to_string(height));
}

qvBRAW_Clip::qvBRAW_Clip(std::uint64_t clipID, const qvUtf8String& filePath) : m_clipID(clipID), m_filePath(filePath) {
    if (!m_filePath.isEmpty()) m_filePathBSTR = m_filePath.c_str();
}

qvBRAW_Clip::~qvBRAW_Clip() {
    if (m_isOpen) Close(false);
    releaseInterfaces();
    releaseAndClear(m_geometry);
}

void qvBRAW_Clip::releaseInterfaces() {
    releaseAndClear(m_bmClipEx);
    releaseAndClear(m_bmClip);
}

HRESULT qvBRAW_Clip::openThroughCodec(IBlackmagicRaw* codec) {
    if (!codec) return E_POINTER;
    if (m_geometry) return codec->OpenClipWithGeometry(m_filePathBSTR, m_geometry, &m_bmClip);
    return codec->OpenClip(m_filePathBSTR, &m_bmClip);
}

QvResult qvBRAW_Clip::openAndInit(IBlackmagicRaw* codec, IBlackmagicRawClipGeometry* geometry) {
    QV_TIMED_LOCK(m_bmClipMutex, "m_bmClipMutex");
    const auto fail = [this](const std::string& text) {
        releaseInterfaces();
        m_bmClipMutex.unlock();
        return QvResult(text);
    };
    releaseInterfaces();
    if (geometry != m_geometry) {
        releaseAndClear(m_geometry);
        m_geometry = geometry;
    }

    HRESULT result = openThroughCodec(codec);
    if (result < 0 || !m_bmClip) return fail("Impossible to open Clip with Library ! " + getHRESULTMessage(result));
    m_isOpen = true;
    QV_LOG(qvLogLevels::INFO, "Initializing Clip : " + std::to_string(m_clipID));
    if (!m_resolutions.empty())
        QV_LOG(qvLogLevels::ERR, "The clip is already initialized !! It should not be initialized twice !");

    bool sizeMissing = false;
    result = m_bmClip->GetWidth(&m_width);
    if (result < 0) {
        QV_LOG(qvLogLevels::ERR, "Impossible to get Width !" + getHRESULTMessage(result));
        sizeMissing = true;
    }
    result = m_bmClip->GetHeight(&m_height);
    if (result < 0) {
        QV_LOG(qvLogLevels::ERR, "Impossible to get Height !" + getHRESULTMessage(result));
        sizeMissing = true;
    }
    result = m_bmClip->GetFrameRate(&m_frameRate);
    if (result < 0) return fail("Failed to get FrameRate from BM - " + getHRESULTMessage(result));
    // A rate that is not a finite positive number would poison every time computed from it.
    if (!std::isfinite(m_frameRate) || m_frameRate <= 0.0f)
        return fail("FrameRate has a weird value : " + floatText(m_frameRate));
    result = m_bmClip->GetFrameCount(&m_frameCount);
    if (result < 0) return fail("Failed to get FrameCount from BM - " + getHRESULTMessage(result));

    IBlackmagicRawClipResolutions* resolutions = nullptr;
    result = queryInterface(m_bmClip, IID_IBlackmagicRawClipResolutions, resolutions);
    if (result < 0 || !resolutions) {
        releaseAndClear(resolutions);
        return fail("Impossible to query Resolutions ! " + getHRESULTMessage(result));
    }
    const auto failWithResolutions = [&](const std::string& text) {
        releaseAndClear(resolutions);
        return fail(text);
    };
    std::uint32_t count = 0;
    result = resolutions->GetResolutionCount(&count);
    if (result < 0) return failWithResolutions("Impossible to get ResolutionCount ! " + getHRESULTMessage(result));
    QV_LOG(qvLogLevels::INFO, "Resolutions found : " + std::to_string(count));
    m_resolutions.clear();
    for (std::uint32_t index = 0; index < count; ++index) {
        ClipResolution resolution;
        result = resolutions->GetResolution(index, &resolution.width, &resolution.height);
        if (result < 0)
            return failWithResolutions("Impossible to get Resolution from index " + std::to_string(index) + " - " +
                                       getHRESULTMessage(result));
        QV_LOG(qvLogLevels::INFO, "    - " + resolutionText(resolution.width, resolution.height));
        std::uint32_t recordedWidth = 0;
        std::uint32_t recordedHeight = 0;
        if (resolutions->GetRecordedResolution(index, &recordedWidth, &recordedHeight) >= 0 &&
            (recordedWidth != resolution.width || recordedHeight != resolution.height))
            QV_LOG(qvLogLevels::WARN,
                   "      - recordedRes is different ! " + resolutionText(resolution.width, resolution.height));
        result = resolutions->GetClosestScaleForResolution(resolution.width, resolution.height, &resolution.scale);
        if (result < 0)
            return failWithResolutions("Impossible to get ClosestScale from Resolution ! " + getHRESULTMessage(result));
        std::uint32_t scaleWidth = 0;
        std::uint32_t scaleHeight = 0;
        result = resolutions->GetClosestResolutionForScale(resolution.scale, &scaleWidth, &scaleHeight);
        if (result < 0)
            return failWithResolutions("Impossible to get Closest Resolution For Scale ! " + getHRESULTMessage(result));
        if (scaleWidth != resolution.width || scaleHeight != resolution.height)
            return failWithResolutions("Scale from Resolution does not return the same Resolution ! SecurityRes : " +
                                       resolutionText(scaleWidth, scaleHeight));
        if (sizeMissing && resolution.scale == blackmagicRawResolutionScaleFull) {
            QV_LOG(qvLogLevels::WARN,
                   "Getting Width or Height failed, so we get them using Resolution with Scale Full !");
            m_width = resolution.width;
            m_height = resolution.height;
        }
        m_resolutions.push_back(resolution);
    }
    releaseAndClear(resolutions);

    result = queryInterface(m_bmClip, IID_IBlackmagicRawClipEx, m_bmClipEx);
    if (result < 0 || !m_bmClipEx) return fail("Failed to get Raw Clip Ex from BM - " + getHRESULTMessage(result));

    IBlackmagicRawClipImmersiveVideo* immersive = nullptr;
    result = queryInterface(m_bmClip, IID_IBlackmagicRawClipImmersiveVideo, immersive);
    if (result >= 0 && immersive) {
        QV_LOG(qvLogLevels::WARN, "Clip is Immersive Video");
        m_isImmersive = true;
        std::int32_t disparity = 0;
        std::uint32_t distance = 0;
        std::uint32_t fieldOfView = 0;
        if (immersive->GetComfortDisparityAdjustment(&disparity) < 0)
            QV_LOG(qvLogLevels::ERR, "GetComfortDisparityAdjustment failed");
        if (immersive->GetDistanceBetweenLenses(&distance) < 0)
            QV_LOG(qvLogLevels::ERR, "GetDistanceBetweenLenses failed");
        if (immersive->GetHorizontalFieldOfView(&fieldOfView) < 0) {
            QV_LOG(qvLogLevels::ERR, "GetHorizontalFieldOfView failed");
        } else {
            // Whole degrees in one byte: a wider field is kept as the widest it can hold.
            const std::uint32_t degrees = fieldOfView / 1000;
            m_horizontalFieldOfView = static_cast<std::uint8_t>(degrees > 255 ? 255 : degrees);
        }
    }
    releaseAndClear(immersive);
    m_bmClipMutex.unlock();
    return QvResult();
}

int qvBRAW_Clip::Close(bool keepSourceSettings) {
    QV_TIMED_LOCK(m_bmClipMutex, "m_bmClipMutex");
    QV_LOG(qvLogLevels::INFO, "[C" + std::to_string(m_clipID) + "]" + "Closing Clip");
    releaseInterfaces();
    if (!keepSourceSettings) m_sourceSettingsInitData.reset();
    m_isOpen = false;
    m_bmClipMutex.unlock();
    return 0;
}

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
