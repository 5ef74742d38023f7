#include "platform/sharedObjectFile_posix.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

// The ELF header of the object this code is linked into, placed there by the linker: its class,
// byte order and machine are those of the running program.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace platform {

namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

// Reads exactly length bytes at offset; empty, or why not (what names the bytes read).
std::string readAt(int descriptor, std::uint64_t offset, void* buffer, std::size_t length, const char* what) {
    auto* bytes = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(descriptor, bytes, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::string("cannot read its ") + what + ": " + std::strerror(errno);
        if (got == 0) return std::string("cannot read its ") + what + ": the file shrank while it was read";
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return {};
}

std::string incomplete(std::int64_t size, const std::string& what) {
    return "incomplete file: " + std::to_string(size) + " bytes, " + what;
}

// Told as given: offset plus length may lie past what 64 bits hold.
std::string span(std::uint64_t length, std::uint64_t offset) {
    return std::to_string(length) + " bytes from byte " + std::to_string(offset);
}

// Empty when the header is one this program's loader can take.
std::string headerReason(const Header& header) {
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    const Header& own = __ehdr_start;
    if (header.e_ident[EI_CLASS] != own.e_ident[EI_CLASS] || header.e_ident[EI_DATA] != own.e_ident[EI_DATA] ||
        header.e_machine != own.e_machine) {
        // Read as this machine's header: only e_ident is sure to mean the same when the class
        // or byte order differ.
        return "built for another machine: ELF class " + std::to_string(header.e_ident[EI_CLASS]) + ", byte order " +
               std::to_string(header.e_ident[EI_DATA]) + ", machine " + std::to_string(header.e_machine) +
               " (this program: " + std::to_string(own.e_ident[EI_CLASS]) + ", " +
               std::to_string(own.e_ident[EI_DATA]) + ", " + std::to_string(own.e_machine) + ")";
    }
    if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT)
        return "unknown ELF version " + std::to_string(header.e_version);
    if (header.e_type != ET_DYN) return "not a shared library: ELF type " + std::to_string(header.e_type);
    if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
        return "damaged ELF header: " + std::to_string(header.e_phnum) + " program headers of " +
               std::to_string(header.e_phentsize) + " bytes";
    return {};
}

// Reads the program header table of a file of size bytes: empty, or why not.
std::string readProgramHeaders(int descriptor, std::int64_t size, std::vector<ProgramHeader>& table) {
    Header header{};
    if (size < static_cast<std::int64_t>(sizeof header)) return incomplete(size, "shorter than an ELF header");
    if (std::string failed = readAt(descriptor, 0, &header, sizeof header, "ELF header"); !failed.empty())
        return failed;
    if (std::string reason = headerReason(header); !reason.empty()) return reason;

    const std::uint64_t fileSize = static_cast<std::uint64_t>(size);
    const std::uint64_t tableSize = std::uint64_t(header.e_phnum) * sizeof(ProgramHeader);
    if (header.e_phoff > fileSize || tableSize > fileSize - header.e_phoff)
        return incomplete(size, "program headers need " + span(tableSize, header.e_phoff));
    table.resize(header.e_phnum);
    return readAt(descriptor, header.e_phoff, table.data(), tableSize, "program headers");
}

using Dynamic = ElfW(Dyn);

// Far more than any library has (a few dozen entries, names of a few hundred bytes).
constexpr std::uint64_t kMostDynamicEntries = 65536;
constexpr std::size_t kLongestName = 4096;

std::string damagedDynamic(const std::string& what) { return "damaged dynamic section: " + what; }

// Where the string table lies in the file: within the bytes of the loaded segment that holds its
// address, else nothing (0 bytes).
struct StringTable {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

std::string locateStrings(const std::vector<ProgramHeader>& table, std::uint64_t address, std::uint64_t size,
                          StringTable& strings) {
    for (const ProgramHeader& segment : table) {
        if (segment.p_type != PT_LOAD || address < segment.p_vaddr) continue;
        const std::uint64_t into = address - segment.p_vaddr;
        if (into >= segment.p_filesz || size > segment.p_filesz - into) continue;
        strings = {segment.p_offset + into, size};
        return {};
    }
    return damagedDynamic("string table of " + std::to_string(size) + " bytes at address " + std::to_string(address) +
                          " outside the file's segments");
}

// The string at index of the table, which must end within the table and kLongestName bytes.
std::string readString(int descriptor, const StringTable& strings, std::uint64_t index, std::string& text) {
    if (index >= strings.size)
        return damagedDynamic("string " + std::to_string(index) + " past its table of " + std::to_string(strings.size) +
                              " bytes");
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(strings.size - index, kLongestName));
    std::string bytes(length, '\0');
    if (std::string failed = readAt(descriptor, strings.offset + index, bytes.data(), length, "dynamic strings");
        !failed.empty())
        return failed;
    const std::size_t end = bytes.find('\0');
    if (end == std::string::npos) return damagedDynamic("string " + std::to_string(index) + " has no end");
    text = bytes.substr(0, end);
    return {};
}

