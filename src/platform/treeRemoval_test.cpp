#include "platform/treeRemoval_posix.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/scratch_testkit.h"
#include "platform/temporaryFiles.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

const std::string kWorking = ".wftmp-4194305-0000000000c1f-clip.R3D";

// Opens the folder `name` of parent, made first when `make` says so; -1 when it cannot be.
int openFolderAt(int parent, const std::string& name, bool make) {
    if (make && ::mkdirat(parent, name.c_str(), 0700) != 0) return -1;
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string readAt(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char text[64];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : "";
}

bool writeAt(int folder, const fs::path& name, const std::string& text) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

// The name of level `level` of a chain of folders (and of what lies beside it): `length` bytes.
std::string longName(char first, int level, size_t length) {
    const std::string tag = first + std::to_string(level) + "_";
    return tag + std::string(length - tag.size(), 'n');
}

// A chain of `depth` folders in folder, each of whose names is `length` bytes, as a job might
// leave: every level holds files of such names on either side of the next level and a folder
// beside it, the deepest a file "deepest". Made through descriptors, since the paths are longer
// than a path may be. False when it could not be made.
bool makeLongChain(const fs::path& folder, int depth, size_t length) {
    int fd = openFolderAt(AT_FDCWD, folder.string(), false);
    bool made = fd >= 0;
    for (int level = 1; made && level <= depth; ++level) {
        made = writeAt(fd, longName('a', level, length), "partial") &&
               writeAt(fd, longName('z', level, length), "partial") &&
               ::mkdirat(fd, longName('m', level, length).c_str(), 0700) == 0;
        const int next = made ? openFolderAt(fd, longName('d', level, length), true) : -1;
        ::close(fd);
        fd = next;
        made = made && fd >= 0;
    }
    made = made && writeAt(fd, "deepest", "partial");
    if (fd >= 0) ::close(fd);
    return made;
}

// How many entries each level of a chain in folder holds, from folder down to the deepest level
// there is, and the text of the file "deepest" in that level.
struct ChainLeft {
    std::vector<int> entries;
    std::string deepest;
};
ChainLeft chainLeft(const fs::path& folder, size_t length) {
    ChainLeft left;
    int fd = openFolderAt(AT_FDCWD, folder.string(), false);
    while (fd >= 0) {
        int count = 0;
        if (DIR* dir = ::fdopendir(::dup(fd))) {
            while (const dirent* entry = ::readdir(dir))
                count += std::string(".") != entry->d_name && std::string("..") != entry->d_name;
            ::closedir(dir);
        }
        left.entries.push_back(count);
        const int next = openFolderAt(fd, longName('d', static_cast<int>(left.entries.size()), length), false);
        if (next < 0) left.deepest = readAt(fd, "deepest");
        ::close(fd);
        fd = next;
    }
    return left;
}

// Removes a chain of long names too deep for one walk: its lower half is moved up beside the
// folder first.
void removeInTwo(const fs::path& folder, size_t length) {
    int fd = openFolderAt(AT_FDCWD, folder.string(), false);
    for (int level = 1; fd >= 0 && level <= kMaxTreeDepth / 2; ++level) {
        const int next = openFolderAt(fd, longName('d', level, length), false);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const fs::path lower = folder.parent_path() / "lower";
    EXPECT_EQ(::renameat(fd, longName('d', kMaxTreeDepth / 2 + 1, length).c_str(), AT_FDCWD, lower.c_str()), 0);
    ::close(fd);
    EXPECT_EQ(removeFolderTree(lower.string()), 0);
    EXPECT_EQ(removeFolderTree(folder.string()), 0);
}

// Every level of a working folder goes, however long the names of its levels and of what they
// hold (the walk once kept the names of its levels in 2 KB: twenty levels of 200 bytes never
// went). Below the depth bound, what lies deeper stays with the chain that leads to it and the
// mark, whatever the length of the names.
TEST(TreeRemoval, EveryLevelGoesWhateverTheLengthOfItsName) {
    const struct {
        const char* shape;
        int depth;
        size_t length;
        bool gone;
    } cases[] = {
        {"20 levels of 200-byte names", 20, 200, true},
        {"32 levels of 255-byte names", 32, 255, true},
        {"33 levels of 255-byte names", kMaxTreeDepth + 1, 255, false},
    };
    for (const auto& c : cases) {
        for (bool sweep : {true, false}) {
            SCOPED_TRACE(std::string(c.shape) + (sweep ? ", swept" : ", removed as the run's own"));
            ScratchFolder scratch("wftree_");
            const fs::path folder = fs::path(scratch.root()) / kWorking;
            fs::create_directory(folder);
            std::ofstream(folder / kWorkingFolderMark);
            ASSERT_TRUE(makeLongChain(folder, c.depth, c.length));
            resetStaleTemporaryFolders();
            if (sweep)
                removeStaleTemporaries(scratch.root());
            else
                EXPECT_EQ(removeFolderTree(folder.string()), c.gone ? 0 : ENOTEMPTY);
            EXPECT_EQ(fs::exists(folder), !c.gone);
            if (c.gone) continue;
            // The levels the walk entered hold only the chain (and the mark at the top); the deepest
            // it entered keeps its folders.
            std::vector<int> entries(c.depth + 1, 1);
            entries.front() = 2;
            entries[kMaxTreeDepth] = 2;
            const ChainLeft left = chainLeft(folder, c.length);
            EXPECT_EQ(left.entries, entries);
            EXPECT_EQ(left.deepest, "partial");
            EXPECT_TRUE(fs::exists(folder / kWorkingFolderMark));
            removeInTwo(folder, c.length);
        }
    }
}

}  // namespace
}  // namespace platform
