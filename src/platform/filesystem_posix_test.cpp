#include "platform/filesystem.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// A fresh folder per test with a source file "src" of known bytes.
class FileCopy : public testing::Test {
protected:
    void SetUp() override {
        source = dir / "src";
        writeFile(source, "source bytes");
    }

    int copy(const fs::path& from, const fs::path& to) {
        reports.clear();
        return realFileSystem().copyFileWithProgress(from.string(), to.string(), [this](std::uint64_t n) {
            reports.push_back(n);
            return true;
        });
    }

    ScratchFolder scratch{"wf-copy-"};
    fs::path dir = scratch.root();
    fs::path source;
    std::vector<std::uint64_t> reports;
};

TEST_F(FileCopy, ReplacesTheTargetAndKeepsModeAndModificationTime) {
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto mtime = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(source, mtime);
    writeFile(dir / "dst", "an older and longer content");

    ASSERT_EQ(copy(source, dir / "dst"), 0);
    EXPECT_EQ(readFile(dir / "dst"), "source bytes");
    EXPECT_EQ(fs::status(dir / "dst").permissions(), fs::status(source).permissions());
    EXPECT_EQ(fs::last_write_time(dir / "dst"), mtime);
    EXPECT_EQ(reports, std::vector<std::uint64_t>{12});
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"src", "dst"}));
}

// The permission bits come out exact whether creating the file gave them (nothing in the umask,
// no default ACL) or not, and whether or not the caller had seen the target missing.
TEST_F(FileCopy, PermissionBitsComeOutExact) {
    // A default ACL giving new files rw- r-- ---, in the kernel's extended-attribute form.
    const std::uint32_t kAny = 0xFFFFFFFF;
    const struct {
        std::uint16_t tag, perm;
        std::uint32_t id;
    } acl[] = {{0x01, 6, kAny}, {0x04, 4, kAny}, {0x20, 0, kAny}};
    std::string aclBytes(4, '\0');
    aclBytes[0] = 2;  // version
    for (const auto& entry : acl)
        aclBytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    fs::create_directory(dir / "acl");
    const bool aclFolder =
        ::setxattr((dir / "acl").c_str(), "system.posix_acl_default", aclBytes.data(), aclBytes.size(), 0) == 0;

    const fs::perms modes[] = {fs::perms(0644), fs::perms(0600), fs::perms(0666), fs::perms(0755), fs::perms(0444)};
    int count = 0;
    for (const fs::path& folder : {dir, dir / "acl"}) {
        if (folder != dir && !aclFolder) continue;  // no ACLs on this file system
        for (const fs::perms mode : modes) {
            for (const CopyTarget known : {CopyTarget::Unknown, CopyTarget::SeenMissing}) {
                const fs::path target = folder / ("dst" + std::to_string(++count));
                SCOPED_TRACE(target.string() + " mode " + std::to_string(static_cast<int>(mode)));
                fs::permissions(source, mode);
                EXPECT_EQ(realFileSystem().copyFileWithProgress(
                              source.string(), target.string(), [](std::uint64_t) { return true; }, known),
                          0);
                EXPECT_EQ(fs::status(target).permissions(), mode);
            }
        }
    }
}

TEST_F(FileCopy, ReportsEveryChunkOfALargeFile) {
    std::string big(9 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < big.size(); i += 4093)
        big[i] = static_cast<char>(i);
    writeFile(source, big);
    ASSERT_EQ(copy(source, dir / "dst"), 0);
    EXPECT_TRUE(readFile(dir / "dst") == big);
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_LT(reports[i - 1], reports[i]);
    EXPECT_EQ(reports.back(), big.size());
}

TEST_F(FileCopy, EmptyFileIsCopiedWithoutReport) {
    writeFile(source, "");
    ASSERT_EQ(copy(source, dir / "dst"), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "dst"));
    EXPECT_EQ(fs::file_size(dir / "dst"), 0u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(FileCopy, CancelLeavesTheTargetAsItWasAndNoTemporary) {
    writeFile(dir / "dst", "old");
    const int rc = realFileSystem().copyFileWithProgress(source.string(), (dir / "dst").string(),
                                                         [](std::uint64_t) { return false; });
    EXPECT_EQ(rc, ECANCELED);
    EXPECT_EQ(readFile(dir / "dst"), "old");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"src", "dst"}));
}

