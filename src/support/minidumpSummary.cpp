/*
 * Turns a minidump's bytes into a text summary: the crashing thread, the exception code, address
 * and parameters, and the loaded modules. On amd64 it adds the instruction pointer and
 * return-address candidates from the stack. MinidumpReader does every bounded little-endian read
 * and records whether any read fell outside the data; summarizeMinidump reports that through
 * *damaged. readDirectory maps stream types to their locations. readModules feeds
 * MinidumpModuleTable, which turns possibly overlapping module ranges into sorted segments, so
 * describeAddressInModule can name an address as a file plus an offset. Counts and string lengths
 * are capped, so damaged input costs bounded work.
 */
#include "support/minidumpSummary.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>

#include "core/qvUtf8String.h"

namespace {

// Marks a segment that no module covers.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kThreadNamesStream = 24;

// These caps bound the counts read from the file, so a damaged count of billions costs at most
// this many entries.
constexpr std::uint32_t kMaxStreams = 1000;
constexpr std::uint32_t kMaxModules = 5000;
constexpr std::uint32_t kMaxThreadNames = 10000;
constexpr std::uint32_t kMaxThreads = 10000;
constexpr std::uint32_t kMaxExceptionParameters = 15;
constexpr int kMaxCandidateLines = 80;
// No Windows path or name is longer: a longer length is damage, and reading it whole for
// each of thousands of modules would make a small file cost gigabytes of text.
constexpr std::uint64_t kMaxStringUnits = 32767;
// Thousands of modules may name overlapping long strings: past this much path text in all,
// further paths read as empty (real dumps hold well under a megabyte of module paths).
constexpr std::size_t kMaxModulePathBytes = std::size_t{8} << 20;

constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr std::uint16_t kArchitectureAmd64 = 9;

// Byte sizes of one entry in the directory, thread, module and thread-name lists. Entries of the
// last three lists start right after a 4-byte count at the stream's rva.
constexpr std::uint64_t kDirectoryEntrySize = 12;
constexpr std::uint64_t kThreadEntrySize = 48;
constexpr std::uint64_t kModuleEntrySize = 108;
constexpr std::uint64_t kThreadNameEntrySize = 12;

struct StreamLocation {
    std::uint32_t dataSize = 0;  // kept as the directory says; lists are checked entry by entry
    std::uint32_t rva = 0;
};

// std::to_chars with base 16 writes lowercase digits with no leading zeros, for example 255 gives
// "0xff". The 18-byte buffer fits "0x" plus the 16 digits of the largest value.
std::string hex(std::uint64_t value) {
    char buffer[2 + 16];
    buffer[0] = '0';
    buffer[1] = 'x';
    const auto end = std::to_chars(buffer + 2, buffer + sizeof buffer, value, 16).ptr;
    return std::string(buffer, end);
}

// Bounded little-endian reads over the whole dump; remembers whether any read fell outside.
class MinidumpReader {
public:
    explicit MinidumpReader(std::string_view data) : m_data(data) {}

    // Subtracting instead of adding offset + width cannot overflow. For example, with size 100,
    // offset 98 and width 4: 100 - 98 = 2, which is less than 4, so the read is outside.
    bool inside(std::uint64_t offset, std::uint64_t width) const {
        return offset <= m_data.size() && m_data.size() - offset >= width;
    }
    // Like inside(), but a miss counts as damage.
    bool check(std::uint64_t offset, std::uint64_t width) {
        if (inside(offset, width)) return true;
        m_outside = true;
        return false;
    }
    // A read that misses returns 0 rather than failing, so parsing goes on with zeros and damage
    // shows up only through outside(). Byte i is shifted by 8*i, which makes the value
    // little-endian.
    std::uint64_t read(std::uint64_t offset, unsigned width) {
        if (!check(offset, width)) return 0;
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value |= std::uint64_t(static_cast<unsigned char>(m_data[offset + i])) << (8 * i);
        return value;
    }
    std::uint32_t u32(std::uint64_t offset) { return static_cast<std::uint32_t>(read(offset, 4)); }
    std::uint64_t u64(std::uint64_t offset) { return read(offset, 8); }

