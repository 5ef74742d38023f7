#pragma once
// Processor, memory and operating-system facts for the log header, in the units Windows reports.

#include <cstdint>
#include <string>

#include "platform/systemProbe.h"

namespace platform {

struct SystemInfo {
    uint32_t oemId = 0;  // processor architecture number (9 for x86-64)
    uint32_t numberOfProcessors = 0;
    uint32_t pageSize = 0;
    uint32_t processorType = 0;  // 8664 for x86-64, 586 for x86
    uint64_t minimumApplicationAddress = 0;
    uint64_t maximumApplicationAddress = 0;
    uint64_t activeProcessorMask = 0;
};

// Byte counts, except the load in percent.
struct MemoryStatus {
    uint32_t memoryLoad = 0;
    uint64_t totalPhys = 0;
    uint64_t availPhys = 0;
    uint64_t totalPageFile = 0;  // swap
    uint64_t availPageFile = 0;
    uint64_t totalVirtual = 0;  // this process's user address space
    uint64_t availVirtual = 0;
    uint64_t availExtendedVirtual = 0;
};

SystemInfo readSystemInfo(const SystemProbe& probe);

// Values the system does not give stay 0.
MemoryStatus readMemoryStatus(const SystemProbe& probe);

// "Debian GNU/Linux 12 (bookworm)": PRETTY_NAME of os-release, else NAME and VERSION; empty
// when neither file can be read.
std::string readDistributionName(const SystemProbe& probe);

}  // namespace platform