std::vector<std::string> splitFolders(const std::string& list) {
    std::vector<std::string> folders;
    std::size_t from = 0;
    for (std::size_t colon; (colon = list.find(':', from)) != std::string::npos; from = colon + 1)
        folders.push_back(list.substr(from, colon - from));
    folders.push_back(list.substr(from));
    return folders;
}

// The entries of the dynamic section up to its DT_NULL.
std::string readDynamicEntries(int descriptor, const ProgramHeader& section, std::vector<Dynamic>& entries) {
    const std::uint64_t count = section.p_filesz / sizeof(Dynamic);
    if (count > kMostDynamicEntries) return damagedDynamic(std::to_string(count) + " entries");
    entries.resize(static_cast<std::size_t>(count));
    if (std::string failed =
            readAt(descriptor, section.p_offset, entries.data(), entries.size() * sizeof(Dynamic), "dynamic section");
        !failed.empty())
        return failed;
    const auto end = std::find_if(entries.begin(), entries.end(), [](const Dynamic& d) { return d.d_tag == DT_NULL; });
    if (end == entries.end()) return damagedDynamic("no end among its " + std::to_string(count) + " entries");
    entries.erase(end, entries.end());
    return {};
}

// The names the entries give, read from the string table they name.
std::string readLinks(int descriptor, const std::vector<ProgramHeader>& table, const std::vector<Dynamic>& entries,
                      SharedObjectLinks& links) {
    std::uint64_t address = 0, size = 0;
    bool named = false;
    for (const Dynamic& entry : entries) {
        if (entry.d_tag == DT_STRTAB) address = entry.d_un.d_ptr;
        if (entry.d_tag == DT_STRSZ) size = entry.d_un.d_val;
        named = named || entry.d_tag == DT_NEEDED || entry.d_tag == DT_SONAME || entry.d_tag == DT_RUNPATH ||
                entry.d_tag == DT_RPATH;
    }
    if (!named) return {};
    StringTable strings;
    if (std::string failed = locateStrings(table, address, size, strings); !failed.empty()) return failed;
    std::string runPath, rPath;
    const bool hasRunPath =
        std::any_of(entries.begin(), entries.end(), [](const Dynamic& d) { return d.d_tag == DT_RUNPATH; });
    for (const Dynamic& entry : entries) {
        std::string* into = nullptr;
        if (entry.d_tag == DT_NEEDED) into = &links.needed.emplace_back();
        if (entry.d_tag == DT_SONAME) into = &links.soname;
        if (entry.d_tag == DT_RUNPATH) into = &runPath;
        if (entry.d_tag == DT_RPATH) into = &rPath;
        if (!into) continue;
        if (std::string failed = readString(descriptor, strings, entry.d_un.d_val, *into); !failed.empty())
            return failed;
    }
    // The loader ignores DT_RPATH when DT_RUNPATH is there.
    const std::string& path = hasRunPath ? runPath : rPath;
    if (!path.empty()) links.searchPath = splitFolders(path);
    return {};
}

}  // namespace

std::string damagedSharedObjectReason(int descriptor, std::int64_t size) {
    std::vector<ProgramHeader> table;
    if (std::string failed = readProgramHeaders(descriptor, size, table); !failed.empty()) return failed;

    // Every header, not only the loaded segments: the loader reads notes and the interpreter's
    // name from the file too. A loaded segment with no bytes in the file may still have the page
    // at its offset mapped, so the offset itself must lie within the file.
    const std::uint64_t fileSize = static_cast<std::uint64_t>(size);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ProgramHeader& segment = table[i];
        if (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset)
            return incomplete(size,
                              "segment " + std::to_string(i) + " needs " + span(segment.p_filesz, segment.p_offset));
    }
    return {};
}

std::string readSharedObjectLinks(int descriptor, std::int64_t size, SharedObjectLinks& links) {
    links = SharedObjectLinks();
    std::vector<ProgramHeader> table;
    if (std::string failed = readProgramHeaders(descriptor, size, table); !failed.empty()) return failed;
    const auto section =
        std::find_if(table.begin(), table.end(), [](const ProgramHeader& h) { return h.p_type == PT_DYNAMIC; });
    if (section == table.end()) return {};
    std::vector<Dynamic> entries;
    if (std::string failed = readDynamicEntries(descriptor, *section, entries); !failed.empty()) return failed;
    return readLinks(descriptor, table, entries, links);
}

}  // namespace platform
