#pragma once
// What the processor identification instruction (CPUID) tells about the processor, for the log
// header.

#include <cstdint>
#include <string>

namespace platform {
class CpuidProvider;
}

struct CpuInfo {
    std::string vendor;  // "GenuineIntel", "AuthenticAMD", ...
    std::string brand;
    int32_t threadsPerCore = 1;
    int32_t cores = 0;
    int32_t logicalCores = 0;
    bool hyperThreaded = false;
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool avx = false;
    bool avx2 = false;

    // Identifies the processor through the process's CPUID provider.
    CpuInfo();
    // Identifies it through the given provider; whatever the provider throws passes through.
    explicit CpuInfo(const platform::CpuidProvider& cpuid);
};