TEST_F(FileCopy, LinkAtTheTargetIsReplacedNotWrittenThrough) {
    writeFile(dir / "other", "other file");
    fs::create_symlink(dir / "other", dir / "dst");
    ASSERT_EQ(copy(source, dir / "dst"), 0);
    EXPECT_EQ(readFile(dir / "other"), "other file");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "dst")));
    EXPECT_EQ(readFile(dir / "dst"), "source bytes");
}

TEST_F(FileCopy, RefusedCopiesFailAtOnceAndTouchNothing) {
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_hard_link(source, dir / "hardlink");
    fs::create_symlink(source, dir / "symlink");
    struct Case {
        const char* name;
        fs::path from, to;
        int error;
    };
    const Case cases[] = {
        {"missing source", dir / "missing", dir / "dst", ENOENT},
        {"folder source", dir / "folder", dir / "dst", EISDIR},
        {"FIFO source", dir / "fifo", dir / "dst", EINVAL},
        {"device source", "/dev/zero", dir / "dst", EINVAL},
        {"same path", source, source, EINVAL},
        {"hard link to the source", source, dir / "hardlink", EINVAL},
        {"symbolic link to the source", source, dir / "symlink", EINVAL},
        {"folder target", source, dir / "folder", EISDIR},
        {"FIFO target", source, dir / "fifo", EINVAL},
        {"missing target folder", source, dir / "none" / "dst", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copy(c.from, c.to), c.error);
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(readFile(source), "source bytes");
        EXPECT_EQ(namesIn(dir), (std::set<std::string>{"src", "folder", "fifo", "hardlink", "symlink"}));
    }
}

// Copies to missing targets, with the tests' hooks on the unnamed file and no temporary namer
// left behind.
class NewFileCopy : public FileCopy {
protected:
    void SetUp() override {
        FileCopy::SetUp();
        fs::permissions(source, fs::perms(0640));
        fs::last_write_time(source, mtime);
        writeFile(dir / "other", "other file");
    }
    void TearDown() override {
        setUnnamedCopyHooks({});
        setTemporaryNamer(nullptr);
    }

    // The target holds the source's bytes, permission bits and modification time.
    void expectCopied(const fs::path& target) {
        EXPECT_EQ(readFile(target), "source bytes");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
        EXPECT_EQ(fs::last_write_time(target), mtime);
    }

    const fs::file_time_type mtime = fs::file_time_type::clock::now() - std::chrono::hours(30);
    static inline int namedTemporaries = 0;
    static std::string countingNamer(const std::string& target, int attempt) {
        ++namedTemporaries;
        return target + ".tmp" + std::to_string(attempt);
    }
};

// Until it is complete the new file has no name at all, and it gets the target's only then,
// linked by its descriptor or by its name under /proc.
TEST_F(NewFileCopy, HasNoNameUntilItIsCompleteWhetherOrNotTheCallerLooked) {
    int count = 0;
    for (const bool linkByDescriptor : {true, false}) {
        for (const CopyTarget known : {CopyTarget::Unknown, CopyTarget::SeenMissing}) {
            const fs::path target =
                dir / ((known == CopyTarget::Unknown ? "looked" : "seen") + std::to_string(++count));
            SCOPED_TRACE(target.string() + (linkByDescriptor ? " by descriptor" : " by /proc name"));
            std::set<std::string> namesBeforeNaming;
            const std::set<std::string> namesBefore = namesIn(dir);
            UnnamedCopyHooks hooks;
            hooks.linkByDescriptor = linkByDescriptor;
            hooks.beforeNaming = [&](const std::string& to) {
                EXPECT_EQ(to, target.string());
                namesBeforeNaming = namesIn(dir);
            };
            setUnnamedCopyHooks(std::move(hooks));
            ASSERT_EQ(realFileSystem().copyFileWithProgress(
                          source.string(), target.string(), [](std::uint64_t) { return true; }, known),
                      0);
            EXPECT_EQ(namesBeforeNaming, namesBefore);
            expectCopied(target);
            std::set<std::string> namesAfter = namesBefore;
            namesAfter.insert(target.filename().string());
            EXPECT_EQ(namesIn(dir), namesAfter);
        }
    }
}

