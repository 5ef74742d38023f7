#pragma once
// qvBRAW_Clip: one Blackmagic RAW file opened through the SDK, with what is read once at opening
// (size, frame rate and count, decodable resolutions, immersive video), its source-settings data
// once built, and a lock of its own. Made only by the manager's clip registry and always held by
// shared ownership.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "braw/BlackmagicRawAPI.h"
#include "core/QvResult.h"
#include "core/qvMutex.h"
#include "core/qvUtf8String.h"

class tqSettingsInitData;

// A size the SDK can decode the clip to, with its resolution scale.
struct ClipResolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t scale = 0;  // four-character code, 'full' for full size
};

// "6144x3456".
qvUtf8String resolutionText(std::uint32_t width, std::uint32_t height);

// A frame's metadata as (key, value text) pairs in the SDK's order; empty values are left out.
using MetadataEntries = std::vector<std::pair<std::string, std::string>>;
// Walks the iterator (null allowed). Never throws: a failure ends the walk or skips one key,
// and what was collected is returned. No command asks a first-frame request for metadata yet.
MetadataEntries GetMetadataFromIterator(IBlackmagicRawMetadataIterator* iterator);

class qvBRAW_Clip {
public:
    std::uint64_t m_typeTag = brawFourCC("clip");
    const std::uint64_t m_clipID;
    const qvUtf8String m_filePath;  // exactly as the registry received it
    // The name handed to the SDK's open operations: the path, or null when it counts as empty.
    const char* m_filePathBSTR = nullptr;
    bool m_isOpen = false;
    float m_frameRate = -1.0f;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint64_t m_frameCount = 0;
    std::vector<ClipResolution> m_resolutions;
    bool m_isImmersive = false;
    std::uint8_t m_horizontalFieldOfView = 180;  // whole degrees
    std::shared_ptr<tqSettingsInitData> m_sourceSettingsInitData;
    IBlackmagicRawClip* m_bmClip = nullptr;            // one reference while open
    IBlackmagicRawClipEx* m_bmClipEx = nullptr;        // set only while m_bmClip is
    IBlackmagicRawClipGeometry* m_geometry = nullptr;  // owned, released with the clip
    qvMutex m_bmClipMutex;                             // guards the SDK interfaces, the open flag and the cached values

    qvBRAW_Clip(std::uint64_t clipID, const qvUtf8String& filePath);
    ~qvBRAW_Clip();
    qvBRAW_Clip(const qvBRAW_Clip&) = delete;
    qvBRAW_Clip& operator=(const qvBRAW_Clip&) = delete;

    // Opens the file through the codec (with the geometry when given, which the clip then owns)
    // and reads its size, rate, count, resolutions and immersive facts.
    QvResult openAndInit(IBlackmagicRaw* codec, IBlackmagicRawClipGeometry* geometry);
    // Releases the SDK interfaces and marks the clip closed; the source settings go unless
    // keepSourceSettings. Always 0.
    int Close(bool keepSourceSettings);
    // True when the SDK interfaces are missing or no longer answer.
    bool doesNeedToBeReloaded();
    // Opens the same file again with the same geometry; the cached values are not read again.
    QvResult reload(QvResult& result, IBlackmagicRaw* codec);
    // The start timecode as a frame number (and its drop-frame flag), -1 on failure. Takes no
    // lock: the caller holds m_bmClipMutex on an open clip.
    int getTimecodeFrames(bool& isDropFrame);

private:
    HRESULT openThroughCodec(IBlackmagicRaw* codec);
    // The steps of openAndInit, each on an open m_bmClip under the clip's lock.
    QvResult openFile(IBlackmagicRaw* codec);
    bool readSize();  // false when the width or the height is missing (logged)
    QvResult readRateAndCount();
    // The sizes the clip decodes to; a missing width or height is taken from the full-scale one.
    QvResult readResolutions(bool sizeMissing);
    QvResult readResolution(IBlackmagicRawClipResolutions& resolutions, std::uint32_t index, bool sizeMissing);
    QvResult queryClipEx();
    // Immersive video is no error: its facts are logged and the field of view kept.
    void readImmersiveVideo();
    void releaseInterfaces();
};
