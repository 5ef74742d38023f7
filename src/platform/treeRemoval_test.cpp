#include "platform/treeRemoval_posix.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/scratch_testkit.h"
#include "platform/temporaryFiles.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

const std::string kWorking = ".wftmp-4194305-0000000000c1f-clip.R3D";

// What a folder holds, every level of it, as paths relative to it (folders end in "/").
std::set<std::string> treeOf(const fs::path& folder) {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        paths.insert(fs::relative(it->path(), folder).string() + (it->is_directory() ? "/" : ""));
    return paths;
}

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

// This process in a mount namespace of its own, whose mounts are seen nowhere else and go with it.
bool inAMountNamespaceOfItsOwn() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs(const fs::path& at) { return ::mount("wftree", at.c_str(), "tmpfs", 0, "mode=0700") == 0; }

bool bind(const fs::path& from, const fs::path& at) {
    return ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Whether this process may mount a file system in a mount namespace of its own (root, or the
// right to administer the system).
bool mayMount(const fs::path& folder) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(inAMountNamespaceOfItsOwn() && mountTmpfs(folder) ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes openat2 fail with ENOSYS in this process, as on a system older than it, or under a filter
// of system calls that does not know it.
bool refuseOpenat2() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::string joined(const std::set<std::string>& paths) {
    std::string text;
    for (const auto& path : paths)
        text += " " + path;
    return text;
}

// A signal's clean-up lets go of the process's descriptors on the files it removes, which a thread
// of an SDK may still hold: each number stays valid and leads to /dev/null. Descriptors that only
// hold a file (O_PATH), on a file outside the folder, and all of them in a walk that keeps them,
// stay as they were.
TEST(TreeRemoval, ASignalsCleanUpPointsTheFilesDescriptorsAtNull) {
    struct stat null;
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    for (const OpenFiles openFiles : {OpenFiles::Released, OpenFiles::Kept}) {
        const bool released = openFiles == OpenFiles::Released;
        SCOPED_TRACE(released ? "released" : "kept");
        ScratchFolder scratch("wftree_");
        const fs::path folder = fs::path(scratch.root()) / kWorking;
        ASSERT_TRUE(fs::create_directories(folder / "deeper"));
        const fs::path clip = folder / "clip_001.R3D", deeper = folder / "deeper" / "part",
                       outside = scratch.root() + "/kept";
        for (const fs::path& path : {clip, deeper, outside})
            std::ofstream(path) << "frames";
        const int writing = ::open(clip.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const int reading = ::open(deeper.c_str(), O_RDONLY | O_CLOEXEC);
        const int held = ::open(clip.c_str(), O_PATH | O_CLOEXEC);
        const int other = ::open(outside.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(writing >= 0 && reading >= 0 && held >= 0 && other >= 0);
        struct stat clipBefore;
        ASSERT_EQ(::fstat(writing, &clipBefore), 0);

        removeTree(AT_FDCWD, folder.c_str(), openFiles);

        EXPECT_FALSE(fs::exists(folder));
        for (const int fd : {writing, reading}) {
            struct stat now;
            ASSERT_EQ(::fstat(fd, &now), 0) << "the number stays valid";
            EXPECT_EQ(S_ISCHR(now.st_mode) && now.st_rdev == null.st_rdev, released);
        }
        EXPECT_EQ(::write(writing, "more", 4), 4) << "a thread still writing fails nowhere";
        struct stat heldNow, otherNow;
        ASSERT_EQ(::fstat(held, &heldNow), 0);
        EXPECT_TRUE(S_ISREG(heldNow.st_mode) && heldNow.st_ino == clipBefore.st_ino);
        ASSERT_EQ(::fstat(other, &otherNow), 0);
        EXPECT_TRUE(S_ISREG(otherNow.st_mode));
        for (const int fd : {writing, reading, held, other})
            ::close(fd);
    }
}

// The walk stays on the working folder's own mount, whether what is mounted is another file system
// or a bind mount of the same one: a folder mounted inside it is left with the folders that lead
// to it and the mark, as what the system refuses to remove is, and a working folder that is a mount
// point itself is left whole. The user's folder bound inside a killed run's working folder, or the
// swept folder itself bound there, once lost all it held. A working folder in a folder that is a
// mount point goes as any other. So it is where the system cannot refuse to cross a mount point in
// the open itself.
TEST(TreeRemoval, TheWalkStaysOnTheWorkingFoldersOwnMount) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string w = kWorking + "/";
    const std::string m = w + kWorkingFolderMark;
    // Each case mounts in the swept folder (dir) before the working folder (W) is filled with the
    // mark, "part" and "nested/part"; `left` is what dir holds then.
    const struct {
        const char* name;
        bool (*mount)(const fs::path& dir, const fs::path& working);
        std::set<std::string> left;
    } cases[] = {
        {"a tmpfs inside",
         [](const fs::path&, const fs::path& working) {
             fs::create_directories(working / "keep" / "data");
             return mountTmpfs(working / "keep" / "data") && writeAt(AT_FDCWD, working / "keep/data/photo", "photo");
         },
         {w, m, w + "keep/", w + "keep/data/", w + "keep/data/photo"}},
        {"a user's folder bound inside",
         [](const fs::path& dir, const fs::path& working) {
             fs::create_directories(working / "keep" / "data");
             fs::create_directory(dir / "users");
             return writeAt(AT_FDCWD, dir / "users" / "photo", "photo") &&
                    bind(dir / "users", working / "keep" / "data");
         },
         {"users/", "users/photo", w, m, w + "keep/", w + "keep/data/", w + "keep/data/photo"}},
        {"the swept folder bound inside",
         [](const fs::path& dir, const fs::path& working) {
             fs::create_directories(working / "data");
             return writeAt(AT_FDCWD, dir / "keep.txt", "keep") && bind(dir, working / "data");
         },
         {"keep.txt", w, m, w + "data/", w + "data/keep.txt", w + "data/" + w, w + "data/" + m,
          w + "data/" + w + "data/"}},
        {"a user's file bound inside",
         [](const fs::path& dir, const fs::path& working) {
             fs::create_directories(working);
             fs::create_directory(dir / "users");
             return writeAt(AT_FDCWD, dir / "users" / "photo", "photo") && writeAt(AT_FDCWD, working / "clip", "") &&
                    bind(dir / "users" / "photo", working / "clip");
         },
         {"users/", "users/photo", w, m, w + "clip"}},
        {"a tmpfs over the working folder",
         [](const fs::path&, const fs::path& working) { return fs::create_directory(working) && mountTmpfs(working); },
         {w, m, w + "part", w + "nested/", w + "nested/part"}},
        {"a user's folder bound over the working folder",
         [](const fs::path& dir, const fs::path& working) {
             fs::create_directory(dir / "users");
             return fs::create_directory(working) && bind(dir / "users", working);
         },
         {"users/", "users/" + std::string(kWorkingFolderMark), "users/part", "users/nested/", "users/nested/part", w,
          m, w + "part", w + "nested/", w + "nested/part"}},
        {"in a folder that is a mount point", [](const fs::path& dir, const fs::path&) { return mountTmpfs(dir); }, {}},
    };
    {
        ScratchFolder probe("wftree_");
        if (!mayMount(probe.root())) GTEST_SKIP() << "mounting in a mount namespace of its own is refused here";
    }
    for (const auto& c : cases) {
        for (int way = 0; way < 4; ++way) {
            const bool sweep = way % 2 == 0;
            const bool plainOpen = way >= 2;
            SCOPED_TRACE(std::string(c.name) + (sweep ? ", swept" : ", removed as the run's own") +
                         (plainOpen ? ", without openat2" : ""));
            ScratchFolder scratch("wftree_");
            const fs::path dir = scratch.root();
            auto mountAndRemove = [&] {
                const fs::path working = dir / kWorking;
                if (!inAMountNamespaceOfItsOwn() || !c.mount(dir, working)) ::_exit(2);
                if (plainOpen && !refuseOpenat2()) ::_exit(4);
                fs::create_directories(working / "nested");
                std::ofstream(working / kWorkingFolderMark);
                std::ofstream(working / "part") << "partial";
                std::ofstream(working / "nested" / "part") << "partial";
                resetStaleTemporaryFolders();
                const bool gone = c.left.count(w) == 0;
                if (sweep)
                    removeStaleTemporaries(dir.string());
                else if (removeFolderTree(working.string()) != (gone ? 0 : ENOTEMPTY))
                    ::_exit(3);
                const std::set<std::string> left = treeOf(dir);
                if (left != c.left) std::cerr << "left:" << joined(left) << "\n";
                ::_exit(left == c.left ? 0 : 1);
            };
            EXPECT_EXIT(mountAndRemove(), testing::ExitedWithCode(0), "");
        }
    }
}

}  // namespace
}  // namespace platform
