/*
 * Constructing a capture clears earlier lines and installs collect; the destructor restores
 * FFmpeg's default output, and the lines stay readable through the static accessor afterwards.
 */
#pragma once
// Test helper: collects FFmpeg's log lines (level and text) while it lives.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "fftrim/fftrimLog.h"

class FFmpegLogCapture {
public:
    FFmpegLogCapture() {
        lines().clear();
        setFFmpegLogOutput(collect);
    }
    ~FFmpegLogCapture() { setFFmpegLogOutput(nullptr); }

    static std::vector<std::pair<int, std::string>>& lines() {
        static std::vector<std::pair<int, std::string>> captured;
        return captured;
    }

private:
    // Lines past 4095 characters are cut short.
    static void collect(void*, int level, const char* format, va_list args) {
        char text[4096];
        std::vsnprintf(text, sizeof text, format, args);
        lines().emplace_back(level, text);
    }
};