// Where the file system makes no unnamed files, or /proc is not mounted, the copy goes through
// a named temporary as before; a refusing file system is not asked again for that folder, other
// errors are met again by the named file.
TEST_F(NewFileCopy, FallsBackToANamedTemporaryAndRemembersARefusingFolder) {
    struct Case {
        const char* name;
        int openError;
        const char* descriptorFolder;
        int opensAskedInOneFolder;  // for three copies
        int result;
    };
    const Case cases[] = {
        {"no unnamed files on this file system", EOPNOTSUPP, nullptr, 1, 0},
        {"a kernel that takes the flag for a folder", EISDIR, nullptr, 1, 0},
        {"a kernel that refuses the flag", EINVAL, nullptr, 1, 0},
        {"no room for another file", ENOSPC, nullptr, 3, 0},
        {"/proc not mounted", 0, "/nonexistent-wf-proc/self/fd", 0, 0},
    };
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnnamedCopyHooks hooks;
        int opensAsked = 0;
        bool named = false;
        hooks.refuseOpen = [&](const std::string& folder) {
            EXPECT_EQ(folder, dir.string());
            ++opensAsked;
            return c.openError;
        };
        if (c.descriptorFolder) hooks.descriptorFolder = c.descriptorFolder;
        hooks.beforeNaming = [&](const std::string&) { named = true; };
        setUnnamedCopyHooks(std::move(hooks));
        namedTemporaries = 0;
        setTemporaryNamer(countingNamer);
        for (int copy = 0; copy < 3; ++copy) {
            const fs::path target = dir / ("dst" + std::to_string(++count));
            EXPECT_EQ(
                realFileSystem().copyFileWithProgress(
                    source.string(), target.string(), [](std::uint64_t) { return true; }, CopyTarget::SeenMissing),
                c.result);
            expectCopied(target);
        }
        EXPECT_EQ(opensAsked, c.opensAskedInOneFolder);
        EXPECT_EQ(namedTemporaries, 3);
        EXPECT_FALSE(named);
        EXPECT_TRUE(temporariesIn(dir.string()).empty());
    }
}

// An entry made at the target after the caller saw it missing is never replaced unseen: it gets
// the checks of an existing target, and a good one is replaced by the finished file.
TEST_F(NewFileCopy, AnEntryMadeMeanwhileIsCheckedThenReplaced) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& target, const fs::path& source, const fs::path& other);
        int result;
        bool needsUser;  // root may write any file
    };
    const Case cases[] = {
        {"a file", [](const fs::path& t, const fs::path&, const fs::path&) { writeFile(t, "someone's file"); }, 0,
         false},
        {"a link to another file",
         [](const fs::path& t, const fs::path&, const fs::path& o) { fs::create_symlink(o, t); }, 0, false},
        {"a dangling link",
         [](const fs::path& t, const fs::path&, const fs::path& o) { fs::create_symlink(o.string() + "-none", t); }, 0,
         false},
        {"a folder", [](const fs::path& t, const fs::path&, const fs::path&) { fs::create_directory(t); }, EISDIR,
         false},
        {"a FIFO", [](const fs::path& t, const fs::path&, const fs::path&) { ::mkfifo(t.c_str(), 0600); }, EINVAL,
         false},
        {"a hard link to the source",
         [](const fs::path& t, const fs::path& s, const fs::path&) { fs::create_hard_link(s, t); }, EINVAL, false},
        {"a link to the source",
         [](const fs::path& t, const fs::path& s, const fs::path&) { fs::create_symlink(s, t); }, EINVAL, false},
        {"a file the user may not write",
         [](const fs::path& t, const fs::path&, const fs::path&) {
             writeFile(t, "someone's file");
             fs::permissions(t, fs::perms(0444));
         },
         EACCES, true},
    };
    int count = 0;
    for (const Case& c : cases) {
        if (c.needsUser && ::geteuid() == 0) continue;
        for (const CopyTarget known : {CopyTarget::Unknown, CopyTarget::SeenMissing}) {
            const fs::path target = dir / ("dst" + std::to_string(++count));
            // Both ways of linking the finished file, in turn.
            const bool linkByDescriptor = count % 2 == 0;
            SCOPED_TRACE(std::string(c.name) + " at " + target.string());
            UnnamedCopyHooks hooks;
            hooks.linkByDescriptor = linkByDescriptor;
            hooks.beforeNaming = [&](const std::string&) { c.make(target, source, dir / "other"); };
            setUnnamedCopyHooks(std::move(hooks));
            ASSERT_EQ(realFileSystem().copyFileWithProgress(
                          source.string(), target.string(), [](std::uint64_t) { return true; }, known),
                      c.result);
            if (c.result == 0) {
                expectCopied(target);
            } else {
                EXPECT_NE(fs::symlink_status(target).type(), fs::file_type::not_found);
                if (fs::is_regular_file(fs::symlink_status(target)) && fs::hard_link_count(target) == 1) {
                    EXPECT_EQ(readFile(target), "someone's file");
                }
            }
            EXPECT_EQ(readFile(source), "source bytes");
            EXPECT_EQ(readFile(dir / "other"), "other file");
            EXPECT_TRUE(temporariesIn(dir.string()).empty());
        }
    }
}