    // The string is a 4-byte byte length followed by UTF-16LE units. It comes back empty when the
    // length is under 2 or runs past the data. Otherwise it stops at the first zero unit or after
    // kMaxStringUnits units. An odd length drops its last byte: a length of 11 reads 5 units.
    std::string string(std::uint64_t rva) {
        if (!check(rva, 4)) return {};
        const std::uint64_t length = u32(rva);
        if (!check(rva + 4, length) || length < 2) return {};
        const std::uint64_t units = std::min(length / 2, kMaxStringUnits);
        std::u16string text;
        text.reserve(units);
        const char* bytes = m_data.data() + rva + 4;
        for (std::uint64_t i = 0; i < units; ++i) {
            const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
            if (unit == 0) break;
            text.push_back(unit);
        }
        return u16ToUtf8(text.c_str());
    }

    // The count at offset, capped; 0 when the count itself is outside the data.
    std::uint32_t count(std::uint64_t offset, std::uint32_t cap) {
        if (!check(offset, 4)) return 0;
        return std::min(u32(offset), cap);
    }

    void markDamaged() { m_outside = true; }
    bool outside() const { return m_outside; }

private:
    std::string_view m_data;
    bool m_outside = false;
};

// The stream count is read at offset 8 and the directory's offset at 12. Each entry holds a type,
// a size and an rva. When a type repeats, the last entry wins. An entry past the data reads as
// zeros and marks damage.
std::map<std::uint32_t, StreamLocation> readDirectory(MinidumpReader& reader) {
    std::map<std::uint32_t, StreamLocation> streams;
    const std::uint32_t count = std::min(reader.u32(8), kMaxStreams);
    const std::uint64_t directory = reader.u32(12);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Because kDirectoryEntrySize is 64-bit, i is widened before multiplying, so the offset
        // cannot wrap.
        const std::uint64_t entry = directory + i * kDirectoryEntrySize;
        streams[reader.u32(entry)] = {reader.u32(entry + 4), reader.u32(entry + 8)};
    }
    return streams;
}

// The pointer refers into the map and stays valid only as long as the map does.
const StreamLocation* findStream(const std::map<std::uint32_t, StreamLocation>& streams, std::uint32_t type) {
    const auto found = streams.find(type);
    return found == streams.end() ? nullptr : &found->second;
}

// Each module entry gives its base address (8 bytes at +0), its size (4 bytes at +8) and the rva
// of its path (at +20). The path budget is checked before each read, so the total can pass
// kMaxModulePathBytes by one path. After that, the remaining modules keep an empty path and the
// dump counts as damaged.
std::vector<MinidumpModule> readModules(MinidumpReader& reader, const StreamLocation* stream) {
    std::vector<MinidumpModule> modules;
    if (!stream) return modules;
    const std::uint32_t count = reader.count(stream->rva, kMaxModules);
    modules.reserve(count);
    std::size_t pathBytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = std::uint64_t(stream->rva) + 4 + i * kModuleEntrySize;
        MinidumpModule module{reader.u64(entry), reader.u32(entry + 8), {}};
        if (pathBytes < kMaxModulePathBytes) {
            module.path = reader.string(reader.u32(entry + 20));
            pathBytes += module.path.size();
        } else {
            reader.markDamaged();
        }
        modules.push_back(std::move(module));
    }
    return modules;
}

// Each entry is a 4-byte thread id followed by an 8-byte string rva. The loop only records rvas,
// so the one string read costs the same no matter how many entries match.
std::string crashingThreadName(MinidumpReader& reader, const StreamLocation* stream, std::uint32_t threadId) {
    if (!stream) return {};
    // The last entry naming the thread wins: only its string is read.
    const std::uint32_t count = reader.count(stream->rva, kMaxThreadNames);
    std::optional<std::uint64_t> nameRva;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = std::uint64_t(stream->rva) + 4 + i * kThreadNameEntrySize;
        if (reader.u32(entry) == threadId) nameRva = reader.u64(entry + 4);
    }
    return nameRva ? reader.string(*nameRva) : std::string();
}

// The stack memory's start address, its size, and the file offset where its bytes are stored.
struct ThreadStack {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t rva = 0;
};

// Unlike crashingThreadName, the first entry with the thread id wins. It returns false when the
// thread is not listed, and then no stack scan happens.
bool findThreadStack(MinidumpReader& reader, const StreamLocation& stream, std::uint32_t threadId, ThreadStack& out) {
    const std::uint32_t count = reader.count(stream.rva, kMaxThreads);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = std::uint64_t(stream.rva) + 4 + i * kThreadEntrySize;
        if (reader.u32(entry) != threadId) continue;
        out = {reader.u64(entry + 24), reader.u32(entry + 32), reader.u32(entry + 36)};
        return true;
    }
    return false;
}

