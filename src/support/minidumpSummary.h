#pragma once
// A short text made from a Windows minidump for the support archive: the crashing thread, the
// exception, return-address candidates from its stack and the loaded modules. A dump comes from
// outside: every field is read at an offset checked against the data's length (a field that
// does not lie wholly inside reads as 0), and every list is capped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A module of the dump's module list.
struct MinidumpModule {
    std::uint64_t baseAddress = 0;
    std::uint32_t imageSize = 0;
    std::string path;
};

// The module list with a lookup by address: sorted by base address, it still gives the first
// module in list order when modules overlap, so a long stack costs a few comparisons per value.
class MinidumpModuleTable {
public:
    explicit MinidumpModuleTable(std::vector<MinidumpModule> modules);
    const std::vector<MinidumpModule>& modules() const { return m_modules; }
    // The first module in list order with base <= address < base + size; nullptr when none.
    const MinidumpModule* find(std::uint64_t address) const;

private:
    // From `start` up to the next segment's start, `module` (npos: none) holds the addresses.
    struct Segment {
        std::uint64_t start = 0;
        std::size_t module = 0;
    };
    std::vector<MinidumpModule> m_modules;
    std::vector<Segment> m_segments;
};

// The little-endian uint32 at offset; 0 when its four bytes are not all inside the data.
std::uint32_t readMinidumpUInt32(std::string_view data, std::uint64_t offset);
// The string at rva (byte length, then UTF-16LE units) as UTF-8, up to its first NUL; empty
// when it does not lie inside the data or is shorter than one unit.
std::string readMinidumpString(std::string_view data, std::uint64_t rva);
// "<file name of the module>+0x<offset>", or empty when no module holds the address.
std::string describeAddressInModule(const MinidumpModuleTable& table, std::uint64_t address);
// The summary (lines ended by "\n"), or empty when the data is not a minidump. When damaged
// is given it tells whether some field lay beyond the end of the data (a truncated dump).
std::string summarizeMinidump(std::string_view data, bool* damaged = nullptr);