// Every missing level is made with the access asked for; what stands in the way is reported
// and nothing is made past it.
TEST(MakeFolders, MakesEveryMissingLevelOrSaysWhatStandsInTheWay) {
    ScratchFolder scratch{"wf-folders-"};
    const fs::path dir = scratch.root();
    writeFile(dir / "file", "in the way");
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    fs::create_symlink(dir / "none", dir / "dangling");
    struct Case {
        const char* name;
        std::string path;
        int error;
        std::vector<std::string> made;  // relative to dir
    };
    const Case cases[] = {
        {"existing folder", (dir / "folder").string(), 0, {}},
        {"three levels", (dir / "a" / "b" / "c").string(), 0, {"a", "a/b", "a/b/c"}},
        {"separators doubled and at the end", dir.string() + "/d//e/", 0, {"d", "d/e"}},
        {"dot and dot-dot parts", (dir / "x" / "." / ".." / "y").string(), 0, {"x", "y"}},
        {"through a link to a folder", (dir / "link" / "sub").string(), 0, {"folder/sub"}},
        {"the path is a file", (dir / "file").string(), ENOTDIR, {}},
        {"a file on the way", (dir / "file" / "sub" / "deeper").string(), ENOTDIR, {}},
        {"a dangling link at the path", (dir / "dangling").string(), EEXIST, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> before = namesIn(dir);
        EXPECT_EQ(realFileSystem().makeFolders(c.path, true), c.error);
        for (const std::string& made : c.made) {
            EXPECT_TRUE(fs::is_directory(dir / made)) << made;
            EXPECT_EQ(fs::status(dir / made).permissions(), fs::perms::owner_all) << made;
        }
        if (c.made.empty()) {
            EXPECT_EQ(namesIn(dir), before);
        }
    }
}

// A media muxer's pattern: megabytes of appends with write-out started on the way, a seek back
// to fix a size at the front, more appends at the end. Every byte must land where it was put.
// A leftover names its owner (a later run removes it when that process is gone) and its target;
// two temporaries for one target never share a name.
TEST(TemporaryName, CarriesTheProcessAUniquePartAndTheTargetsName) {
    ScratchFolder scratch("wf-names-");
    const std::string longName(200, 'n');
    for (const std::string& name : {std::string("out.json"), longName}) {
        SCOPED_TRACE(name.size());
        const std::string target = scratch.path(name);
        TemporaryFile first, second;
        ASSERT_EQ(realFileSystem().createTemporary(target, first), 0);
        ASSERT_EQ(realFileSystem().createTemporary(target, second), 0);
        const std::regex shape(scratch.root() + "/" + kTemporaryPrefix + std::to_string(::getpid()) +
                               "-[0-9a-f]{11,13}-" + name.substr(0, 160));
        EXPECT_TRUE(std::regex_match(first.path, shape)) << first.path;
        EXPECT_TRUE(std::regex_match(second.path, shape)) << second.path;
        EXPECT_NE(first.path, second.path);
        realFileSystem().abandonTemporary(first);
        realFileSystem().abandonTemporary(second);
    }
}

TEST(WriteBehindTemporary, SeeksAndAppendsAcrossWriteOutStartsCommitEveryByte) {
    ScratchFolder scratch{"wf-writebehind-"};
    const fs::path target = fs::path(scratch.root()) / "out.mov";
    writeFile(target, "old");
    TemporaryFile file;
    ASSERT_EQ(realFileSystem().createTemporary(target.string(), file), 0);
    file.writeBehind = true;

    std::string expected;
    std::string block(1024 * 1024, '\0');
    for (int i = 0; i < 20; ++i) {  // past two write-out starts
        block.assign(block.size(), static_cast<char>('a' + i));
        ASSERT_EQ(realFileSystem().appendTemporary(file, block.data(), block.size()), 0);
        expected += block;
    }
    std::int64_t position = 0;
    ASSERT_EQ(realFileSystem().seekTemporary(file, 4, SEEK_SET, position), 0);
    ASSERT_EQ(realFileSystem().appendTemporary(file, "SIZE", 4), 0);
    expected.replace(4, 4, "SIZE");
    ASSERT_EQ(realFileSystem().seekTemporary(file, 0, SEEK_END, position), 0);
    ASSERT_EQ(realFileSystem().appendTemporary(file, "tail", 4), 0);
    expected += "tail";
    ASSERT_EQ(realFileSystem().commitTemporary(file), 0);

    EXPECT_TRUE(readFile(target) == expected);
    EXPECT_EQ(namesIn(scratch.root()), std::set<std::string>{"out.mov"});
}

// The flushes made while the file grows: a failure there fails the commit and leaves the old
// file (the kernel reports a write error once, so the commit's own flush would not see it);
// a file system that cannot flush this file is left to the commit as before.
TEST(WriteBehindTemporary, FailedFlushOnTheWayFailsTheCommit) {
    struct Case {
        const char* name;
        int flushError;
        int commitError;
    };
    static std::atomic<int> flushes{0};
    static std::atomic<int> error{0};
    const WriteOutSync previous = setWriteOutSync([](int) {
        ++flushes;
        return error.load();
    });
    for (const Case& c : {Case{"flushed", 0, 0}, Case{"disk error", EIO, EIO}, Case{"disk full", ENOSPC, ENOSPC},
                          Case{"no flush here", EINVAL, 0}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch{"wf-writeout-"};
        const fs::path target = fs::path(scratch.root()) / "out.mp4";
        writeFile(target, "old");
        flushes = 0;
        error = c.flushError;
        TemporaryFile file;
        ASSERT_EQ(realFileSystem().createTemporary(target.string(), file), 0);
        file.writeBehind = true;
        const std::string block(9 * 1024 * 1024, 'm');  // one chunk and more
        ASSERT_EQ(realFileSystem().appendTemporary(file, block.data(), block.size()), 0);
        EXPECT_EQ(realFileSystem().commitTemporary(file), c.commitError);
        EXPECT_EQ(flushes.load(), 1);
        EXPECT_TRUE(readFile(target) == (c.commitError == 0 ? block : "old"));
        EXPECT_EQ(namesIn(scratch.root()), std::set<std::string>{"out.mp4"});
    }
    setWriteOutSync(previous);
}

// An abandoned file waits for its flush and is removed; small files never start a thread.
TEST(WriteBehindTemporary, AbandonedAndSmallFiles) {
    static std::atomic<int> flushes{0};
    const WriteOutSync previous = setWriteOutSync([](int) {
        ++flushes;
        return 0;
    });
    ScratchFolder scratch{"wf-writeout-"};
    const fs::path target = fs::path(scratch.root()) / "out.mp4";
    writeFile(target, "old");
    for (size_t size : {size_t{1000}, size_t{9} * 1024 * 1024}) {
        SCOPED_TRACE(size);
        flushes = 0;
        TemporaryFile file;
        ASSERT_EQ(realFileSystem().createTemporary(target.string(), file), 0);
        file.writeBehind = true;
        const std::string block(size, 'm');
        ASSERT_EQ(realFileSystem().appendTemporary(file, block.data(), block.size()), 0);
        EXPECT_EQ(file.writeOut != nullptr, size > 1000);
        realFileSystem().abandonTemporary(file);
        EXPECT_EQ(flushes.load(), size > 1000 ? 1 : 0);
        EXPECT_EQ(readFile(target), "old");
        EXPECT_EQ(namesIn(scratch.root()), std::set<std::string>{"out.mp4"});
    }
    setWriteOutSync(previous);
}

// Descriptors of this process open on the file with the identity of `st`.
int descriptorsOpenOn(const struct stat& st) {
    int open = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        struct stat fdStat;
        if (::stat(e.path().c_str(), &fdStat) == 0 && fdStat.st_dev == st.st_dev && fdStat.st_ino == st.st_ino) ++open;
    }
    return open;
}

// The file an output replaces is held open across the rename (by the write-out thread of a
// large output, by the commit for a small one) and closed on another thread, so that freeing it
// does not hold up the commit: whatever the outcome, the process keeps no descriptor of it once
// those closes are done, and it is replaced only by a commit.
TEST(WriteBehindTemporary, ReplacedFileIsLeftOpenByNoOutcome) {
    struct Case {
        const char* name;
        size_t size;
        int flushError;
        bool commit;
        const char* left;
    };
    static std::atomic<int> error{0};
    const WriteOutSync previous = setWriteOutSync([](int) { return error.load(); });
    const size_t large = 9 * 1024 * 1024;
    for (const Case& c : {Case{"replaced", large, 0, true, nullptr}, Case{"failed flush", large, EIO, true, "old"},
                          Case{"abandoned", large, 0, false, "old"}, Case{"small replaced", 1000, 0, true, nullptr},
                          Case{"small abandoned", 1000, 0, false, "old"}}) {
        SCOPED_TRACE(c.name);
        const std::string block(c.size, 'm');
        ScratchFolder scratch{"wf-replaced-"};
        const fs::path target = fs::path(scratch.root()) / "out.mov";
        writeFile(target, "old");
        struct stat old;
        ASSERT_EQ(::stat(target.c_str(), &old), 0);
        error = c.flushError;
        TemporaryFile file;
        ASSERT_EQ(realFileSystem().createTemporary(target.string(), file), 0);
        file.writeBehind = true;
        ASSERT_EQ(realFileSystem().appendTemporary(file, block.data(), block.size()), 0);
        if (c.commit)
            EXPECT_EQ(realFileSystem().commitTemporary(file), c.flushError);
        else
            realFileSystem().abandonTemporary(file);
        waitForReplacedFiles();
        EXPECT_EQ(descriptorsOpenOn(old), 0);
        EXPECT_TRUE(readFile(target) == (c.left ? std::string(c.left) : block));
        EXPECT_EQ(namesIn(scratch.root()), std::set<std::string>{"out.mov"});
    }
    setWriteOutSync(previous);
}

// Files replaced one right after the other (the results of a command) are closed side by side:
// once those closes are done, none of them is left open, and every target holds its new bytes.
TEST(WriteBehindTemporary, FilesReplacedInARowAreAllClosed) {
    ScratchFolder scratch{"wf-replaced-row-"};
    std::vector<fs::path> targets;
    std::vector<struct stat> olds;
    for (int i = 0; i < 12; ++i) {
        targets.push_back(fs::path(scratch.root()) / ("result" + std::to_string(i) + ".json"));
        writeFile(targets.back(), "old");
        struct stat old;
        ASSERT_EQ(::stat(targets.back().c_str(), &old), 0);
        olds.push_back(old);
    }
    for (const fs::path& target : targets) {
        TemporaryFile file;
        ASSERT_EQ(realFileSystem().createTemporary(target.string(), file), 0);
        file.writeBehind = true;
        ASSERT_EQ(realFileSystem().appendTemporary(file, "new", 3), 0);
        ASSERT_EQ(realFileSystem().commitTemporary(file), 0);
    }
    waitForReplacedFiles();
    for (size_t i = 0; i < targets.size(); ++i) {
        EXPECT_EQ(descriptorsOpenOn(olds[i]), 0) << targets[i];
        EXPECT_EQ(readFile(targets[i]), "new") << targets[i];
    }
}

// A removed file's name goes at once; a large one is freed by its last close on another thread,
// and none is left open once those closes are done. What is not a regular file at the name is
// removed as before: a link goes, not what it leads to.
TEST(RemovedFiles, NameGoesAtOnceAndNothingStaysOpen) {
    ScratchFolder scratch{"wf-removed-"};
    const fs::path root = scratch.root();
    writeFile(root / "kept.xml", "kept");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_symlink(root / "kept.xml", root / "link");
    const struct {
        const char* name;
        size_t size;  // a regular file of that size, or none when 0
    } cases[] = {{"large.xml", 3 * 1024 * 1024}, {"small.xml", 1000}, {"fifo", 0}, {"link", 0}};
    std::vector<struct stat> removed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = root / c.name;
        if (c.size != 0) writeFile(path, std::string(c.size, 'x'));
        struct stat before;
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        removed.push_back(before);
        EXPECT_EQ(realFileSystem().removeFile(path.string()), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
    waitForReplacedFiles();
    for (const struct stat& file : removed)
        EXPECT_EQ(descriptorsOpenOn(file), 0);
    EXPECT_EQ(namesIn(scratch.root()), std::set<std::string>{"kept.xml"});
    EXPECT_EQ(realFileSystem().removeFile((root / "none").string()), ENOENT);
}

// Runs work on a thread of its own on which the system calls `calls` fail with error; the process's
// other threads are left as they are. holds, asked on that thread first, tells whether the filter
// does. False where the kernel takes no such filter, or the filter would not hold.
bool runWhereCallsFail(const std::vector<unsigned>& calls, int error, const std::function<bool()>& holds,
                       const std::function<void()>& work) {
#if defined(__x86_64__)
    bool refused = false;
    std::thread([&] {
        std::vector<sock_filter> program = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        };
        // Each call jumps past the calls after it and the "allow" to the error.
        for (size_t i = 0; i < calls.size(); ++i)
            program.push_back(
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i], static_cast<unsigned char>(calls.size() - i), 0));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
        sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
        // Both hold for this thread only, and for the threads it starts.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            return;
        refused = holds();
        if (refused) work();
    }).join();
    return refused;
