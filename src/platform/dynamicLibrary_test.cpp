#include "platform/dynamicLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// Each library is loaded through the open descriptor of the file that was checked, and the loader
// keeps that descriptor's name among the library's names: a later load of the same file must give
// the same library, and a number that named one library must never give it for another file.
TEST(OpenLibrary, GivesOneCopyOfAFileAndNeverOneFileForAnother) {
    std::string error;
    const platform::LibraryHandle png = platform::openLibrary(WF_PNG_PATH, error);
    ASSERT_TRUE(png) << error;
    const platform::LibraryHandle again = platform::openLibrary(WF_PNG_PATH, error);
    EXPECT_EQ(again, png) << error;
    platform::closeLibrary(again);  // the first handle keeps it loaded
    const platform::LibraryHandle icu = platform::openLibrary(WF_ICU_UC_PATH, error);
    ASSERT_TRUE(icu) << error;
    EXPECT_NE(icu, png);
    void* pngFunction = platform::librarySymbol(png, "png_get_libpng_ver");
    ASSERT_TRUE(pngFunction);
    EXPECT_FALSE(platform::librarySymbol(icu, "png_get_libpng_ver"));

    // Named by its path, not by the descriptor it was loaded through.
    Dl_info info{};
    ASSERT_NE(::dladdr(pngFunction, &info), 0);
    EXPECT_STREQ(info.dli_fname, WF_PNG_PATH);
    EXPECT_TRUE(platform::isLibraryLoaded(fileName(WF_PNG_PATH)));
    platform::closeLibrary(icu);
    platform::closeLibrary(png);
}
