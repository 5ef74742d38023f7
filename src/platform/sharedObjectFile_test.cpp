/*
 * Tests the check of a shared library's bytes and the reading of its dynamic links. Each case
 * builds a small ELF image in memory with this program's own class, byte order and machine,
 * damages one field, writes the image to a scratch file and compares the returned reason text with
 * the expected one. Image owns the bytes and hands out typed references into them. reasonFor and
 * linksOf open the written file and pass its descriptor and byte count to the platform functions.
 * linksOf reads links only when the damage check gives an empty reason, so each case of the second
 * test expects either the first reason found or the links read.
 */
#include "platform/sharedObjectFile_posix.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"

// The ELF header of this test program: the machine it runs on.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

// Segment 0 covers bytes 0 to 767 and segment 1 covers bytes 768 to 1023, so the last segment ends
// exactly where the file ends.
constexpr std::size_t kImageSize = 1024;
// End of the program header table: on a 64-bit host that is 64 + 3 * 56 = 232 bytes.
constexpr std::size_t kTableEnd = sizeof(Header) + 3 * sizeof(ProgramHeader);

// A shared library as the loader sees it, of this machine: the ELF header, three program headers
// (a segment from the start of the file, a second one that ends with the file, and a stack header
// with no bytes in the file), 1024 bytes in all.
class Image {
public:
    // The bytes start zeroed, so every field not set below is 0: every virtual address, and
    // segment 0's offset and segment 2's offset and size.
    Image() : m_bytes(kImageSize, '\0') {
        Header& h = header();
        // The magic, class, byte order and ident version are copied from this program's own
        // header, so the undamaged image passes the machine check on whatever host runs the test.
        std::memcpy(h.e_ident, __ehdr_start.e_ident, EI_NIDENT);
        h.e_type = ET_DYN;
        h.e_machine = __ehdr_start.e_machine;
        h.e_version = EV_CURRENT;
        h.e_phoff = sizeof(Header);
        h.e_ehsize = sizeof(Header);
        h.e_phentsize = sizeof(ProgramHeader);
        // linkedImage raises this count to 4 to add a dynamic header right after these three.
        h.e_phnum = 3;
        segment(0).p_type = PT_LOAD;
        // Segment 0 starts at offset 0 and holds the headers themselves. Its p_vaddr stays 0, so
        // its addresses equal its offsets, which the string table address 600 relies on.
        segment(0).p_filesz = 768;
        segment(1).p_type = PT_LOAD;
        segment(1).p_offset = 768;
        segment(1).p_filesz = 256;
        // The stack header has no file bytes. The "empty segment past the end" case moves its
        // offset to 1025 while its size stays 0.
        segment(2).p_type = PT_GNU_STACK;
    }

    // These references point into m_bytes and are taken afresh on each call, so a damage that
    // resized the string earlier still gets valid ones.
    Header& header() { return *reinterpret_cast<Header*>(m_bytes.data()); }
    ProgramHeader& segment(std::size_t i) {
        return *reinterpret_cast<ProgramHeader*>(m_bytes.data() + sizeof(Header) + i * sizeof(ProgramHeader));
    }
    std::string& bytes() { return m_bytes; }

private:
    std::string m_bytes;
};

// Each case writes the same file name, replacing the previous image. The marker text returned when
// the file cannot be opened matches no expected reason, so that case fails.
std::string reasonFor(const ScratchFolder& scratch, const std::string& bytes) {
    const std::string path = scratch.write("image.so", bytes);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return "(cannot open the image)";
    // The size passed is the number of bytes written, so a truncated case is judged by its
    // truncated length.
    const std::string reason = platform::damagedSharedObjectReason(descriptor, std::int64_t(bytes.size()));
    ::close(descriptor);
    return reason;
}

}  // namespace

