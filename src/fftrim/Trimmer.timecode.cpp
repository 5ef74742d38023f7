// Timecodes of a trim that starts after the beginning of its input: the shift of a timecode
// text, the metadata copy that shifts "timecode" entries, and the timecodes of the output streams.

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "fftrim/Trimmer.h"
#include "fftrim/ffmpegCompat.h"
#include "fftrim/fftrimLog.h"

namespace {

// Longest timecode value we shift and copy ("HH:MM:SS;FFFF" is 13 characters).
constexpr size_t kLongestTimecode = 12;
// A timecode is a time of day: the hours wrap at 24 wherever they are counted, so the frame after
// 23:59:59:24 at 25 fps is 00:00:00:00, never 24:00:00:00.
constexpr int64_t kHoursPerDay = 24;

// Frames dropped at the start of every minute not divisible by ten. The same count serves
// reading and writing, so that a shift by 0 frames gives the text back.
int64_t dropFrames(char separator, int64_t framesPerSecond) {
    // Only a ';' separator at a rounded rate of 30 or 60 drops frames (2 or 4); a ';' at 25 fps
    // counts plainly.
    if (separator != ';') return 0;
    if (framesPerSecond == 30) return 2;
    if (framesPerSecond == 60) return 4;
    return 0;
}

bool beginsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// Reads the four fields and turns them into a frame count since midnight. It adds the shift,
// rounded to whole frames, and writes the count back as text; any check that fails leaves the text
// unchanged.
void shiftTimecode(std::string& timecode, double seconds, AVRational rate) {
    if (rate.num == 0 || rate.den == 0 || timecode.size() < 9) return;
    const double r = static_cast<double>(rate.num) / rate.den;
    const int64_t c = std::llround(r);
    // Below half a frame per second there is no frame to count.
    if (c <= 0) return;
    // The character at index 8 is the frame separator when hours take two digits, as in
    // "00:00:59;29".
    const char separator = timecode[8];

    const char* cursor = timecode.c_str();
    char* end = nullptr;
    const int64_t hours = std::strtol(cursor, &end, 10);
    // Each later field starts one character past the previous number's end unless the string has
    // ended, so a missing field reads as 0.
    const int64_t minutes = std::strtol(*end ? end + 1 : end, &end, 10);
    const int64_t secs = std::strtol(*end ? end + 1 : end, &end, 10);
    const int64_t frames = std::strtol(*end ? end + 1 : end, &end, 10);
    // Fields or shifts this large are no timecode: counting them would overflow.
    constexpr int64_t kLargestField = 100000;
    constexpr double kLargestShift = 9007199254740992.0;  // 2^53 frames
    const double shiftFrames = r * seconds;
    for (const int64_t field : {hours, minutes, secs, frames}) {
        if (field < 0 || field > kLargestField) return;
    }
    // Written as a negated comparison so that NaN or infinite shifts also fail it.
    if (!(std::fabs(shiftFrames) < kLargestShift)) return;
    const int64_t shift = std::llround(shiftFrames);

    const int64_t d = dropFrames(separator, c);
    // An hour holds six ten-minute blocks of nine dropping minutes each; at 30 fps with d = 2 this
    // gives 107892, 17982 and 1798 frames.
    const int64_t perHour = 3600 * c - 54 * d;
    const int64_t perTenMinutes = 600 * c - 9 * d;
    const int64_t perMinute = 60 * c - d;
    // Minutes past the first in a block count d frames short, and their frame field, which starts
    // at d, makes that up: "00:01:00;02" gives 1798 + 2 = 1800, the same count as "00:00:59;29"
    // (1799) plus one frame.
    int64_t count =
        hours * perHour + (minutes % 10) * perMinute + (minutes / 10) * perTenMinutes + secs * c + frames + shift;
    if (count < 0) return;

    int64_t outHours = (count / perHour) % kHoursPerDay;
    int64_t rest = count % perHour;
    int64_t outMinutes = (rest / perTenMinutes) * 10;
    rest %= perTenMinutes;
    bool dropApplies = false;
    // The first minute of each block holds all 60 * c frames; after it each minute holds perMinute
    // frames and its frame numbers start at d.
    if (rest >= 60 * c) {
        outMinutes += (rest - 60 * c) / perMinute + 1;
        rest = (rest - 60 * c) % perMinute;
        dropApplies = d != 0;
    }
    int64_t outSeconds = rest / c;
    int64_t outFrames = rest % c;
    if (dropApplies) {
        // Every index in a dropping minute moves up by d: at 30 fps index 28 becomes 30, which
        // carries to second 1, frame 0.
        outFrames += d;
        if (outFrames >= c) {
            outFrames -= c;
            if (++outSeconds == 60) {
                outSeconds = 0;
                if (++outMinutes == 60) {
                    outMinutes = 0;
                    outHours = (outHours + 1) % kHoursPerDay;
                }
            }
        }
    }

    // The separator follows the rate, not the input, so "00:00:00;24" at 25 fps comes back with
    // ':'.
    const char outSeparator = d != 0 ? ';' : ':';
    const int h = static_cast<int>(outHours), m = static_cast<int>(outMinutes), s = static_cast<int>(outSeconds),
              f = static_cast<int>(outFrames);
    char text[64];
    // Frame fields of five digits leave the text unchanged; three or four digits are written with
    // a warning.
    if (outFrames >= 10000) {
        fftrimLog(LogLevel::Error, "Invalid timecode structure! frames number: %i", f);
        return;
    }
    if (outFrames >= 1000) {
        fftrimLog(LogLevel::Warning, "Abnormal timecode structure! frames number: %i", f);
        std::snprintf(text, sizeof text, "%02i:%02i:%02i%c%04i", h, m, s, outSeparator, f);
    } else if (outFrames >= 100) {
        fftrimLog(LogLevel::Warning, "Abnormal timecode structure! frames number: %i", f);
        std::snprintf(text, sizeof text, "%02i:%02i:%02i%c%03i", h, m, s, outSeparator, f);
    } else {
        std::snprintf(text, sizeof text, "%02i:%02i:%02i%c%02i", h, m, s, outSeparator, f);
    }
    timecode = text;
}

namespace Trimmer {

// Uses the main stream's avg_frame_rate, or r_frame_rate when avg_frame_rate's denominator is 0.
// Returns {0, 0} with no valid main stream, which callers detect by the zero denominator.
AVRational Base::timecodeRate() const {
    if (mainStreamIndex < 0 || !inputContext || mainStreamIndex >= static_cast<int>(inputContext->nb_streams))
        return AVRational{0, 0};
    const AVStream* stream = inputContext->streams[mainStreamIndex];
    return stream->avg_frame_rate.den != 0 ? stream->avg_frame_rate : stream->r_frame_rate;
}

// Copies every entry of source into destination. With a trim start above 0, a "timecode" value is
// shifted by it, and one longer than kLongestTimecode is logged and left out. Returns whether any
// key begins with "com." or "org.".
bool Base::copyContainerMetadata(const AVDictionary* source, AVDictionary** destination) {
    const AVRational rate = timecodeRate();
    bool quickTimeKeys = false;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = ffmpegCompat::nextDictionaryEntry(source, entry))) {
        if (beginsWith(entry->key, "com.") || beginsWith(entry->key, "org.")) quickTimeKeys = true;
        if (std::strcmp(entry->key, "timecode") == 0 && trimStartSeconds > 0) {
            if (std::strlen(entry->value) > kLongestTimecode) {
                fftrimLog(LogLevel::Error, "Abnormal timecode structure! Not writing Timecode - timecode: %s",
                          entry->value);
                av_log(nullptr, AV_LOG_WARNING, "Invalid timecode structure! timecode: %s\n", entry->value);
                continue;
            }
            std::string value = entry->value;
            if (rate.den != 0) shiftTimecode(value, trimStartSeconds, rate);
            av_dict_set(destination, entry->key, value.c_str(), 0);
            continue;
        }
        av_dict_set(destination, entry->key, entry->value, 0);
    }
    return quickTimeKeys;
}

