/*
 * Checks that two ScratchFolders with one prefix get distinct owner-only folders directly under
 * the temporary folder, that writes replace and missing files read empty, and that each folder is
 * removed, nested folders included, when it leaves scope.
 */
#include "platform/scratch_testkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// Two test programs (or two fixtures) never share a folder, and nothing is left behind.
TEST(ScratchFolder, EachIsNewAndGoesWithEverythingInIt) {
    std::string first, second;
    {
        const ScratchFolder a("wf_kit_");
        const ScratchFolder b("wf_kit_");
        first = a.root();
        second = b.root();
        EXPECT_NE(first, second);
        EXPECT_EQ(fs::path(first).parent_path(), fs::temp_directory_path());
        EXPECT_EQ(fs::path(first).filename().string().rfind("wf_kit_", 0), 0u) << first;
        // mkdtemp creates the folder with mode 0700, so only the owner's bits are set.
        EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);

        EXPECT_EQ(readWholeFile(a.write("one.txt", "first\nsecond\n")), "first\nsecond\n");
        EXPECT_EQ(readLines(a.path("one.txt")), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(readWholeFile(a.write("one.txt", "x")), "x");
        // A nested folder shows that removal at scope end is recursive.
        fs::create_directories(a.path("deep/er"));
        EXPECT_EQ(readWholeFile(a.path("missing")), "");
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}
