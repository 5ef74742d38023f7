#pragma once
// The clip-level read-out: fills a clip's settings record with what the SDK tells about the whole
// clip (camera, timecode, sidecar, colour science, gamut and gamma lists with their current
// values, per-gamma default tone curves, tone values with their ranges, LUT facts). Strict: the
// first failure ends it and the clip loses its record.

#include "braw/BlackmagicRawAPI.h"
#include "core/QvResult.h"

class qvBRAW_Clip;

// Needs a codec, a record already attached to the clip and an open clip.
QvResult initClipSourceSettingsInitData(qvBRAW_Clip& clip, IBlackmagicRaw* codec);
// The attribute part, run by the former with the clip's lock held.
QvResult initClipSourceSettingsInitDataSharedPrefs(qvBRAW_Clip& clip, IBlackmagicRaw* codec, const char* cameraType);
