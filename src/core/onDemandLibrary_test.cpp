#include "core/onDemandLibrary.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <zlib.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"

namespace {

std::string failureOf(OnDemandLibrary& library, const char* name) {
    try {
        library.symbol(name);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// The library the build found is opened by its absolute path on the first call, and its
// functions are those of the header.
TEST(OnDemandLibrary, OpensTheLibraryTheBuildFound) {
    OnDemandLibrary zlib(WF_ZLIB_PATH);
    ASSERT_EQ(zlib.path().front(), '/');
    const auto checksum = WF_LIBRARY_FUNCTION(zlib, crc32);
    EXPECT_EQ(checksum(0, reinterpret_cast<const Bytef*>("abc"), 3), 0x352441c2u);
}

TEST(OnDemandLibrary, RefusesWhatItMayNotOrCannotOpen) {
    ScratchFolder scratch;
    const std::string shared = scratch.path("libshared.so.1");
    std::filesystem::copy_file(WF_ZLIB_PATH, shared);
    std::filesystem::permissions(shared, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    const std::string notALibrary = scratch.write("libtext.so.1", "not a library");
    struct Case {
        const char* name;
        std::string path;
        const char* symbol;
        std::string reason;
    };
    const Case cases[] = {
        {"relative path", "libz.so.1", "crc32", "not an absolute path"},
        {"missing file", scratch.path("libmissing.so.1"), "crc32",
         "cannot examine " + scratch.path("libmissing.so.1") + ": No such file or directory"},
        {"writable by everyone", shared, "crc32", "writable by everyone: " + shared},
        {"not a library", notALibrary, "crc32", "incomplete file: 13 bytes, shorter than an ELF header"},
        {"missing function", WF_ZLIB_PATH, "wfNoSuchFunction", "no function wfNoSuchFunction"},
    };
    for (const Case& c : cases) {
        OnDemandLibrary library(c.path);
        EXPECT_EQ(failureOf(library, c.symbol), "Impossible to load " + c.path + " : " + c.reason) << c.name;
    }
}

}  // namespace

namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

// A copy of a library damaged as a half-finished copy or update, or a download for another
// machine, would be; and how the reason for refusing it begins.
struct DamagedCopy {
    std::string name;
    std::string bytes;
    std::string reasonStart;
};

std::vector<DamagedCopy> damagedCopiesOf(const std::string& library) {
    const std::string whole = readWholeFile(library);
    Header header;
    std::memcpy(&header, whole.data(), sizeof header);
    std::size_t lastLoadedEnd = 0;
    std::size_t lastLoaded = 0;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ProgramHeader segment;
        std::memcpy(&segment, whole.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_LOAD) continue;
        lastLoaded = header.e_phoff + i * sizeof segment;
        lastLoadedEnd = segment.p_offset + segment.p_filesz;
    }
    const auto cut = [&](std::size_t size) { return "incomplete file: " + std::to_string(size) + " bytes, "; };
    std::vector<DamagedCopy> copies = {
        {"the ELF header only", whole.substr(0, sizeof header), cut(sizeof header) + "program headers need "},
        {"cut at 4096 bytes", whole.substr(0, 4096), cut(4096) + "segment "},
        {"cut at half its size", whole.substr(0, whole.size() / 2), cut(whole.size() / 2) + "segment "},
        {"cut one byte before its last segment ends", whole.substr(0, lastLoadedEnd - 1),
         cut(lastLoadedEnd - 1) + "segment "},
    };
    if (whole.size() > 100000)
        copies.push_back({"cut at 100000 bytes", whole.substr(0, 100000), cut(100000) + "segment "});
    DamagedCopy longer{"its last segment past the end", whole, cut(whole.size()) + "segment "};
    ProgramHeader segment;
    std::memcpy(&segment, longer.bytes.data() + lastLoaded, sizeof segment);
    segment.p_filesz += 1 << 20;
    segment.p_memsz += 1 << 20;
    std::memcpy(longer.bytes.data() + lastLoaded, &segment, sizeof segment);
    copies.push_back(longer);
    DamagedCopy otherClass{"of the other ELF class", whole, "built for another machine: ELF class "};
    otherClass.bytes[EI_CLASS] = header.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
    copies.push_back(otherClass);
    DamagedCopy otherMachine{"for another machine", whole, "built for another machine: "};
    const decltype(header.e_machine) machine = header.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    std::memcpy(otherMachine.bytes.data() + offsetof(Header, e_machine), &machine, sizeof machine);
    copies.push_back(otherMachine);
    return copies;
}

}  // namespace

// Each library opened on first use, damaged: refused with the reason before the system loader
// maps it (which would die on a page past the end of the file), never loaded.
TEST(OnDemandLibrary, RefusesADamagedCopyBeforeLoadingIt) {
    ScratchFolder scratch;
    int index = 0;
    for (const char* library : {WF_ZLIB_PATH, WF_PNG_PATH, WF_ICU_UC_PATH}) {
        for (const DamagedCopy& copy : damagedCopiesOf(library)) {
            SCOPED_TRACE(std::string(library) + ", " + copy.name);
            // A name of its own per copy: the loader answers a path it has loaded before with
            // the library it already holds.
            const std::string path = scratch.write("libdamaged" + std::to_string(++index) + ".so.1", copy.bytes);
            OnDemandLibrary damaged(path);
            const std::string failure = failureOf(damaged, "crc32");
            const std::string start = "Impossible to load " + path + " : " + copy.reasonStart;
            EXPECT_EQ(failure.rfind(start, 0), 0u) << failure;
        }
    }
}