void Base::setTimecodeText(const std::string& text) {
    // av_freep nulls the pointer, so a failed copy leaves timecode null before the throw.
    av_freep(&timecode);
    timecode = av_strdup(text.c_str());
    if (!timecode) throw std::bad_alloc();
}

// A timecode already set is shifted once, then written to each video stream and to audio streams
// that already hold one.
void Base::setOutputTimecodes(bool defaultWanted) {
    const AVRational rate = timecodeRate();
    if (timecode && trimStartSeconds > 0 && rate.den != 0) {
        std::string text = timecode;
        shiftTimecode(text, trimStartSeconds, rate);
        setTimecodeText(text);
    }
    for (auto& processor : streamProcessors) {
        if (!processor) continue;
        AVStream* output = processor->outputStream;
        if (output->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (timecode) {
            const AVMediaType type = output->codecpar->codec_type;
            if (type == AVMEDIA_TYPE_VIDEO ||
                (type == AVMEDIA_TYPE_AUDIO && av_dict_get(output->metadata, "timecode", nullptr, AV_DICT_MATCH_CASE)))
                av_dict_set(&output->metadata, "timecode", timecode, 0);
            continue;
        }
        // With no timecode set, a default is written only when wanted and the stream has none;
        // setTimecodeText then sets timecode, so every later stream takes the branch above and
        // gets that same text.
        if (!defaultWanted || av_dict_get(output->metadata, "timecode", nullptr, AV_DICT_MATCH_CASE)) continue;
        // Only 30000/1001 and 60000/1001 start in drop-frame form, so only for them does the shift
        // below count dropped frames.
        std::string text = rate.den == 1001 && (rate.num == 30000 || rate.num == 60000) ? "00:00:00;00" : "00:00:00:00";
        if (trimStartSeconds > 0 && rate.den != 0) shiftTimecode(text, trimStartSeconds, rate);
        setTimecodeText(text);
        av_dict_set(&output->metadata, "timecode", timecode, 0);
    }
}

}  // namespace Trimmer