// An empty expected reason means the file is accepted.
TEST(DamagedSharedObjectReason, AcceptsOnlyAWholeLibraryOfThisMachine) {
    const Header& own = __ehdr_start;
    const auto machine = [&](int fileClass, int byteOrder, int machineId) {
        return "built for another machine: ELF class " + std::to_string(fileClass) + ", byte order " +
               std::to_string(byteOrder) + ", machine " + std::to_string(machineId) +
               " (this program: " + std::to_string(own.e_ident[EI_CLASS]) + ", " +
               std::to_string(own.e_ident[EI_DATA]) + ", " + std::to_string(own.e_machine) + ")";
    };
    // Each value is chosen to differ from this program's own, so each case changes exactly one of
    // the three whatever the host; on x86-64, for example, the machine case writes EM_AARCH64.
    const int otherClass = own.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    const int otherOrder = own.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
    const int otherMachine = own.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    // On a 64-bit host this reads "168 bytes from byte 64".
    const std::string tableBytes =
        std::to_string(3 * sizeof(ProgramHeader)) + " bytes from byte " + std::to_string(sizeof(Header));
    // An offset or size this large makes offset plus size exceed 64 bits. The expected reasons
    // show such cases reported as incomplete, with the stated numbers shown unchanged.
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::function<void(Image&)> damage;
        std::string reason;
    };
    // The expected reasons show that a file shorter than an ELF header is called incomplete, even
    // when empty, before its magic is looked at. 100 bytes of text is longer than the header and
    // gets "not an ELF file". Bytes after the last segment ("followed by padding") are accepted.
    const Case cases[] = {
        {"whole", [](Image&) {}, ""},
        {"followed by padding", [](Image& i) { i.bytes().append(4096, '\0'); }, ""},
        {"empty", [](Image& i) { i.bytes().clear(); }, "incomplete file: 0 bytes, shorter than an ELF header"},
        {"cut inside the ELF header", [](Image& i) { i.bytes().resize(sizeof(Header) - 1); },
         "incomplete file: " + std::to_string(sizeof(Header) - 1) + " bytes, shorter than an ELF header"},
        {"the ELF header only", [](Image& i) { i.bytes().resize(sizeof(Header)); },
         "incomplete file: " + std::to_string(sizeof(Header)) + " bytes, program headers need " + tableBytes},
        {"cut inside the program headers", [](Image& i) { i.bytes().resize(kTableEnd - 1); },
         "incomplete file: " + std::to_string(kTableEnd - 1) + " bytes, program headers need " + tableBytes},
        {"program headers only", [](Image& i) { i.bytes().resize(kTableEnd); },
         "incomplete file: " + std::to_string(kTableEnd) + " bytes, segment 0 needs 768 bytes from byte 0"},
        {"cut one byte before its last segment ends", [](Image& i) { i.bytes().resize(kImageSize - 1); },
         "incomplete file: 1023 bytes, segment 1 needs 256 bytes from byte 768"},
        {"a segment longer than the file", [](Image& i) { i.segment(1).p_filesz = 257; },
         "incomplete file: 1024 bytes, segment 1 needs 257 bytes from byte 768"},
        {"an empty segment past the end", [](Image& i) { i.segment(2).p_offset = 1025; },
         "incomplete file: 1024 bytes, segment 2 needs 0 bytes from byte 1025"},
        {"a segment length that wraps around", [&](Image& i) { i.segment(1).p_filesz = kHuge; },
         "incomplete file: 1024 bytes, segment 1 needs " + std::to_string(kHuge) + " bytes from byte 768"},
        {"program headers far past the end", [&](Image& i) { i.header().e_phoff = kHuge - 8; },
         "incomplete file: 1024 bytes, program headers need " + std::to_string(3 * sizeof(ProgramHeader)) +
             " bytes from byte " + std::to_string(kHuge - 8)},
        {"not ELF", [](Image& i) { i.bytes()[0] = 'M'; }, "not an ELF file"},
        {"text", [](Image& i) { i.bytes() = std::string(100, 'x'); }, "not an ELF file"},
        {"another class", [&](Image& i) { i.header().e_ident[EI_CLASS] = otherClass; },
         machine(otherClass, own.e_ident[EI_DATA], own.e_machine)},
        {"another byte order", [&](Image& i) { i.header().e_ident[EI_DATA] = otherOrder; },
         machine(own.e_ident[EI_CLASS], otherOrder, own.e_machine)},
        {"another machine", [&](Image& i) { i.header().e_machine = otherMachine; },
         machine(own.e_ident[EI_CLASS], own.e_ident[EI_DATA], otherMachine)},
        {"another ELF version", [](Image& i) { i.header().e_version = 2; }, "unknown ELF version 2"},
        {"a program", [](Image& i) { i.header().e_type = ET_EXEC; }, "not a shared library: ELF type 2"},
        {"an object file", [](Image& i) { i.header().e_type = ET_REL; }, "not a shared library: ELF type 1"},
        {"program headers of another size", [](Image& i) { i.header().e_phentsize = 32; },
         "damaged ELF header: 3 program headers of 32 bytes"},
        {"no program headers", [](Image& i) { i.header().e_phnum = 0; },
         "damaged ELF header: 0 program headers of " + std::to_string(sizeof(ProgramHeader)) + " bytes"},
    };
    // One scratch folder serves every case, since each case rewrites the same file.
    ScratchFolder scratch;
    for (const Case& c : cases) {
        // A fresh image for each case keeps each damage on its own.
        Image image;
        c.damage(image);
        EXPECT_EQ(reasonFor(scratch, image.bytes()), c.reason) << c.name;
    }
}

