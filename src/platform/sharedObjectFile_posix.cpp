#include "platform/sharedObjectFile_posix.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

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

}  // namespace

std::string damagedSharedObjectReason(int descriptor, std::int64_t size) {
    Header header{};
    if (size < static_cast<std::int64_t>(sizeof header)) return incomplete(size, "shorter than an ELF header");
    if (std::string failed = readAt(descriptor, 0, &header, sizeof header, "ELF header"); !failed.empty())
        return failed;
    if (std::string reason = headerReason(header); !reason.empty()) return reason;

    const std::uint64_t fileSize = static_cast<std::uint64_t>(size);
    const std::uint64_t tableSize = std::uint64_t(header.e_phnum) * sizeof(ProgramHeader);
    if (header.e_phoff > fileSize || tableSize > fileSize - header.e_phoff)
        return incomplete(size, "program headers need " + span(tableSize, header.e_phoff));
    std::vector<ProgramHeader> table(header.e_phnum);
    if (std::string failed = readAt(descriptor, header.e_phoff, table.data(), tableSize, "program headers");
        !failed.empty())
        return failed;

    // Every header, not only the loaded segments: the loader reads notes and the interpreter's
    // name from the file too. A loaded segment with no bytes in the file may still have the page
    // at its offset mapped, so the offset itself must lie within the file.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ProgramHeader& segment = table[i];
        if (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset)
            return incomplete(size,
                              "segment " + std::to_string(i) + " needs " + span(segment.p_filesz, segment.p_offset));
    }
    return {};
}

}  // namespace platform
