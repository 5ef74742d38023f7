#pragma once
// Decoding a PNG file into 8-bit RGB bytes, with an alpha channel only when some
// pixel is not fully opaque. The rules are those the snapshot comparison has always
// answered with: palette and grey expanded to RGB, 16-bit samples cut to their high
// byte, tRNS expanded to alpha, and alpha never folded into the colour bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/QvResult.h"

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<unsigned char> rgb;    // 3 bytes a pixel, rows from the top
    std::vector<unsigned char> alpha;  // 1 byte a pixel; empty when every pixel is opaque

    bool hasAlpha() const { return !alpha.empty(); }
};

// Larger pictures are refused before their pixels are decoded: a snapshot is never
// that large, and decoding one would take gigabytes.
inline constexpr uint64_t kMaxPngPixels = 100'000'000;

// Reads the whole file at path (UTF-8) into image. On failure (not a readable regular
// file, not a PNG, truncated or corrupt data, more than kMaxPngPixels pixels) image is
// left empty and the result carries the reason.
QvResult loadPngImage(const std::string& path, PngImage& image);