namespace {

using Dynamic = ElfW(Dyn);

// 600 lies inside segment 0 (bytes 0 to 767), whose p_vaddr is 0, so DT_STRTAB's address 600 is
// also the file offset.
constexpr std::uint64_t kStrings = 600;  // in the first segment, whose addresses are its offsets
// The length 52 is given explicitly because the literal holds NUL bytes, where construction from a
// plain pointer would stop. The leading NUL makes offset 0 the empty string.
const std::string kStringBytes = std::string("\0libself.so\0libpart.so\0libc.so.6\0$ORIGIN:/opt/x\0/rp\0", 52);
// Each offset counts the bytes before that name: libpart.so starts at 1 + 11 = 12, after the
// leading NUL and "libself.so" with its NUL.
constexpr std::uint64_t kSoname = 1, kPart = 12, kLibc = 23, kRunPath = 33, kRPath = 48;

// The image with a dynamic section of entries (a DT_NULL after them) at byte 768, and the strings
// they name at byte 600.
Image linkedImage(std::vector<Dynamic> entries) {
    // The dynamic section starts at byte 768, inside segment 1, which ends at 1024. The entries,
    // with their DT_NULL, must fit those 256 bytes.
    Image image;
    // The fourth header lies at bytes 232 to 288 on a 64-bit host, still before the strings at
    // 600.
    image.header().e_phnum = 4;
    // The terminating entry is added here, so callers list only the meaningful ones.
    entries.push_back({DT_NULL, {0}});
    image.segment(3).p_type = PT_DYNAMIC;
    image.segment(3).p_offset = 768;
    // The size counts the DT_NULL too: six naming entries plus one make 7 * 16 = 112 bytes on a
    // 64-bit host.
    image.segment(3).p_filesz = entries.size() * sizeof(Dynamic);
    std::memcpy(image.bytes().data() + 768, entries.data(), entries.size() * sizeof(Dynamic));
    // Replacing with the same length overwrites bytes 600 to 651 in place and leaves the image's
    // size unchanged.
    image.bytes().replace(kStrings, kStringBytes.size(), kStringBytes);
    return image;
}

// pathTag selects DT_RUNPATH or DT_RPATH for the search path entry, which names "$ORIGIN:/opt/x".
std::vector<Dynamic> namingEntries(std::int64_t pathTag = DT_RUNPATH) {
    return {{DT_STRTAB, {kStrings}}, {DT_STRSZ, {kStringBytes.size()}},
            {DT_SONAME, {kSoname}},  {DT_NEEDED, {kPart}},
            {DT_NEEDED, {kLibc}},    {pathTag, {kRunPath}}};
}

// The links are read only when the damage check accepts the image. Otherwise `links` is left as
// the caller passed it.
std::string linksOf(const ScratchFolder& scratch, const std::string& bytes, platform::SharedObjectLinks& links) {
    const std::string path = scratch.write("image.so", bytes);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return "(cannot open the image)";
    std::string reason = platform::damagedSharedObjectReason(descriptor, std::int64_t(bytes.size()));
    if (reason.empty()) reason = platform::readSharedObjectLinks(descriptor, std::int64_t(bytes.size()), links);
    ::close(descriptor);
    return reason;
}

}  // namespace