#else
    (void)calls;
    (void)error;
    (void)holds;
    (void)work;
    return false;
#endif
}

// Whether `call` fails with error on a file of no folder, whose mode and data are no one's concern.
bool failsOnAProbe(int error, const std::function<int(int)>& call) {
    const int probe = ::memfd_create("probe", MFD_CLOEXEC);
    const bool failed = probe >= 0 && call(probe) != 0 && errno == error;
    if (probe >= 0) ::close(probe);
    return failed;
}

// runWhereCallsFail for every change of a file's mode or times (fchmod, fchmodat, and utimensat,
// which futimens calls), as on a drive mounted for another owner.
bool runWhereAttributesAreRefused(int error, const std::function<void()>& work) {
    return runWhereCallsFail(
        {SYS_fchmod, SYS_fchmodat, SYS_utimensat}, error,
        [&] { return failsOnAProbe(error, [](int fd) { return ::fchmod(fd, 0600); }); }, work);
}

// Where the file system refuses the user a file's mode or times (exFAT mounted by root: EPERM;
// sshfs: EACCES; one that stores none: EOPNOTSUPP; a FUSE driver without the call: ENOSYS),
// copies and writes over a file go on, each file keeping what its making gave it. Any other error
// still fails them, leaving the target as it was and no temporary file. Making a file owner-only
// never goes on without it.
TEST(RefusedAttributes, CarryingThemOverIsBestEffortRestrictingIsNot) {
    const struct {
        int error;
        bool goesOn;
    } cases[] = {{EPERM, true}, {EACCES, true}, {EOPNOTSUPP, true}, {ENOSYS, true}, {EROFS, false}, {EIO, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(errorText(c.error));
        ScratchFolder scratch{"wf-refused-"};
        const fs::path root = scratch.root();
        writeFile(root / "src", "source bytes");
        // Bits that every creation mask takes away, so that they are set by hand.
        fs::permissions(root / "src", fs::perms(0777));
        fs::last_write_time(root / "src", fs::file_time_type::clock::now() - std::chrono::hours(50));
        for (const char* name : {"old", "results"})
            writeFile(root / name, "before");
        fs::permissions(root / "results", fs::perms(0666));
        FileSystem& files = realFileSystem();
        std::string companion;
        int restricted = 0;
        const bool refused = runWhereAttributesAreRefused(c.error, [&] {
            SCOPED_TRACE(errorText(c.error));  // failures here are reported from this thread
            const auto any = [](std::uint64_t) { return true; };
            const int expected = c.goesOn ? 0 : c.error;
            EXPECT_EQ(files.copyFileWithProgress((root / "src").string(), (root / "new").string(), any), expected);
            EXPECT_EQ(files.copyFileWithProgress((root / "src").string(), (root / "old").string(), any), expected);
            TemporaryFile results;
            ASSERT_EQ(files.createTemporary((root / "results").string(), results), expected);
            if (c.goesOn) {
                ASSERT_EQ(files.appendTemporary(results, "after", 5), 0);
                EXPECT_EQ(files.commitTemporary(results), 0);
            }
            EXPECT_EQ(files.copyToTemporary((root / "src").string(), (root / "companion").string(), companion),
                      expected);
            TemporaryFile archive;
            ASSERT_EQ(files.createTemporary((root / "archive.zip").string(), archive), 0);
            restricted = files.restrictTemporaryToOwner(archive);
            files.abandonTemporary(archive);
        });
        if (!refused) GTEST_SKIP() << "no system call filter on this kernel";
        EXPECT_EQ(restricted, c.error);
        if (c.goesOn) {
            ASSERT_EQ(files.rename(companion, (root / "companion").string()), 0);
            for (const char* name : {"new", "old", "companion"})
                EXPECT_EQ(readFile(root / name), "source bytes") << name;
            EXPECT_EQ(readFile(root / "results"), "after");
            EXPECT_EQ(namesIn(root), (std::set<std::string>{"src", "new", "old", "results", "companion"}));
        } else {
            EXPECT_EQ(readFile(root / "old"), "before");
            EXPECT_EQ(readFile(root / "results"), "before");
            EXPECT_EQ(namesIn(root), (std::set<std::string>{"src", "old", "results"}));
        }
    }
}

// A copy whose mode grants its owner neither reading nor writing (a file the user reads only as
// "other") cannot be opened again for the flush before the results report it: its writer flushes
// it, and a failure of that flush fails the copy. Other copies are not flushed one by one.
TEST(FileCopyFlush, ACopyItsOwnerCannotOpenAgainIsFlushedByItsWriter) {
    ScratchFolder scratch{"wf-unreadable-"};
    const fs::path root = scratch.root();
    writeFile(root / "readable", "read by its owner");
    writeFile(root / "others", "read as other");
    fs::permissions(root / "others", fs::perms(0044));
    const auto any = [](std::uint64_t) { return true; };
    int readable = -1, others = -1;
    const bool failing = runWhereCallsFail(
        {SYS_fsync, SYS_fdatasync}, EIO, [] { return failsOnAProbe(EIO, [](int fd) { return ::fsync(fd); }); },
        [&] {
            readable = realFileSystem().copyFileWithProgress((root / "readable").string(), (root / "a").string(), any);
            others = realFileSystem().copyFileWithProgress((root / "others").string(), (root / "b").string(), any);
        });
    if (!failing) GTEST_SKIP() << "no system call filter on this kernel";
    EXPECT_EQ(readable, 0);
    EXPECT_EQ(others, EIO);
    EXPECT_EQ(namesIn(root), (std::set<std::string>{"readable", "others", "a"}));
    EXPECT_EQ(realFileSystem().copyFileWithProgress((root / "others").string(), (root / "b").string(), any), 0);
    EXPECT_EQ(fs::status(root / "b").permissions() & fs::perms::all, fs::perms(0044));
}

}  // namespace
}  // namespace platform
