/*
 * Tests each header block against exact expected text, built from a fake machine that each test
 * sets up with file contents, numbers and volume statistics. CPU tests install a CpuidProvider
 * through InstalledCpuid, which removes it again when the test ends. The last test runs against
 * the real system and checks only that the blocks are filled.
 */
#include "core/SystemInfo.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "platform/cpuid.h"
#include "platform/fakeSystemProbe_testkit.h"

namespace {

// Installs a CPUID provider for the life of the object.
struct InstalledCpuid {
    // The provider is held by pointer, so it must outlive this object.
    explicit InstalledCpuid(const platform::CpuidProvider& provider) { platform::installCpuidProvider(&provider); }
    // Removing the provider on destruction keeps a test's provider from reaching later tests.
    ~InstalledCpuid() { platform::installCpuidProvider(nullptr); }
};

TEST(SystemInfo, SystemBlockUsesPointerFormatAndDecimalMask) {
    platform::FakeSystemProbe machine;
    machine.files["/proc/sys/vm/mmap_min_addr"] = "65536\n";
    // 16 processors and a 4096-byte page appear in the expected text, and the all-ones mask is
    // printed in decimal.
    machine.numbers = {16, 4096, 0xFFFFFFFFFFFFFFFFull};
    EXPECT_EQ(getSystemInfoText(),
              "         - OEM ID: 9\n"
              "         - Number of processors: 16\n"
              "         - Page size: 4096\n"
              "         - Processor type: 8664\n"
              "         - Minimum application address: 0000000000010000\n"
              "         - Maximum application address: 00007FFFFFFFEFFF\n"
              "         - Active processor mask: 18446744073709551615\n");
}

TEST(SystemInfo, ProcessorFailureIsReportedInsideTheBlock) {
    platform::FakeSystemProbe machine;
    struct Failing : platform::CpuidProvider {
        // Every query throws, so building CpuInfo fails and writeSystemAndCpuInfo must take its
        // fallback path.
        platform::CpuidRegisters query(uint32_t, uint32_t) const override { throw std::runtime_error("no CPUID"); }
    } failing;
    InstalledCpuid installed(failing);
    std::ostringstream out;
    writeSystemAndCpuInfo(out);
    const std::string text = out.str();
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the header and the full system block.
    EXPECT_EQ(text.rfind("     - System : \n" + getSystemInfoText(), 0), 0u) << text;
    // The fallback line is 45 characters including its line feed, and it must be the last thing
    // written.
    EXPECT_EQ(text.substr(text.size() - 45), "         - CPU : Impossible to get CPU INFOs\n");
    EXPECT_EQ(text.find("CPU vendor"), std::string::npos);
}

TEST(SystemInfo, ProcessorLinesInOrder) {
    platform::FakeSystemProbe machine;
    struct Amd : platform::CpuidProvider {
        platform::CpuidRegisters query(uint32_t leaf, uint32_t) const override {
            if (leaf == 0) return {1, 0x68747541, 0x444D4163, 0x69746E65};  // "AuthenticAMD"
            if (leaf == 1) return {0, 2u << 16, 1u, (1u << 28) | (1u << 26)};
            // Every other leaf answers all-zero registers; the expected block shows the brand line
            // empty.
            return {};
        }
    } amd;
    InstalledCpuid installed(amd);
    std::ostringstream out;
    writeSystemAndCpuInfo(out);
    const std::string text = out.str();
    const std::string expected =
        "         - CPU vendor : AuthenticAMD\n"
        "         - CPU Brand String : \n"
        "         - Cores number : 1\n"
        "         - Logical cores number : 2\n"
        "         - Is CPU Hyper threaded : 1\n"
        "         - SSE : 0\n"
        "         - SSE2 : 1\n"
        "         - SSE3 : 1\n"
        "         - SSE41 : 0\n"
        "         - SSE42 : 0\n"
        "         - AVX : 0\n"
        "         - AVX2 : 0\n";
    // Keeps the substr below from being given a position past the end of the text.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

TEST(SystemInfo, MemoryFromMeminfo) {
    platform::FakeSystemProbe machine;
    machine.files["/proc/meminfo"] = platform::readSystemFixture("meminfo.txt");
    // Only the VmSize line is given; the expected virtual-memory numbers come from the fake
    // machine together with the meminfo fixture.
    machine.files["/proc/self/status"] = "Name:\twrenfold\nVmSize:\t  131072 kB\n";
    EXPECT_EQ(getMemoryText(),
              "        - There is  75 percent of memory in use\n"
              "        - There are  16384000 total KB of physical memory\n"
              "        - There are  4096000 free  KB of physical memory\n"
              "        - There are  8192000 total KB of paging file\n"
              "        - There are  6144000 free  KB of paging file\n"
              "        - There are  137438953472 total KB of virtual memory\n"
              "        - There are  137438822400 free  KB of virtual memory\n"
              "        - There are  0 free  KB of extended memory\n");
}

TEST(SystemInfo, MemoryWithoutMeminfoIsZero) {
    platform::FakeSystemProbe machine;
    const std::string text = getMemoryText();
    // With no meminfo, every value is zero rather than an error.
    EXPECT_NE(text.find("There is  0 percent"), std::string::npos) << text;
    EXPECT_NE(text.find("There are  0 total KB of physical memory"), std::string::npos) << text;
}

TEST(SystemInfo, OperatingSystemText) {
    struct Case {
        const char* name;
        const char* osRelease;  // nullptr: no file
        const char* libOsRelease;
        const char* expected;
    };
    const Case cases[] = {
        {"pretty name", "", nullptr, nullptr},
        {"name and version", "NAME='Arch Linux'\nVERSION=\"rolling \\\"edge\\\"\"\n", nullptr,
         "        - Linux Arch Linux rolling \"edge\" - Kernel 6.1.0-18-amd64 x86_64\n"},
        {"fallback file", nullptr, "PRETTY_NAME=\"Fedora Linux 39\"\n",
         "        - Linux Fedora Linux 39 - Kernel 6.1.0-18-amd64 x86_64\n"},
        {"no file", nullptr, nullptr, "        - Linux Unknown - Kernel 6.1.0-18-amd64 x86_64\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakeSystemProbe machine;
        const std::string fixture = platform::readSystemFixture("os-release.txt");
        if (c.osRelease != nullptr) {
            // An empty osRelease means the fixture file; nullptr means there is no /etc/os-release
            // at all.
            machine.files["/etc/os-release"] = *c.osRelease ? c.osRelease : fixture;
        }
        // /usr/lib/os-release is read only when /etc/os-release is absent, as the "fallback file"
        // case shows.
        if (c.libOsRelease != nullptr) machine.files["/usr/lib/os-release"] = c.libOsRelease;
        const std::string expected =
            c.expected != nullptr ? c.expected
                                  : "        - Linux Debian GNU/Linux 12 (bookworm) - Kernel 6.1.0-18-amd64 x86_64\n";
        EXPECT_EQ(getOSVersionText(), expected);
    }
}

TEST(SystemInfo, DrivesTextShowsBytesAndGigabytes) {
    platform::FakeSystemProbe machine;
    machine.files["/proc/self/mountinfo"] =
        "27 1 254:0 / / rw - ext4 /dev/sda1 rw\n"
        "28 27 8:2 / /mnt/media\\040disk rw - ext4 /dev/sdb1 rw\n"
        "29 27 0:50 / /mnt/gone rw - nfs4 server:/x rw\n";
    // 4096 × 2^28 = 1099511627776 bytes, which is 1024 GB. 4096 × (3 << 18) = 3221225472 bytes,
    // which is 3 GB.
    machine.volumes["/"] = platform::VolumeStats{4096, uint64_t{1} << 28, 3 << 18, 1 << 18};
    machine.volumes["/mnt/media disk"] = platform::VolumeStats{1, 1536000000, 1, 0};
    // /mnt/gone has no volume statistics, so it shows zeros. The \040 in mountinfo reads as a
    // space, and the expected order differs from the mountinfo order.
    EXPECT_EQ(getDrivesText(),
              "    - Drive / has :\n"
              "        - Bytes Total: 1099511627776(1024 GB)\n"
              "        - Bytes Available: 3221225472(3 GB)\n"
              "    - Drive /mnt/gone has :\n"
              "        - Bytes Total: 0(0 GB)\n"
              "        - Bytes Available: 0(0 GB)\n"
              "    - Drive /mnt/media disk has :\n"
              "        - Bytes Total: 1536000000(1.43051 GB)\n"
              "        - Bytes Available: 1(9.31323e-10 GB)\n");
}

TEST(SystemInfo, NoDriveGivesEmptyText) {
    platform::FakeSystemProbe machine;
    // No mountinfo file gives no drives and an empty text.
    EXPECT_EQ(getDrivesText(), "");
}

TEST(SystemInfo, RealSystemPiecesAreFilled) {
    // Runs on the real machine, so it needs a readable root drive and non-zero physical memory.
    EXPECT_EQ(getOSVersionText().rfind("        - Linux ", 0), 0u);
    EXPECT_EQ(getMemoryText().find("There are  0 total KB of physical memory"), std::string::npos);
    EXPECT_NE(getDrivesText().find("    - Drive / has :\n"), std::string::npos);
}

}  // namespace
