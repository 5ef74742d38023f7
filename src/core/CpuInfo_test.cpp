/*
 * Checks CpuInfo against a table-driven CPUID provider, so each case states exactly which
 * registers a processor reports and every other query reads zeros. The builders set the highest
 * leaf in leaf 0 to pick the counting path CpuInfo takes. They fill only the leaves that path
 * reads, along with decoy values the path must ignore. Further tests isolate each feature bit,
 * check the cleanup of vendor and brand text, let a provider exception escape the constructor, and
 * query the real processor.
 */
#include "core/CpuInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "platform/cpuid.h"

namespace {

using platform::CpuidRegisters;

// A processor described by its register table; leaves not in the table read as zeros.
class TableCpuid : public platform::CpuidProvider {
public:
    std::map<std::pair<uint32_t, uint32_t>, CpuidRegisters> leaves;

    // Looks up by (leaf, sub-leaf); a pair not in the table yields value-initialized registers.
    CpuidRegisters query(uint32_t leaf, uint32_t subLeaf) const override {
        const auto found = leaves.find({leaf, subLeaf});
        return found == leaves.end() ? CpuidRegisters{} : found->second;
    }

    // Leaf 0: highest leaf and the 12 vendor bytes in EBX, EDX, ECX order.
    void setVendor(uint32_t highestLeaf, const char (&vendor)[13]) {
        CpuidRegisters regs;
        regs.eax = highestLeaf;
        // The array parameter forces exactly 13 characters, and only the 12 before the terminator
        // are copied.
        std::memcpy(&regs.ebx, vendor, 4);
        std::memcpy(&regs.edx, vendor + 4, 4);
        std::memcpy(&regs.ecx, vendor + 8, 4);
        leaves[{0, 0}] = regs;
    }

    void setBrand(const char (&brand)[49]) {
        // Each brand leaf takes the next 16 bytes over its whole register set; the 49th byte, the
        // literal's terminator, is not copied.
        for (uint32_t i = 0; i < 3; ++i) {
            CpuidRegisters regs;
            std::memcpy(&regs, brand + 16 * i, 16);
            leaves[{0x80000002u + i, 0}] = regs;
        }
    }
};

// The leaf 1 EDX bit that CpuInfo reads as hyperThreaded, which decides the count adjustment.
constexpr uint32_t kHyperThreading = 1u << 28;

// Leaf 1 EBX with the logical processor count in bits 23..16.
uint32_t logicalCount(uint32_t count) { return count << 16; }

// Expected counts for one processor; cores, logicalCores and threadsPerCore are checked together.
struct CountCase {
    const char* name;
    TableCpuid cpu;
    int32_t cores;
    int32_t logicalCores;
    int32_t threadsPerCore;
};

// Highest leaf 0x16 selects leaf 11. Leaf 1 claims 99 logical processors so that a read of it on
// this path would show. Each level has its type in ECX bits 15..8 and its count in EBX. Sub-leaf 2
// has type 0 and sub-leaf 3 is absent, so neither changes a count.
TableCpuid intelWithTopologyLeaf(uint32_t threads, uint32_t logical) {
    TableCpuid cpu;
    cpu.setVendor(0x16, "GenuineIntel");
    cpu.leaves[{1, 0}] = {0, logicalCount(99), 0, kHyperThreading};
    cpu.leaves[{11, 0}] = {1, threads, 1u << 8, 0};
    cpu.leaves[{11, 1}] = {4, logical, 2u << 8, 0};
    cpu.leaves[{11, 2}] = {0, 77, 0, 0};  // invalid level: skipped
    return cpu;
}

// Highest leaf 0xA is below 11, so the leaf 11 entry, whose count 5 would show up, must stay
// unread; leaf 4 EAX carries leaf4Cores - 1 in bits 31..26.
TableCpuid intelWithoutTopologyLeaf(bool hyperThreaded, uint32_t leaf4Cores) {
    TableCpuid cpu;
    cpu.setVendor(0xA, "GenuineIntel");
    cpu.leaves[{1, 0}] = {0, logicalCount(8), 0, hyperThreaded ? kHyperThreading : 0};
    cpu.leaves[{4, 0}] = {(leaf4Cores - 1) << 26, 0, 0, 0};
    cpu.leaves[{11, 0}] = {1, 5, 1u << 8, 0};  // beyond the highest leaf: never read
    return cpu;
}

// Leaf 1 reports one logical processor. Leaf 0x80000000 EAX decides whether leaf 0x80000008 is
// read, and that leaf's ECX low byte is the core count minus one.
TableCpuid amd(bool hyperThreaded, uint32_t highestExtended, uint32_t coresMinusOne) {
    TableCpuid cpu;
    cpu.setVendor(0xD, "AuthenticAMD");
    cpu.leaves[{1, 0}] = {0, logicalCount(1), 0, hyperThreaded ? kHyperThreading : 0};
    cpu.leaves[{0x80000000u, 0}] = {highestExtended, 0, 0, 0};
    cpu.leaves[{0x80000008u, 0}] = {0, 0, coresMinusOne, 0};
    return cpu;
}

TEST(CpuInfo, CoreCountsByVendor) {
    // A vendor that matches neither branch; its leaf 1 and leaf 4 values would yield counts if
    // read, so the defaults 0, 0 and 1 show they are not.
    TableCpuid unknown;
    unknown.setVendor(0x16, "CentaurHauls");
    unknown.leaves[{1, 0}] = {0, logicalCount(8), 0, kHyperThreading};
    unknown.leaves[{4, 0}] = {3u << 26, 0, 0, 0};

    // Worked values: 16 / 2 gives 8 cores, and 0 threads per core leaves cores at the logical
    // count 12. A single hyper-threaded core keeps logical 8 from leaf 1. AMD gets 7 + 1 = 8 cores
    // with leaf 1's single logical processor. AMD with one core, or without leaf 0x80000008, has
    // logicalCores raised to 2 and cores set to 1.
    const CountCase cases[] = {
        {"Intel leaf 11: 2 threads per core, 16 logical", intelWithTopologyLeaf(2, 16), 8, 16, 2},
        {"Intel leaf 11 without threads per core", intelWithTopologyLeaf(0, 12), 12, 12, 0},
        {"Intel without leaf 11, hyper-threaded", intelWithoutTopologyLeaf(true, 4), 4, 8, 1},
        {"Intel without leaf 11, one core", intelWithoutTopologyLeaf(true, 1), 1, 8, 1},
        {"Intel without hyper-threading", intelWithoutTopologyLeaf(false, 4), 1, 1, 1},
        {"AMD with leaf 0x80000008", amd(true, 0x80000008u, 7), 8, 1, 1},
        {"AMD single core, hyper-threaded", amd(true, 0x80000008u, 0), 1, 2, 1},
        {"AMD without leaf 0x80000008", amd(true, 0x80000001u, 7), 1, 2, 1},
        {"AMD without hyper-threading", amd(false, 0x80000008u, 7), 1, 1, 1},
        {"unknown vendor", unknown, 0, 0, 1},
    };
    // SCOPED_TRACE names the case in any failure raised inside the loop body.
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CpuInfo info(c.cpu);
        EXPECT_EQ(info.cores, c.cores);
        EXPECT_EQ(info.logicalCores, c.logicalCores);
        EXPECT_EQ(info.threadsPerCore, c.threadsPerCore);
    }
}

