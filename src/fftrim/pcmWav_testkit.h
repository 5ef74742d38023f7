#pragma once
// For tests: a small media file that FFmpeg reads with a real demuxer, made without any tool.

#include <cstdint>
#include <string>

#include "platform/scratch_testkit.h"

// Writes `name` in the folder: a WAV file of 16-bit stereo PCM at 48 kHz lasting `seconds`, its
// samples a fixed pattern, and when `title` is given a LIST INFO chunk naming it (INAM), bytes as
// they stand. Returns its path.
inline std::string writePcmWav(const ScratchFolder& scratch, const std::string& name, int seconds,
                               const std::string& title = {}) {
    const uint32_t rate = 48000;
    const uint32_t dataBytes = rate * 4 * static_cast<uint32_t>(seconds);
    std::string wav;
    const auto u32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&wav](uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xff));
        wav.push_back(static_cast<char>(v >> 8));
    };
    // INAM's text ends with a NUL and is padded to an even size.
    const uint32_t titleBytes = title.empty() ? 0 : static_cast<uint32_t>((title.size() + 2) & ~size_t{1});
    const uint32_t listBytes = title.empty() ? 0 : 8 + 4 + 8 + titleBytes;
    wav += "RIFF";
    u32(36 + listBytes + dataBytes);
    wav += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    if (!title.empty()) {
        wav += "LIST";
        u32(listBytes - 8);
        wav += "INFOINAM";
        u32(titleBytes);
        wav += title;
        wav.append(titleBytes - title.size(), '\0');
    }
    wav += "data";
    u32(dataBytes);
    for (uint32_t i = 0; i < dataBytes; ++i)
        wav.push_back(static_cast<char>((i * 7 + i / 4096) & 0xff));
    return scratch.write(name, wav);
}
