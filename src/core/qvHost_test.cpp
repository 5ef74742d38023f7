#include "core/qvHost.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(qvHost, ModuleParentFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tools/app/wrenfold", "/opt/tools/app/"},
        {"/wrenfold", "/"},
        {"/opt/dir with space/lib.so", "/opt/dir with space/"},
        {"wrenfold", ""},
        {"", ""},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(getModuleParentFolder(path), folder) << path;
}

TEST(qvHost, FolderOfThisProgram) {
    // This code is linked into the test program, so its folder is the test program's folder.
    const std::wstring folder = GetDylibParentFolderPath();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'/');
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::filesystem::path(folder), self.parent_path() / "");
}
