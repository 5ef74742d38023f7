#pragma once
// The clip-level read-out: fills a clip's settings record with what the SDK tells about the whole
// clip (camera, timecode, sidecar, colour science, gamut and gamma lists with their current
// values, per-gamma default tone curves, tone values with their ranges, LUT facts). Strict: the
// first failure ends it and the clip loses its record.

#include <memory>

#include "braw/BlackmagicRawAPI.h"
#include "core/QvResult.h"

class qvBRAW_Clip;
class tqSettingsInitData;

// Needs a codec, a record already attached to the clip and an open clip.
QvResult initClipSourceSettingsInitData(qvBRAW_Clip& clip, IBlackmagicRaw* codec);
// The attribute part, run by the former with the clip's lock held.
QvResult initClipSourceSettingsInitDataSharedPrefs(qvBRAW_Clip& clip, IBlackmagicRaw* codec, const char* cameraType);
// The frame-level part, read from a read frame: ISO list and ISO, white balance and exposure with
// their ranges and read-only flags. Strict like the clip-level part; values stored before a
// failure stay in the record.
QvResult getFrameInfosFromBM(IBlackmagicRawFrame* frame, std::shared_ptr<tqSettingsInitData> data);
