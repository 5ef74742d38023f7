/*
 * Fills Windows-style system and memory structures through a SystemProbe. The probe's host numbers
 * and kernel name give processor count, page size, affinity and architecture codes. Memory figures
 * come from /proc text files parsed into name-to-number tables. Address-space bounds are derived
 * from the machine name and page size, except the lowest address, which comes from mmap_min_addr.
 * The distribution name comes from os-release parsed as shell-quoted key-value lines. Every read
 * goes through the probe passed in, so a fixture probe decides every figure.
 */
#include "platform/systemInfo.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <sstream>

namespace platform {

namespace {

// Only leading spaces are skipped. from_chars stops at the first non-digit and leaves 0 when no
// digit comes or the number overflows: "  42\n" gives 42, "abc" gives 0.
uint64_t parseUnsigned(const std::string& text) {
    uint64_t value = 0;
    const char* begin = text.data();
    while (begin < text.data() + text.size() && *begin == ' ')
        ++begin;
    std::from_chars(begin, text.data() + text.size(), value);
    return value;
}

// "MemTotal:       16318480 kB" -> {"MemTotal", 16318480 * 1024}.
std::map<std::string, uint64_t> parseKernelTable(const std::string& content) {
    std::map<std::string, uint64_t> table;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The first word after the colon is the number and the second is the unit. A line without
        // a unit, such as "HugePages_Total:   0", keeps the plain count.
        std::istringstream rest(line.substr(colon + 1));
        std::string number;
        std::string unit;
        rest >> number >> unit;
        uint64_t value = parseUnsigned(number);
        // Only "kB" is scaled: 16318480 kB becomes 16710123520 bytes.
        if (unit == "kB") value *= 1024;
        // When a key repeats, the last line's value wins.
        table[line.substr(0, colon)] = value;
    }
    return table;
}

uint64_t valueOr(const std::map<std::string, uint64_t>& table, const std::string& key, uint64_t fallback) {
    const auto found = table.find(key);
    return found == table.end() ? fallback : found->second;
}

// os-release values are shell words: quoted with " or ', with backslash escapes.
std::map<std::string, std::string> parseOsRelease(const std::string& content) {
    std::map<std::string, std::string> values;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto equal = line.find('=');
        // Empty lines, comments and lines without "=" are skipped. A later line for the same key
        // replaces the earlier one.
        if (line.empty() || line[0] == '#' || equal == std::string::npos) continue;
        std::string raw = line.substr(equal + 1);
        std::string value;
        char quote = 0;
        // A quote opens only when none is open and closes only on the same character, so inside
        // single quotes a double quote is kept. A backslash takes the next character literally,
        // except inside single quotes or at the line's end, where it is kept: NAME="A\"B" gives
        // A"B.
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
                value += raw[++i];
            } else {
                value += c;
            }
        }
        values[line.substr(0, equal)] = value;
    }
    return values;
}

// Top of the user address space: 47-bit layout on 64-bit x86 and the usual 48-bit on others.
uint64_t userAddressSpaceEnd(const std::string& machine) {
    if (machine == "x86_64") return uint64_t{1} << 47;
    if (machine == "aarch64") return uint64_t{1} << 48;
    // Other machines: 2^47 on a 64-bit build, 3 GiB on a 32-bit one.
    return sizeof(void*) == 8 ? uint64_t{1} << 47 : uint64_t{3} << 30;
}

void describeArchitecture(const std::string& machine, SystemInfo& info) {
    if (machine == "x86_64") {
        info.oemId = 9;
        info.processorType = 8664;
    } else if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") {
        info.oemId = 0;
        info.processorType = 586;
    } else if (machine == "aarch64") {
        // Only the architecture number is set here; processorType stays 0. Machines not matched
        // above leave both fields at 0.
        info.oemId = 12;
    }
}

}  // namespace

SystemInfo readSystemInfo(const SystemProbe& probe) {
    SystemInfo info;
    const HostNumbers numbers = probe.hostNumbers();
    info.numberOfProcessors = numbers.onlineProcessors;
    info.pageSize = numbers.pageSize;
    info.activeProcessorMask = numbers.activeProcessorMask;
    KernelName kernel;
    probe.kernelName(kernel);
    describeArchitecture(kernel.machine, info);

    std::string minimum;
    // The lowest address defaults to one page and is replaced whenever mmap_min_addr can be read,
    // even by text that parses to 0.
    info.minimumApplicationAddress = info.pageSize;
    if (probe.readSystemFile("/proc/sys/vm/mmap_min_addr", minimum)) {
        info.minimumApplicationAddress = parseUnsigned(minimum);
    }
    // The kernel keeps the last page below the end unmapped.
    info.maximumApplicationAddress = userAddressSpaceEnd(kernel.machine) - info.pageSize - 1;
    return info;
}

MemoryStatus readMemoryStatus(const SystemProbe& probe) {
    MemoryStatus status;
    std::string content;
    if (!probe.readSystemFile("/proc/meminfo", content)) return status;
    const auto table = parseKernelTable(content);
    status.totalPhys = valueOr(table, "MemTotal", 0);
    // Kernels before 3.14 have no MemAvailable.
    const uint64_t roughAvailable =
        valueOr(table, "MemFree", 0) + valueOr(table, "Buffers", 0) + valueOr(table, "Cached", 0);
    // Clamping to the total keeps the subtraction below from going negative.
    status.availPhys = std::min(valueOr(table, "MemAvailable", roughAvailable), status.totalPhys);
    if (status.totalPhys > 0) {
        // Worked example: 16 GiB total with 4 GiB available gives (16 - 4) * 100 / 16 = 75. The
        // multiplication comes first so the integer division keeps the whole percent.
        status.memoryLoad = static_cast<uint32_t>((status.totalPhys - status.availPhys) * 100 / status.totalPhys);
    }
    status.totalPageFile = valueOr(table, "SwapTotal", 0);
    status.availPageFile = valueOr(table, "SwapFree", 0);

    KernelName kernel;
    probe.kernelName(kernel);
    // VmSize is in kB and is scaled to bytes by the table. The available space is 0 once used
    // reaches the total.
    status.totalVirtual = userAddressSpaceEnd(kernel.machine);
    std::string processStatus;
    uint64_t used = 0;
    if (probe.readSystemFile("/proc/self/status", processStatus)) {
        used = valueOr(parseKernelTable(processStatus), "VmSize", 0);
    }
    status.availVirtual = used < status.totalVirtual ? status.totalVirtual - used : 0;
    return status;
}

std::string readDistributionName(const SystemProbe& probe) {
    std::string content;
    // /usr/lib/os-release is read only when /etc/os-release cannot be read.
    if (!probe.readSystemFile("/etc/os-release", content) && !probe.readSystemFile("/usr/lib/os-release", content)) {
        return {};
    }
    const auto values = parseOsRelease(content);
    const auto pretty = values.find("PRETTY_NAME");
    if (pretty != values.end() && !pretty->second.empty()) return pretty->second;
    const auto name = values.find("NAME");
    const auto version = values.find("VERSION");
    // An empty PRETTY_NAME falls through to here. NAME=Debian with VERSION=12 gives "Debian 12";
    // without NAME the text starts with "Linux".
    std::string text = name != values.end() ? name->second : "Linux";
    if (version != values.end() && !version->second.empty()) text += " " + version->second;
    return text;
}

}  // namespace platform
