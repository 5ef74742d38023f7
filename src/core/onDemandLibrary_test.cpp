#include "core/onDemandLibrary.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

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
        {"not a library", notALibrary, "crc32", notALibrary + ": file too short"},
        {"missing function", WF_ZLIB_PATH, "wfNoSuchFunction", "no function wfNoSuchFunction"},
    };
    for (const Case& c : cases) {
        OnDemandLibrary library(c.path);
        EXPECT_EQ(failureOf(library, c.symbol), "Impossible to load " + c.path + " : " + c.reason) << c.name;
    }
}

}  // namespace