TEST(SharedObjectLinks, ReadsWhatTheLoaderFollowsAndRefusesWhatItCannotBound) {
    using Entries = std::vector<Dynamic>;
    const std::vector<std::string> needed{"libpart.so", "libc.so.6"};
    const std::vector<std::string> runPath{"$ORIGIN", "/opt/x"};
    // Changes the value of every entry with that tag. For example, with(DT_STRSZ, 200) declares a
    // table from 600 to 800, past segment 0's end at 768.
    auto with = [](std::int64_t tag, std::uint64_t value) {
        Entries entries = namingEntries();
        for (Dynamic& entry : entries)
            if (entry.d_tag == tag) entry.d_un.d_val = value;
        return entries;
    };
    // The extra entry goes after the naming entries and before the DT_NULL that linkedImage
    // appends.
    auto plus = [](Dynamic extra) {
        Entries entries = namingEntries();
        entries.push_back(extra);
        return entries;
    };
    const std::string table = std::to_string(kStringBytes.size());
    struct Case {
        const char* name;
        Entries entries;
        std::function<void(Image&)> damage;
        std::string reason;
        platform::SharedObjectLinks links;
    };
    // The expected links show the search path split at its colon into two folders, and DT_RUNPATH
    // winning over DT_RPATH when both are present. "no dynamic section" resets the header count to
    // 3, so the fourth header is not seen. "a name without its end" uses a 47-byte table, which
    // stops just before the NUL that ends the run path at 33. "no last entry" leaves the six
    // entries without their DT_NULL.
    const Case cases[] = {
        {"run path", namingEntries(), {}, "", {"libself.so", needed, runPath}},
        {"old run path", namingEntries(DT_RPATH), {}, "", {"libself.so", needed, runPath}},
        {"both run paths: the newer counts", plus({DT_RPATH, {kRPath}}), {}, "", {"libself.so", needed, runPath}},
        {"no names", {{DT_FLAGS, {0}}}, {}, "", {}},
        {"no dynamic section", {}, [](Image& i) { i.header().e_phnum = 3; }, "", {}},
        {"strings outside every segment",
         with(DT_STRTAB, 5000),
         {},
         "damaged dynamic section: string table of " + table + " bytes at address 5000 outside the file's segments",
         {}},
        {"strings running past their segment",
         with(DT_STRSZ, 200),
         {},
         "damaged dynamic section: string table of 200 bytes at address 600 outside the file's segments",
         {}},
        {"no string table",
         {{DT_NEEDED, {kPart}}},
         {},
         "damaged dynamic section: string 12 past its table of 0 bytes",
         {}},
        {"a name past the strings",
         plus({DT_NEEDED, {4000}}),
         {},
         "damaged dynamic section: string 4000 past its table of " + table + " bytes",
         {}},
        {"a name without its end", with(DT_STRSZ, kRPath - 1), {}, "damaged dynamic section: string 33 has no end", {}},
        {"no last entry",
         namingEntries(),
         [](Image& i) { i.segment(3).p_filesz -= sizeof(Dynamic); },
         "damaged dynamic section: no end among its 6 entries",
         {}},
        {"too many entries",
         namingEntries(),
         [](Image& i) {
             i.segment(3).p_filesz = 70000 * sizeof(Dynamic);
             // The file grows to 768 + 70000 entries, so the section lies within the file and the
             // case fails on the entry count alone.
             i.bytes().resize(768 + 70000 * sizeof(Dynamic));
         },
         "damaged dynamic section: 70000 entries",
         {}},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        Image image = linkedImage(c.entries);
        // An empty std::function means no damage.
        if (c.damage) c.damage(image);
        platform::SharedObjectLinks links;
        EXPECT_EQ(linksOf(scratch, image.bytes(), links), c.reason) << c.name;
        // Links are compared only for images that are accepted.
        if (!c.reason.empty()) continue;
        EXPECT_EQ(links.soname, c.links.soname) << c.name;
        EXPECT_EQ(links.needed, c.links.needed) << c.name;
        EXPECT_EQ(links.searchPath, c.links.searchPath) << c.name;
    }
}