// The scan starts at rsp and reads 8-byte values up to the stack's end. Each value that falls
// inside a module becomes a line, up to kMaxCandidateLines of them. For example, with start
// 0x1000, size 0x100 and rsp 0x10f0, only the slots at offsets 0xf0 and 0xf8 are read.
void appendStackCandidates(std::string& text, MinidumpReader& reader, const MinidumpModuleTable& modules,
                           const ThreadStack& stack, std::uint64_t rsp) {
    // Comparing rsp - start with size, rather than rsp with start + size, cannot overflow. An rsp
    // outside the stack adds no heading at all.
    if (rsp < stack.start || rsp - stack.start >= stack.size) return;
    text += "\nReturn address candidates on the crashing thread stack (stack scan, may contain stale values):\n";
    // Past the end of the data every value reads as 0: once there, only a module holding
    // address 0 can still give lines, so the scan of a huge claimed stack ends at once.
    const bool zeroInModule = modules.find(0) != nullptr;
    int lines = 0;
    for (std::uint64_t offset = rsp - stack.start; offset + 8 <= stack.size && lines < kMaxCandidateLines;
         offset += 8) {
        const std::uint64_t at = stack.rva + offset;
        if (!reader.inside(at, 8) && !zeroInModule) {
            // check() records the read past the data as damage before the scan stops.
            reader.check(at, 8);
            break;
        }
        const std::string where = describeAddressInModule(modules, reader.u64(at));
        if (where.empty()) continue;
        text += "  " + where + "\n";
        ++lines;
    }
}

}  // namespace

// Overlaps go to the module listed first. For example, with module 0 covering [0x1000,0x3000) and
// module 1 covering [0x2000,0x4000), the segments are (0x1000→0), (0x3000→1) and (0x4000→none). At
// 0x2000 the holder stays 0, so no segment starts there.
MinidumpModuleTable::MinidumpModuleTable(std::vector<MinidumpModule> modules) : m_modules(std::move(modules)) {
    // Each module adds its position at its base and removes it at its end; between two
    // consecutive boundaries the lowest position among those present holds the addresses.
    struct Boundary {
        std::uint64_t at;
        bool starts;
        std::size_t module;
    };
    std::vector<Boundary> boundaries;
    for (std::size_t i = 0; i < m_modules.size(); ++i) {
        const std::uint64_t base = m_modules[i].baseAddress;
        const std::uint64_t end = base + m_modules[i].imageSize;  // wraps: then it holds nothing
        // A zero image size also gives end == base, so empty modules are skipped too.
        if (end <= base) continue;
        boundaries.push_back({base, true, i});
        boundaries.push_back({end, false, i});
    }
    // std::sort is not stable, but all boundaries at one address are applied together before the
    // holder is chosen, so their order does not matter.
    std::sort(boundaries.begin(), boundaries.end(), [](const Boundary& a, const Boundary& b) { return a.at < b.at; });
    std::set<std::size_t> present;
    for (std::size_t i = 0; i < boundaries.size();) {
        const std::uint64_t at = boundaries[i].at;
        for (; i < boundaries.size() && boundaries[i].at == at; ++i) {
            if (boundaries[i].starts)
                present.insert(boundaries[i].module);
            else
                present.erase(boundaries[i].module);
        }
        const std::size_t holder = present.empty() ? kNone : *present.begin();
        // Consecutive boundaries with the same holder are merged, so each segment changes the
        // answer.
        if (m_segments.empty() || m_segments.back().module != holder) m_segments.push_back({at, holder});
    }
}

// upper_bound finds the first segment that starts after the address, and the segment before it
// holds the address. Addresses below the first base, or past the last end (a kNone segment), give
// nullptr.
const MinidumpModule* MinidumpModuleTable::find(std::uint64_t address) const {
    auto after = std::upper_bound(m_segments.begin(), m_segments.end(), address,
                                  [](std::uint64_t a, const Segment& s) { return a < s.start; });
    if (after == m_segments.begin()) return nullptr;
    const std::size_t module = std::prev(after)->module;
    return module == kNone ? nullptr : &m_modules[module];
}

