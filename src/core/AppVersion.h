#pragma once
// AppVersion: a four-byte version number with its display text.

#include <cstdint>

#include "core/qvUtf8String.h"

struct AppVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t patch = 0;
    std::uint8_t beta = 0;  // 0 for a release

    AppVersion() = default;
    AppVersion(std::uint8_t major, std::uint8_t minor, std::uint8_t patch, std::uint8_t beta = 0)
        : major(major), minor(minor), patch(patch), beta(beta) {}

    // "3.2.5", "1.0.0.beta2"; major 255 reads "Unknown Version. Infos : 7.1".
    qvUtf8String toString() const;
};

// This program's version: the project version of the build (CMakeLists.txt).
AppVersion wrenfoldVersion();
