/*
 * Fills the processor description from CPUID queries made through a provider. Leaf 0 gives the
 * highest standard leaf and the vendor text, and leaves 1 and 7 give the feature bits. The core
 * counts come from vendor-specific leaves, and leaves 0x80000002 to 0x80000004 give the brand
 * text. The counting path is chosen by matching the upper-cased vendor text, Intel before AMD; any
 * other vendor keeps the header's default counts. The anonymous helpers cut fields out of
 * registers and turn registers into text.
 */
#include "core/CpuInfo.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/cpuid.h"

namespace {

using platform::CpuidRegisters;

bool bit(uint32_t value, int index) { return ((value >> index) & 1u) != 0; }

// Takes the field from bit high down to bit low, both included; a 32-bit width takes the whole
// register because shifting 1u by 32 is undefined. Example: bits(0x00AB0000, 23, 16) has width 8,
// mask 0xFF and gives 0xAB.
int32_t bits(uint32_t value, int high, int low) {
    const uint32_t width = static_cast<uint32_t>(high - low + 1);
    const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    return static_cast<int32_t>((value >> low) & mask);
}

// Adds the register's four bytes in the host's memory order, which is low byte first on x86, the
// order CPUID packs its text in.
void appendBytes(std::string& text, uint32_t value) {
    char bytes[4];
    std::memcpy(bytes, &value, sizeof(bytes));
    text.append(bytes, sizeof(bytes));
}

// Removes every byte outside the printable ASCII range (C locale isprint).
void removeNonPrintable(std::string& text) {
    // Bytes above 0x7F fail one of the two tests whether char is signed or not.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; }), text.end());
}

std::string upperCased(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

CpuInfo::CpuInfo() : CpuInfo(platform::cpuidProvider()) {}

CpuInfo::CpuInfo(const platform::CpuidProvider& cpuid) {
    const CpuidRegisters leaf0 = cpuid.query(0, 0);
    const uint32_t highestLeaf = leaf0.eax;
    appendBytes(vendor, leaf0.ebx);
    appendBytes(vendor, leaf0.edx);
    appendBytes(vendor, leaf0.ecx);
    removeNonPrintable(vendor);

    const CpuidRegisters leaf1 = cpuid.query(1, 0);
    hyperThreaded = bit(leaf1.edx, 28);
    sse = bit(leaf1.edx, 25);
    sse2 = bit(leaf1.edx, 26);
    sse3 = bit(leaf1.ecx, 0);
    sse41 = bit(leaf1.ecx, 19);
    sse42 = bit(leaf1.ecx, 20);
    avx = bit(leaf1.ecx, 28);
    avx2 = bit(cpuid.query(7, 0).ebx, 5);

    const std::string upperVendor = upperCased(vendor);
    bool adjust = false;
    // Leaf 11 counts are used only when leaf 0 says the processor has that leaf. Example: a type-1
    // level with EBX 2 and a type-2 level with EBX 16 give threadsPerCore 2, logicalCores 16 and
    // cores 8.
    if (upperVendor.size() >= 5 && upperVendor.find("INTEL") != std::string::npos) {
        if (highestLeaf >= 11) {
            for (uint32_t subLeaf = 0; subLeaf < 4; ++subLeaf) {
                const CpuidRegisters level = cpuid.query(11, subLeaf);
                const int32_t levelType = bits(level.ecx, 15, 8);
                if (levelType == 1) threadsPerCore = bits(level.ebx, 15, 0);
                if (levelType == 2) logicalCores = bits(level.ebx, 15, 0);
            }
            // A thread level that reports no processor would divide by zero: count every
            // logical processor as a core then.
            cores = threadsPerCore > 0 ? logicalCores / threadsPerCore : logicalCores;
        } else {
            if (highestLeaf >= 1) logicalCores = bits(leaf1.ebx, 23, 16);
            // Leaf 4 EAX bits 31..26 hold the core count minus one.
            if (highestLeaf >= 4) cores = bits(cpuid.query(4, 0).eax, 31, 26) + 1;
            adjust = true;
        }
    } else if (upperVendor.size() >= 3 && upperVendor.find("AMD") != std::string::npos) {
        if (highestLeaf >= 1) {
            logicalCores = bits(leaf1.ebx, 23, 16);
            // Leaf 0x80000008 is read only when the highest extended leaf reaches it; otherwise
            // cores stays 0 and the adjustment below turns it into 1.
            if (cpuid.query(0x80000000u, 0).eax >= 0x80000008u) {
                cores = bits(cpuid.query(0x80000008u, 0).ecx, 7, 0) + 1;
            }
        }
        adjust = true;
    }
    // Without hyper-threading both counts drop to 1. With it, when the core count is 1 or unknown,
    // at least two logical processors are reported. Example: leaf 1 count 8, leaf 4 giving 1 core,
    // hyper-threaded: logicalCores 8, cores 1.
    if (adjust) {
        if (!hyperThreaded) {
            logicalCores = 1;
            cores = 1;
        } else if (cores <= 1) {
            logicalCores = std::max(logicalCores, 2);
            cores = 1;
        }
    }

    // Three leaves of 16 bytes each give the 48-byte brand text; its zero padding is dropped by
    // removeNonPrintable below.
    for (uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        const CpuidRegisters part = cpuid.query(leaf, 0);
        appendBytes(brand, part.eax);
        appendBytes(brand, part.ebx);
        appendBytes(brand, part.ecx);
        appendBytes(brand, part.edx);
    }
    // The cap of 1000 removals is never reached, since the brand holds at most 48 bytes.
    for (int i = 0; i < 1000 && !brand.empty() && brand.front() == ' '; ++i)
        brand.erase(0, 1);
    removeNonPrintable(brand);
}