// Each call builds its own reader, so a read outside the data just gives 0 or an empty string and
// reports no damage.
std::uint32_t readMinidumpUInt32(std::string_view data, std::uint64_t offset) {
    return MinidumpReader(data).u32(offset);
}

std::string readMinidumpString(std::string_view data, std::uint64_t rva) { return MinidumpReader(data).string(rva); }

// The path is cut after its last '/' or '\'. For example, path "C:\\x\\a.dll" with base 0x1000 and
// address 0x1234 gives "a.dll+0x234". An address in no module gives "".
std::string describeAddressInModule(const MinidumpModuleTable& table, std::uint64_t address) {
    const MinidumpModule* module = table.find(address);
    if (!module) return {};
    const std::size_t separator = module->path.find_last_of("/\\");
    const std::string fileName = separator == std::string::npos ? module->path : module->path.substr(separator + 1);
    return fileName + "+" + hex(address - module->baseAddress);
}

std::string summarizeMinidump(std::string_view data, bool* damaged) {
    if (damaged) *damaged = false;
    // Data too short for a header or without the "MDMP" signature gives "" with damaged false.
    if (data.size() < 32 || data.substr(0, 4) != "MDMP") return {};
    MinidumpReader reader(data);
    const std::map<std::uint32_t, StreamLocation> streams = readDirectory(reader);
    const MinidumpModuleTable modules(readModules(reader, findStream(streams, kModuleListStream)));

    std::string text =
        "[Wrenfold] Summary of the minidump of an Adobe crash report (raw minidump not added, about 40 MB)\n\n";
    const StreamLocation* exception = findStream(streams, kExceptionStream);
    // Without an exception stream the summary ends here, so not even the modules are listed.
    if (!exception) {
        text += "No exception record\n";
        if (damaged) *damaged = reader.outside();
        return text;
    }
    const std::uint64_t record = exception->rva;
    const std::uint32_t threadId = reader.u32(record);
    const std::uint32_t code = reader.u32(record + 8);
    const std::uint64_t address = reader.u64(record + 24);
    // At most 15 parameters are printed, whatever count the record claims.
    const std::uint32_t parameters = std::min(reader.u32(record + 32), kMaxExceptionParameters);

    const std::string name = crashingThreadName(reader, findStream(streams, kThreadNamesStream), threadId);
    text += "Crashing thread: " + std::to_string(threadId) + (name.empty() ? "" : " (" + name + ")") + "\n";
    text += "Exception code: " + hex(code) + (code == kAccessViolation ? " (access violation)" : "") + "\n";
    // An address in no module leaves only a trailing space after the hex value.
    text += "Exception address: " + hex(address) + " " + describeAddressInModule(modules, address) + "\n";
    text += "Exception parameters: ";
    for (std::uint32_t i = 0; i < parameters; ++i)
        text += (i ? " " : "") + hex(reader.u64(record + 40 + 8 * i));
    text += "\n";

    const StreamLocation* system = findStream(streams, kSystemInfoStream);
    const StreamLocation* threads = findStream(streams, kThreadListStream);
    // The check comes before the read, so a system-info stream past the data counts as damage and
    // as not amd64. Only the low 16 bits of the first field are compared with the architecture.
    const bool amd64 =
        system && reader.check(system->rva, 4) && (reader.u32(system->rva) & 0xFFFF) == kArchitectureAmd64;
    if (amd64 && threads) {
        // These register reads run only on amd64 dumps that have a thread list. A damaged context
        // pointer reads as zeros instead of stopping the summary.
        const std::uint64_t context = reader.u32(record + 164);
        const std::uint64_t rsp = reader.u64(context + 152);
        const std::uint64_t rip = reader.u64(context + 248);
        text += "Instruction pointer: " + hex(rip) + " " + describeAddressInModule(modules, rip) + "\n";
        ThreadStack stack;
        if (findThreadStack(reader, *threads, threadId, stack))
            appendStackCandidates(text, reader, modules, stack, rsp);
    }

    // Modules are listed in file order. Paths past the path budget show as empty lines.
    text += "\nLoaded modules (" + std::to_string(modules.modules().size()) + "):\n";
    for (const MinidumpModule& module : modules.modules())
        text += "  " + module.path + "\n";
    // This reports any read outside the data during the whole summary, the stack scan and the
    // module paths included.
    if (damaged) *damaged = reader.outside();
    return text;
}
