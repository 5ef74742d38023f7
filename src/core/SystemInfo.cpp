/*
 * Formats the machine-describing lines of the log header from the platform probe, the CPU
 * identification and the drive list. Numbers go through classic-locale streams, so digit grouping
 * never depends on the process locale. writeSystemAndCpuInfo streams the system block and then the
 * CPU block, and catches a throwing CPU probe so the header still gets a line for it. The other
 * functions each return one finished block.
 */
#include "core/SystemInfo.h"

#include <cinttypes>
#include <cstdio>
#include <locale>
#include <sstream>

#include "core/CpuInfo.h"
#include "core/DriveInfos.h"
#include "platform/systemInfo.h"

namespace {

// Number texts never depend on the process locale.
std::ostringstream classicStream() {
    std::ostringstream text;
    // The classic locale prints 16384000 rather than a locale-grouped form such as "16,384,000".
    text.imbue(std::locale::classic());
    return text;
}

// The Windows runtime's pointer format: 16 upper-case hexadecimal digits, no prefix.
std::string pointerText(uint64_t address) {
    // 16 hexadecimal digits plus the terminating zero.
    char buffer[17];
    // Zero-padded upper-case digits, so 65536 becomes "0000000000010000".
    std::snprintf(buffer, sizeof(buffer), "%016" PRIX64, address);
    return buffer;
}

// Bytes in GB as a single-precision number, 6 significant digits.
std::string gigabytesText(uint64_t bytes) {
    std::ostringstream text = classicStream();
    // float and the stream's default precision of 6 give 6 significant digits, so 1536000000 bytes
    // prints "1.43051" and 1 byte prints "9.31323e-10".
    text << static_cast<float>(bytes) * (1.0f / 1073741824.0f);
    return text.str();
}

}  // namespace

void writeSystemAndCpuInfo(std::ostream& out) {
    // The system lines are written before the try, so they stay in the output even when the CPU
    // probe throws.
    out << "     - System : " << '\n' << getSystemInfoText();
    try {
        // Building CpuInfo is what can throw; a throw skips every CPU line and writes the single
        // fallback line instead.
        const CpuInfo cpu;
        out << "         - CPU vendor : " << cpu.vendor << '\n'
            << "         - CPU Brand String : " << cpu.brand << '\n'
            << "         - Cores number : " << cpu.cores << '\n'
            << "         - Logical cores number : " << cpu.logicalCores << '\n'
            << "         - Is CPU Hyper threaded : " << cpu.hyperThreaded << '\n'
            << "         - SSE : " << cpu.sse << '\n'
            << "         - SSE2 : " << cpu.sse2 << '\n'
            << "         - SSE3 : " << cpu.sse3 << '\n'
            << "         - SSE41 : " << cpu.sse41 << '\n'
            << "         - SSE42 : " << cpu.sse42 << '\n'
            << "         - AVX : " << cpu.avx << '\n'
            << "         - AVX2 : " << cpu.avx2 << '\n';
    } catch (...) {
        out << "         - CPU : Impossible to get CPU INFOs" << '\n';
    }
}

qvUtf8String getSystemInfoText() {
    const platform::SystemInfo info = platform::readSystemInfo(platform::systemProbe());
    std::ostringstream text = classicStream();
    text << "         - OEM ID: " << info.oemId << '\n'
         << "         - Number of processors: " << info.numberOfProcessors << '\n'
         << "         - Page size: " << info.pageSize << '\n'
         << "         - Processor type: " << info.processorType << '\n'
         << "         - Minimum application address: " << pointerText(info.minimumApplicationAddress) << '\n'
         << "         - Maximum application address: " << pointerText(info.maximumApplicationAddress) << '\n'
         << "         - Active processor mask: " << info.activeProcessorMask << '\n';
    return text.str();
}

qvUtf8String getOSVersionText() {
    const platform::SystemProbe& probe = platform::systemProbe();
    std::string distribution = platform::readDistributionName(probe);
    // An empty distribution name becomes "Unknown" rather than leaving a gap after "Linux".
    if (distribution.empty()) distribution = "Unknown";
    std::string text = "        - Linux " + distribution;
    platform::KernelName kernel;
    // When the kernel name cannot be read, the line ends after the distribution with no kernel
    // part.
    if (probe.kernelName(kernel)) text += " - Kernel " + kernel.release + " " + kernel.machine;
    return text + "\n";
}

qvUtf8String getMemoryText() {
    const platform::MemoryStatus memory = platform::readMemoryStatus(platform::systemProbe());
    std::ostringstream text = classicStream();
    // Every line after the first shares this lead; the first says "is" because it gives a
    // percentage.
    const char* const lead = "        - There are  ";
    // Shifting by 10 divides by 1024 and truncates, so 16777216000 bytes gives 16384000 KB.
    text << "        - There is  " << memory.memoryLoad << " percent of memory in use\n"
         << lead << (memory.totalPhys >> 10) << " total KB of physical memory\n"
         << lead << (memory.availPhys >> 10) << " free  KB of physical memory\n"
         << lead << (memory.totalPageFile >> 10) << " total KB of paging file\n"
         << lead << (memory.availPageFile >> 10) << " free  KB of paging file\n"
         << lead << (memory.totalVirtual >> 10) << " total KB of virtual memory\n"
         << lead << (memory.availVirtual >> 10) << " free  KB of virtual memory\n"
         << lead << (memory.availExtendedVirtual >> 10) << " free  KB of extended memory\n";
    return text.str();
}

qvUtf8String getDrivesText() {
    std::ostringstream text = classicStream();
    // No drive gives an empty string, not a header line.
    for (const DriveInfos& drive : getAllDrivesInfos()) {
        // No space separates the byte count from "(", so a total reads "1536000000(1.43051 GB)".
        text << "    - Drive " << drive.path << " has :\n"
             << "        - Bytes Total: " << drive.totalSpace << "(" << gigabytesText(drive.totalSpace) << " GB)\n"
             << "        - Bytes Available: " << drive.availableSpace << "(" << gigabytesText(drive.availableSpace)
             << " GB)\n";
    }
    return text.str();
}
