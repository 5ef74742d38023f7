#pragma once
// The few places where the FFmpeg API differs between the releases we build against
// (5.1 on Debian 12, 7 on the release builds). Everything else uses the API both share.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

namespace ffmpegCompat {

// The duration of a decoded frame moved from pkt_duration to duration in libavutil 57.30.
inline int64_t frameDuration(const AVFrame* frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame->duration;
#else
    return frame->pkt_duration;
#endif
}

inline void setFrameDuration(AVFrame* frame, int64_t duration) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    frame->duration = duration;
#else
    frame->pkt_duration = duration;
#endif
}

// The profile value of a stream whose profile is not known.
#ifdef AV_PROFILE_UNKNOWN
constexpr int kProfileUnknown = AV_PROFILE_UNKNOWN;
#else
constexpr int kProfileUnknown = FF_PROFILE_UNKNOWN;
#endif

// Walks a dictionary in insertion order: the entry after previous, or the first one when
// previous is null; null at the end. av_dict_iterate only exists from libavutil 57.42.
inline const AVDictionaryEntry* nextDictionaryEntry(const AVDictionary* dictionary, const AVDictionaryEntry* previous) {
    return av_dict_get(dictionary, "", previous, AV_DICT_IGNORE_SUFFIX);
}

// Number of channels of a stream; both releases carry ch_layout, the older channel fields are
// not used anywhere.
inline int channelCount(const AVCodecParameters* parameters) { return parameters->ch_layout.nb_channels; }

}  // namespace ffmpegCompat