// Sets one bit at a time and expects only its own field to be true. A bit read from the wrong
// leaf, register or position shows up either as another field set or as its own field left false.
TEST(CpuInfo, FeatureBitsComeFromTheirOwnRegisters) {
    struct Feature {
        const char* name;
        uint32_t leaf;
        uint32_t CpuidRegisters::*reg;
        int bit;
        bool CpuInfo::*field;
    };
    const Feature features[] = {
        {"hyperThreaded", 1, &CpuidRegisters::edx, 28, &CpuInfo::hyperThreaded},
        {"sse", 1, &CpuidRegisters::edx, 25, &CpuInfo::sse},
        {"sse2", 1, &CpuidRegisters::edx, 26, &CpuInfo::sse2},
        {"sse3", 1, &CpuidRegisters::ecx, 0, &CpuInfo::sse3},
        {"sse41", 1, &CpuidRegisters::ecx, 19, &CpuInfo::sse41},
        {"sse42", 1, &CpuidRegisters::ecx, 20, &CpuInfo::sse42},
        {"avx", 1, &CpuidRegisters::ecx, 28, &CpuInfo::avx},
        {"avx2", 7, &CpuidRegisters::ebx, 5, &CpuInfo::avx2},
    };
    for (const Feature& feature : features) {
        SCOPED_TRACE(feature.name);
        TableCpuid cpu;
        cpu.setVendor(0x16, "GenuineIntel");
        // operator[] creates the leaf with zeroed registers, and the pointer to member picks the
        // register that gets the bit.
        cpu.leaves[{feature.leaf, 0}].*feature.reg = 1u << feature.bit;
        const CpuInfo info(cpu);
        for (const Feature& other : features) {
            // Comparing addresses tells the feature under test apart from the others.
            EXPECT_EQ(info.*other.field, &other == &feature) << other.name;
        }
    }
}

TEST(CpuInfo, VendorAndBrandLoseNonPrintableBytesAndLeadingSpaces) {
    TableCpuid cpu;
    // The \x01 byte is dropped and the 12th byte is zero, so the vendor keeps 11 characters;
    // without "INTEL" in it, no count is set.
    const char vendor[13] = {'G', 'e', 'n', 'u', 'i', 'n', 'e', '\x01', 'I', 'n', 't', 'e', 0};
    cpu.setVendor(0, vendor);
    // Seven leading spaces, 40 characters and an explicit zero fill all 48 brand bytes; the spaces
    // are trimmed and the zero is removed.
    cpu.setBrand("       Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz\0");
    const CpuInfo info(cpu);
    EXPECT_EQ(info.vendor, "GenuineInte");
    EXPECT_EQ(info.brand, "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz");
    // "GENUINEINTE" has no "INTEL": no counts.
    EXPECT_EQ(info.cores, 0);
}

TEST(CpuInfo, ProviderFailurePassesThrough) {
    // Throws on the first query, so the exception leaves CpuInfo's constructor before anything is
    // filled.
    struct Failing : platform::CpuidProvider {
        CpuidRegisters query(uint32_t, uint32_t) const override { throw std::runtime_error("no CPUID"); }
    };
    // The braces build CpuInfo from the temporary provider, bound to the const reference.
    EXPECT_THROW(CpuInfo{Failing{}}, std::runtime_error);
}

// Runs on the machine itself: on x86 the vendor has all 12 bytes, and elsewhere the test expects
// the provider to give no printable vendor bytes.
TEST(CpuInfo, ThisProcessorNamesAVendor) {
    const CpuInfo info;
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(info.vendor.size(), 12u);
    EXPECT_TRUE(info.sse2);  // every x86-64 processor has it
#else
    EXPECT_TRUE(info.vendor.empty());
#endif
}

}  // namespace
