#include "core/FileOperations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ios>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/scopedState_testkit.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"
#include "platform/temporaryFiles.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

std::string message(const QvResult& r) { return std::string(r.messageText()); }

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

qvUtf8String q(const fs::path& p) { return qvUtf8String(p.string()); }

using platform::FaultyFileSystem;

// A fresh folder per test, with the faulty file system installed.
class FileOperations : public testing::Test {
protected:
    ScratchFolder scratch{"fileops_"};
    fs::path dir = scratch.root();
    FaultyFileSystem faulty;
};

TEST_F(FileOperations, PathQueries) {
    fs::create_directories(dir / "take.v2");
    writeFile(dir / "clip.MOV", "12345");
    fs::create_directory_symlink(dir / "take.v2", dir / "link");

    EXPECT_TRUE(isFolder(q(dir / "take.v2")));
    EXPECT_TRUE(isFolder(q(dir / "link")));
    EXPECT_FALSE(isFolder(q(dir / "clip.MOV")));
    EXPECT_FALSE(isFolder(q(dir / "missing")));
    EXPECT_FALSE(isFolder(qvUtf8String()));
    EXPECT_TRUE(pathExists(q(dir / "clip.MOV")));
    EXPECT_FALSE(pathExists(q(dir / "missing")));
    // Only the last component counts, and a link that leads nowhere is still a link.
    fs::create_symlink(dir / "missing", dir / "dangling");
    for (const char* link : {"link", "dangling"})
        EXPECT_TRUE(isSymbolicLink(q(dir / link))) << link;
    for (const fs::path& notLink : {dir / "clip.MOV", dir / "link" / ".", dir / "missing"})
        EXPECT_FALSE(isSymbolicLink(q(notLink))) << notLink;

    // A folder keeps its dot part; a file or a missing path loses its extension.
    EXPECT_EQ(getFileName(q(dir / "take.v2")), "take.v2");
    EXPECT_EQ(getFileName(q(dir / "clip.MOV")), "clip");
    EXPECT_EQ(getFileName(q(dir / "gone.v2")), "gone");
    EXPECT_EQ(getParentFolder(q(dir / "clip.MOV")), dir.string());

    EXPECT_EQ(getExtension(q(dir / "clip.MOV"), false), "MOV");
    EXPECT_EQ(getExtension(q(dir / "clip.MOV"), true), "mov");
    EXPECT_EQ(getExtension(qvUtf8String("/x/ÉTÉ.ÉCOLE"), true), "école");

    EXPECT_EQ(getFileSize(q(dir / "clip.MOV")), 5);
    EXPECT_EQ(getFileSize(q(dir / "missing")), -1);
}

TEST_F(FileOperations, ListFolder) {
    fs::create_directories(dir / "list" / "sub");
    writeFile(dir / "list" / "a.txt", "a");
    writeFile(dir / "list" / ".hidden", "h");
    writeFile(dir / "file", "f");

    std::vector<qvUtf8String> out{qvUtf8String("stale")};
    listFolder(q(dir / "list"), out, true);
    EXPECT_EQ(std::set<std::string>(out.begin(), out.end()), (std::set<std::string>{"sub", "a.txt", ".hidden"}));

    // Full paths: the folder with a separator at its end, then the name.
    listFolder(qvUtf8String((dir / "list").string() + "\\"), out, false);
    EXPECT_EQ(std::set<std::string>(out.begin(), out.end()),
              (std::set<std::string>{(dir / "list" / "sub").string(), (dir / "list" / "a.txt").string(),
                                     (dir / "list" / ".hidden").string()}));

    listFolder(q(dir / "missing"), out, true);
    EXPECT_TRUE(out.empty());
    listFolder(q(dir / "file"), out, true);
    EXPECT_TRUE(out.empty());
}

TEST_F(FileOperations, CreateFolder) {
    EXPECT_FALSE(createFolder(q(dir / "new/")).error);
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_FALSE(createFolder(q(dir / "new")).error) << "an existing folder is success";

    writeFile(dir / "file", "keep");
    EXPECT_FALSE(createFolder(q(dir / "file")).error);
    EXPECT_EQ(readFile(dir / "file"), "keep");

    // The message shows the path with native separators and no trailing one.
    const QvResult missingParent = createFolder(qvUtf8String((dir / "no\\child\\").string()));
    EXPECT_TRUE(missingParent.error);
    EXPECT_EQ(message(missingParent),
              "Impossible to create Directory at : " + (dir / "no/child").string() + " (error 2)");

    EXPECT_FALSE(createFolder(q(dir / "private"), FolderAccess::Private).error);
    EXPECT_EQ(fs::status(dir / "private").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(FileOperations, CreateFolderRecursively) {
    EXPECT_FALSE(createFolderRecursively(qvUtf8String((dir / "a\\b/c//").string())).error);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));

    // A file in the chain stops the creation at that level.
    writeFile(dir / "f", "x");
    const QvResult blocked = createFolderRecursively(q(dir / "f" / "g" / "h"));
    EXPECT_EQ(message(blocked), "Impossible to create Directory at : " + (dir / "f" / "g").string() + " (error 20)");

    // Two leading separators: the first level is the empty path.
    EXPECT_EQ(message(createFolderRecursively(qvUtf8String("//wf-never-made"))),
              "Impossible to create Directory at :  (error 2)");
}

TEST_F(FileOperations, FoldersMadeForAnOutputAreTakenAwayAgain) {
    fs::create_directories(dir / "kept");
    std::vector<std::string> made;
    ASSERT_FALSE(makeMissingFolders((dir / "kept/a/b//").string(), made).error);
    EXPECT_EQ(made, (std::vector<std::string>{(dir / "kept/a").string(), (dir / "kept/a/b").string()}));
    ASSERT_FALSE(makeMissingFolders((dir / "kept/a/b/c").string(), made).error);
    EXPECT_EQ(made.size(), 3u) << "only the level still missing is added";

    // A folder that holds something now stays, and so do those above it, left in the list for a
    // later try (a folder that another job still uses); the existing one is never touched.
    writeFile(dir / "kept/a/b/note", "of another job");
    removeFoldersMade(made);
    EXPECT_EQ(made, (std::vector<std::string>{(dir / "kept/a").string(), (dir / "kept/a/b").string()}));
    EXPECT_FALSE(fs::exists(dir / "kept/a/b/c"));
    EXPECT_EQ(readFile(dir / "kept/a/b/note"), "of another job");
    fs::remove(dir / "kept/a/b/note");
    removeFoldersMade(made);
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(fs::exists(dir / "kept"));
    EXPECT_EQ(namesIn(dir / "kept"), std::set<std::string>{});

    // One gone meanwhile, or no longer a folder, is forgotten.
    ASSERT_FALSE(makeMissingFolders((dir / "kept/a/b").string(), made).error);
    fs::remove(dir / "kept/a/b");
    writeFile(dir / "kept/a/b", "a file now");
    removeFoldersMade(made);
    EXPECT_EQ(made, std::vector<std::string>{(dir / "kept/a").string()});
    fs::remove(dir / "kept/a/b");
    removeFoldersMade(made);
    EXPECT_TRUE(made.empty());

    // A file on the way: nothing is made.
    writeFile(dir / "file", "x");
    const QvResult blocked = makeMissingFolders((dir / "file/sub/deeper").string(), made);
    EXPECT_EQ(blocked.systemError(), ENOTDIR);
    EXPECT_TRUE(made.empty());
    EXPECT_FALSE(fs::exists(dir / "file/sub"));
}

TEST_F(FileOperations, SimpleCopyFile) {
    writeFile(dir / "src", "new content");
    writeFile(dir / "dst", "old");
    fs::permissions(dir / "src", fs::perms::owner_read | fs::perms::owner_write);
    const auto dated = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(dir / "src", dated);
    EXPECT_FALSE(simpleCopyFile(q(dir / "src"), q(dir / "dst")).error);
    EXPECT_EQ(readFile(dir / "dst"), "new content");
    EXPECT_EQ(readFile(dir / "src"), "new content");
    EXPECT_EQ(fs::status(dir / "dst").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::last_write_time(dir / "dst"), dated);
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"src", "dst"}));

    // Onto itself, directly or through a hard link: refused, never truncated.
    fs::create_hard_link(dir / "src", dir / "hard");
    for (const char* target : {"src", "hard"}) {
        const QvResult r = simpleCopyFile(q(dir / "src"), q(dir / target));
        EXPECT_TRUE(r.error) << target;
        EXPECT_THAT(message(r), StartsWith("Unable to copy " + (dir / "src").string()));
        EXPECT_EQ(readFile(dir / "src"), "new content");
    }

    EXPECT_EQ(message(simpleCopyFile(q(dir / "missing"), q(dir / "x"))),
              "Unable to copy " + (dir / "missing").string() + " to " + (dir / "x").string() + ". Error: 2");
    fs::create_directory(dir / "folder");
    EXPECT_TRUE(simpleCopyFile(q(dir / "folder"), q(dir / "x")).error);
    EXPECT_TRUE(simpleCopyFile(q(dir / "src"), q(dir / "folder")).error);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / "x"));

    // A copy that fails part way leaves the old target as it was.
    faulty.failCopyToTemporary = ENOSPC;
    EXPECT_THAT(message(simpleCopyFile(q(dir / "src"), q(dir / "dst"))), HasSubstr("Error: 28"));
    faulty.failCopyToTemporary = 0;
    writeFile(dir / "dst", "old");
    faulty.failRenames = 1;
    EXPECT_TRUE(simpleCopyFile(q(dir / "src"), q(dir / "dst")).error);
    EXPECT_EQ(readFile(dir / "dst"), "old");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"src", "dst", "hard", "folder"}));
}

TEST_F(FileOperations, MoveFileRenamesOrCopies) {
    writeFile(dir / "a", "A");
    writeFile(dir / "b", "B");
    EXPECT_FALSE(moveFile(q(dir / "a"), q(dir / "b")).error);
    EXPECT_EQ(readFile(dir / "b"), "A");
    EXPECT_FALSE(fs::exists(dir / "a"));

    // Another volume: the rename fails and the copy path replaces the target.
    writeFile(dir / "c", "C");
    faulty.failRenames = 1;
    EXPECT_FALSE(moveFile(q(dir / "c"), q(dir / "b")).error);
    EXPECT_EQ(readFile(dir / "b"), "C");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"b"}));

    // A folder moves only by renaming.
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(moveFile(q(dir / "folder"), q(dir / "moved")).error);
    EXPECT_TRUE(fs::is_directory(dir / "moved"));
    faulty.failRenames = 1;
    EXPECT_THAT(message(moveFile(q(dir / "moved"), q(dir / "again"))),
                StartsWith("Unable to copy " + (dir / "moved").string()));
    EXPECT_TRUE(fs::is_directory(dir / "moved"));

    // Onto itself or another name of the same file: refused, content kept.
    fs::create_hard_link(dir / "b", dir / "b2");
    EXPECT_TRUE(moveFile(q(dir / "b"), q(dir / "b")).error);
    EXPECT_TRUE(moveFile(q(dir / "b"), q(dir / "b2")).error);
    EXPECT_EQ(readFile(dir / "b"), "C");
    EXPECT_EQ(readFile(dir / "b2"), "C");
}

TEST_F(FileOperations, FailedMoveFileKeepsTheOldTarget) {
    struct Case {
        const char* what;
        void (*inject)(FaultyFileSystem&, const fs::path& source);
        const char* messageStart;
    };
    const Case cases[] = {
        {"copy fails", [](FaultyFileSystem& f, const fs::path&) { f.failCopyToTemporary = EIO; }, "Unable to copy "},
        {"source cannot be removed",
         [](FaultyFileSystem& f, const fs::path& source) { f.failRemoveFile.insert(source.string()); },
         "Impossible to remove file "},
        // The source is gone when the last rename fails: its content goes back.
        {"rename over the target fails", [](FaultyFileSystem& f, const fs::path&) { ++f.failRenames; },
         "Unable to copy "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeFile(dir / "source", "new");
        writeFile(dir / "target", "old target");
        faulty.reset();
        faulty.failRenames = 1;  // as if the target were on another volume
        c.inject(faulty, dir / "source");

        const QvResult r = moveFile(q(dir / "source"), q(dir / "target"));
        EXPECT_TRUE(r.error);
        EXPECT_THAT(message(r), StartsWith(c.messageStart));
        EXPECT_EQ(readFile(dir / "target"), "old target");
        EXPECT_EQ(readFile(dir / "source"), "new");
        EXPECT_EQ(namesIn(dir), (std::set<std::string>{"source", "target"})) << "a temporary file was left behind";
    }
}

TEST_F(FileOperations, RemoveFile) {
    EXPECT_FALSE(removeFile(q(dir / "missing")).error);
    EXPECT_FALSE(removeFile(q(dir / "missing" / "deeper")).error);

    fs::create_directory(dir / "folder");
    EXPECT_EQ(message(removeFile(q(dir / "folder"))), "Impossible to remove file " + (dir / "folder").string());
    EXPECT_TRUE(fs::is_directory(dir / "folder"));

    // Links go as links: the target stays, and a dangling link is removed too.
    writeFile(dir / "target", "t");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory_symlink(dir / "folder", dir / "folderlink");
    for (const char* name : {"link", "dangling", "folderlink"}) {
        EXPECT_FALSE(removeFile(q(dir / name)).error) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    }
    EXPECT_EQ(readFile(dir / "target"), "t");
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

// A results file goes as a commit would replace it: a file or a link; what is written in place
// or not at all stays (a removed /dev/null would break every program of the machine).
TEST_F(FileOperations, RemoveResultFileTakesOnlyWhatACommitReplaces) {
    writeFile(dir / "results.json", "earlier");
    writeFile(dir / "target", "t");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"results.json", "link", "folder", "fifo", "missing"})
        EXPECT_FALSE(removeResultFile(q(dir / name)).error) << name;
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"target", "folder", "fifo"}));
    EXPECT_FALSE(removeResultFile(qvUtf8String("/dev/null")).error);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(FileOperations, RemoveEmptyFolder) {
    fs::create_directories(dir / "full" / "x");
    EXPECT_EQ(message(removeEmptyFolder(q(dir / "full"))),
              "Impossible to remove Directory at : " + (dir / "full").string() + " : Directory not empty");
    EXPECT_FALSE(removeEmptyFolder(q(dir / "full" / "x")).error);
    EXPECT_FALSE(fs::exists(dir / "full" / "x"));
}

TEST_F(FileOperations, CleanFolderNeverFollowsLinks) {
    fs::create_directories(dir / "outside" / "inner");
    writeFile(dir / "outside" / "precious.txt", "keep me");
    fs::create_directories(dir / "work" / "sub" / "deeper");
    writeFile(dir / "work" / "file.txt", "x");
    writeFile(dir / "work" / "sub" / "deeper" / "f", "x");
    fs::create_directory_symlink(dir / "outside", dir / "work" / "linkToOutside");
    fs::create_directory_symlink(dir / "outside", dir / "work" / "sub" / "nestedLink");
    writeFile(dir / "outsideFile", "keep me too");
    fs::create_symlink(dir / "outsideFile", dir / "work" / "fileLink");

    EXPECT_FALSE(cleanFolder(q(dir / "work")).error);
    EXPECT_TRUE(fs::is_directory(dir / "work"));
    EXPECT_TRUE(fs::is_empty(dir / "work"));
    EXPECT_EQ(readFile(dir / "outside" / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(dir / "outside" / "inner"));
    EXPECT_EQ(readFile(dir / "outsideFile"), "keep me too");

    // A link given as the folder itself is not a folder: its target is kept.
    fs::create_directory_symlink(dir / "outside", dir / "topLink");
    EXPECT_EQ(message(cleanFolder(q(dir / "topLink"))), "cleanFolder - FolderPath input is not a folder");
    EXPECT_EQ(readFile(dir / "outside" / "precious.txt"), "keep me");

    EXPECT_FALSE(cleanFolder(q(dir / "missing")).error);
    EXPECT_EQ(message(cleanFolder(q(dir / "outsideFile"))), "cleanFolder - FolderPath input is not a folder");
}

TEST_F(FileOperations, RemovalStopsAtTheFirstFailure) {
    fs::create_directories(dir / "work" / "sub");
    writeFile(dir / "work" / "sub" / "stuck", "x");
    writeFile(dir / "work" / "sub" / "other", "x");
    faulty.failRemoveFile.insert((dir / "work" / "sub" / "stuck").string());

    const QvResult r = removeFolderRecursif(q(dir / "work"), 0, true);
    EXPECT_EQ(message(r), "Impossible to remove file " + (dir / "work" / "sub" / "stuck").string());
    EXPECT_TRUE(fs::exists(dir / "work" / "sub" / "stuck"));
    EXPECT_TRUE(fs::is_directory(dir / "work"));

    faulty.failRemoveFile.clear();
    EXPECT_FALSE(removeFolderRecursif(q(dir / "work"), 0, true).error);
    EXPECT_FALSE(fs::exists(dir / "work"));
}

TEST_F(FileOperations, RemovalDepthLimit) {
    // Depth 50 still removes its files; a sub-folder met there is one too deep.
    fs::create_directories(dir / "flat");
    writeFile(dir / "flat" / "f", "x");
    EXPECT_FALSE(removeFolderRecursif(q(dir / "flat"), 50, true).error);
    EXPECT_FALSE(fs::exists(dir / "flat"));

    fs::create_directories(dir / "nested" / "sub");
    EXPECT_EQ(message(removeFolderRecursif(q(dir / "nested"), 50, true)), "removeFolderRecursif - Max Depth Reached");
    EXPECT_TRUE(fs::is_directory(dir / "nested" / "sub"));

    // cleanFolder starts at depth 0: 50 levels of sub-folders go, 51 do not.
    for (int levels : {50, 51}) {
        fs::path deepest = dir / "deep";
        for (int i = 0; i < levels; ++i)
            deepest /= "d";
        fs::create_directories(deepest);
        const QvResult r = cleanFolder(q(dir / "deep"));
        EXPECT_EQ(r.error, levels == 51) << levels;
        EXPECT_EQ(fs::exists(deepest), levels == 51) << levels;
        fs::remove_all(dir / "deep");
    }
}

TEST(MakeValidFileName, Table) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"", "noName"},
        {"<>:\"/\\|?*", "noName"},
        {"a<b>c:d\"e/f\\g|h?i*j", "abcdefghij"},
        {"tab\there\x01\x1f", "tabhere"},
        {"PRN", "_PRN"},
        {"prn", "prn"},
        {"CON.txt", "CON.txt"},
        {"COM10", "COM10"},
        {"LPT9", "_LPT9"},
        {"name. . ", "name"},
        {"Séquence 01", "Séquence 01"},
        // The trim may leave an empty or reserved name: both are guarded again.
        {". . .", "noName"},
        {"CON.", "_CON"},
        {"NUL ..", "_NUL"},
        {"AUX:", "_AUX"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeValidFileName(qvUtf8String(c.name)), c.expected) << "'" << c.name << "'";
    }
}

// The probe's answer, whichever way it is made: a file with no name, or where the file system
// makes none, a temporary of the run. Neither leaves anything in the folder, and no entry there
// stops it or is touched: a link at the probe's old name, nor what probes of earlier versions
// left (ten of them once made a folder count as not writable).
TEST_F(FileOperations, CheckWritableFolder) {
    const fs::path probe = dir / "WrenfoldTempFile_CheckWritableFolder.txt";
    writeFile(dir / "victim", "untouched");
    fs::create_symlink(dir / "victim", probe);
    for (int i = 1; i < 10; ++i)
        writeFile(dir / (probe.filename().string() + "." + std::to_string(i)), "left by an earlier version");
    writeFile(dir / "file", "x");
    const std::set<std::string> before = namesIn(dir);
    const struct {
        const char* name;
        int unnamed;    // the unnamed file's error
        int temporary;  // the temporary's error
        bool writable;
    } cases[] = {
        {"unnamed file", 0, 0, true},
        {"no unnamed files: a temporary", EOPNOTSUPP, 0, true},
        {"no temporary either", EOPNOTSUPP, EACCES, false},
        {"read-only file system", EROFS, 0, false},
        {"no room", ENOSPC, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::resetStaleTemporaryFolders();
        faulty.refuseUnnamedFiles = c.unnamed;
        faulty.failCreateTemporary = c.temporary;
        EXPECT_EQ(checkWritableFolder(q(dir)), c.writable);
        EXPECT_EQ(checkWritableFolder(qvUtf8String(dir.string() + "/")), c.writable);
        EXPECT_FALSE(checkWritableFolder(q(dir / "missing")));
        EXPECT_FALSE(checkWritableFolder(q(dir / "file")));
        EXPECT_EQ(namesIn(dir), before);
        EXPECT_TRUE(fs::is_symlink(probe));
        EXPECT_EQ(readFile(dir / "victim"), "untouched");
    }
}

// A run killed while its probe is in the folder (held at the probe's removal, where the file
// system makes no unnamed files) leaves a temporary of the run, which the next probe there
// removes first: the folder then holds only the user's files.
TEST_F(FileOperations, AProbeOfAKilledRunGoesWithTheNextProbe) {
    GTEST_FLAG_SET(death_test_style, "fast");
    writeFile(dir / "clip.braw", "the user's");
    faulty.refuseUnnamedFiles = EOPNOTSUPP;
    auto probeAndDie = [&] {
        faulty.signalAtAbandon = SIGKILL;
        (void)checkWritableFolder(q(dir));
        ::_exit(0);
    };
    EXPECT_EXIT(probeAndDie(), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(namesIn(dir).size(), 2u) << "the probe was there when the run died";
    platform::resetStaleTemporaryFolders();
    EXPECT_TRUE(checkWritableFolder(q(dir)));
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"clip.braw"});
}

// Input streams: see ReadersOnlyReadRegularFilesWithinTheLimit and InputFileStreams*.
TEST_F(FileOperations, OutputStreamRefusesFolders) {
    fs::create_directory(dir / "folder");
    std::ofstream out;
    openOutputFileStream(out, q(dir / "folder"), std::ios_base::trunc);
    EXPECT_FALSE(out.is_open());
    EXPECT_TRUE(out.fail());
    openOutputFileStream(out, q(dir / "new"), std::ios_base::trunc);
    EXPECT_TRUE(out.is_open());
    EXPECT_TRUE(out.good());
}

TEST_F(FileOperations, ReadWholeFileGivesTheBytesAsStored) {
    const std::string bytes("\xEF\xBB\xBFline\r\nnul\0end", 16);
    writeFile(dir / "bytes", bytes);
    writeFile(dir / "empty", "");
    fs::create_directory(dir / "folder");

    struct Case {
        const char* name;
        std::string content;
        bool ok;
    };
    const Case cases[] = {{"bytes", bytes, true}, {"empty", "", true}, {"missing", "", false}, {"folder", "", false}};
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(readWholeFile(q(dir / c.name), out, std::numeric_limits<int64_t>::max()).error, !c.ok) << c.name;
        EXPECT_EQ(out, c.content) << c.name;
    }
}

TEST_F(FileOperations, WriteFileContent) {
    EXPECT_FALSE(writeFileContent(q(dir / "out.json"), qvUtf8String("first")).error);
    EXPECT_FALSE(writeFileContent(q(dir / "out.json"), qvUtf8String("second")).error);
    EXPECT_EQ(readFile(dir / "out.json"), "second");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"out.json"}));

    fs::create_directory(dir / "folder");
    for (const fs::path& bad : {dir / "missing" / "out.json", dir / "folder"}) {
        EXPECT_EQ(message(writeFileContent(q(bad), qvUtf8String("x"))), "Can't open output file stream") << bad;
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder"));

    // Failures after the file was opened are reported, and the previous file stays.
    faulty.writableBytes = 2;
    EXPECT_EQ(message(writeFileContent(q(dir / "out.json"), qvUtf8String("third"))),
              "Can't write output file stream : No space left on device");
    faulty.writableBytes = -1;
    faulty.failCommits = 1;
    EXPECT_TRUE(writeFileContent(q(dir / "out.json"), qvUtf8String("third")).error);
    EXPECT_EQ(readFile(dir / "out.json"), "second");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"out.json", "folder"}));
}

TEST_F(FileOperations, WriteFileContentIntoADevice) {
    if (!fs::exists("/dev/full") || !fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/full";
    // Written into, never renamed over: a full device reports the failure.
    EXPECT_EQ(message(writeFileContent(qvUtf8String("/dev/full"), qvUtf8String("x"))),
              "Can't write output file stream : No space left on device");
    EXPECT_FALSE(writeFileContent(qvUtf8String("/dev/null"), qvUtf8String("x")).error);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Inputs that are not regular files fail at once: a FIFO without a writer would
// block a plain open forever, /dev/zero would never end. The whole and the
// streaming form refuse the same inputs with the same kind.
TEST_F(FileOperations, ReadersOnlyReadRegularFilesWithinTheLimit) {
    writeFile(dir / "small", "12345");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "small", dir / "link");
    writeFile(dir / "failing", "bytes");
    faulty.failReads[(dir / "failing").string()] = EIO;
    const platform::InputRules noLinks{false, false};
    const struct {
        fs::path path;
        int64_t limit;
        platform::InputRules rules;
        QvErrorKind kind;
        int error;
        const char* content;
    } cases[] = {
        {dir / "small", 5, {}, QvErrorKind::None, 0, "12345"},
        {dir / "link", 5, {}, QvErrorKind::None, 0, "12345"},
        {dir / "link", 5, noLinks, QvErrorKind::NotRegular, ELOOP, ""},
        {dir / "small", 4, {}, QvErrorKind::TooLarge, EFBIG, ""},
        {dir / "missing", 100, {}, QvErrorKind::NotFound, ENOENT, ""},
        {dir / "small" / "below", 100, {}, QvErrorKind::NotFound, ENOTDIR, ""},
        {dir / "folder", 100, {}, QvErrorKind::NotRegular, EISDIR, ""},
        {dir / "fifo", 100, {}, QvErrorKind::NotRegular, EINVAL, ""},
        {"/dev/zero", kMaxJsonInputSize, {}, QvErrorKind::NotRegular, EINVAL, ""},
        {dir / "failing", 100, {}, QvErrorKind::IO, EIO, ""},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        const QvResult read = readWholeFile(q(c.path), out, c.limit, c.rules);
        EXPECT_EQ(read.kind(), c.kind) << c.path;
        EXPECT_EQ(read.systemError(), c.error) << c.path;
        EXPECT_EQ(out, c.error == 0 ? c.content : "untouched") << c.path;
        if (read.error) {
            EXPECT_EQ(message(read), "Impossible to read " + c.path.string() + " : " + platform::errorText(c.error));
        }

        if (c.error == EFBIG) continue;  // the stream reads on past any size
        platform::InputFile file;
        const QvResult opened = openInputFile(q(c.path), file, c.rules);
        EXPECT_EQ(opened.kind(), c.kind) << c.path;
        EXPECT_EQ(file.isOpen(), !opened.error) << c.path;
    }
}

// The command file's rule: only the user's own file. Another owner needs root to set up.
TEST_F(FileOperations, ReadersCanRefuseAnotherUsersFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    writeFile(dir / "theirs", "x");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    const platform::InputRules owned{false, true};
    std::string out;
    EXPECT_FALSE(readWholeFile(q(dir / "theirs"), out).error);
    EXPECT_EQ(readWholeFile(q(dir / "theirs"), out, kMaxJsonInputSize, owned).kind(), QvErrorKind::Refused);
    writeFile(dir / "mine", "y");
    EXPECT_FALSE(readWholeFile(q(dir / "mine"), out, kMaxJsonInputSize, owned).error);
    EXPECT_EQ(out, "y");
}

// The standard streams read an InputFile through InputFileBuffer: buffered small reads, large
// reads straight through, positions and seeks from every origin.
TEST_F(FileOperations, InputFileBufferServesTheStandardStreams) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += "line " + std::to_string(i) + "\n";
    writeFile(dir / "lines", bytes);
    platform::InputFile file;
    ASSERT_FALSE(openInputFile(q(dir / "lines"), file).error);
    platform::InputFileBuffer buffer(file, 16);
    std::istream in(&buffer);

    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "line 0");
    EXPECT_EQ(in.tellg(), 7);
    std::string big(100, '\0');
    ASSERT_TRUE(in.read(big.data(), 100));  // more than the buffer: read past it
    EXPECT_EQ(big, bytes.substr(7, 100));
    EXPECT_EQ(in.tellg(), 107);

    in.seekg(-6, std::ios_base::end);
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(bytes.size() - 6));
    std::ostringstream rest;
    rest << in.rdbuf();
    EXPECT_EQ(rest.str(), bytes.substr(bytes.size() - 6));
    in.clear();
    in.seekg(0);
    std::ostringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), bytes);
}

// A read error is thrown, by small and large reads alike, never taken for the end of the file:
// /proc/self/mem is a regular file whose first page no process maps, so its first read fails.
TEST_F(FileOperations, InputFileBufferThrowsOnAReadError) {
    for (const std::streamsize count : {std::streamsize(1), std::streamsize(1) << 17}) {
        SCOPED_TRACE(count);
        platform::InputFile file;
        ASSERT_FALSE(openInputFile(qvUtf8String("/proc/self/mem"), file).error);
        platform::InputFileBuffer buffer(file, 16 * 1024);
        std::string into(static_cast<size_t>(count), '\0');
        try {
            (void)buffer.sgetn(into.data(), count);
            ADD_FAILURE() << "the read error passed for the end of the file";
        } catch (const std::ios_base::failure& failure) {
            EXPECT_EQ(failure.code(), std::error_code(EIO, std::generic_category()));
        }
    }
}

// The streaming form reads on in blocks, seeks, and hands the file to a stdio stream.
TEST_F(FileOperations, InputFileStreamsAndHandsOverToStdio) {
    writeFile(dir / "data", "0123456789");
    fs::create_directory(dir / "folder");
    platform::InputFile file;
    EXPECT_TRUE(openInputFile(q(dir / "folder"), file).error);
    EXPECT_FALSE(file.isOpen());
    ASSERT_FALSE(openInputFile(q(dir / "data"), file).error);  // the same object opens again
    EXPECT_EQ(file.info().size, 10);
    char block[4];
    size_t got = 0;
    ASSERT_EQ(file.read(block, sizeof block, got), 0);
    EXPECT_EQ(std::string(block, got), "0123");
    std::string rest;
    EXPECT_EQ(file.readAll(5, rest), EFBIG);  // the limit holds for the file's whole size
    ASSERT_EQ(file.seekTo(7), 0);
    std::string tail = "untouched";
    EXPECT_EQ(file.readAll(10, tail), 0);
    EXPECT_EQ(tail, "789");

    ASSERT_EQ(file.seekTo(1), 0);
    char full[16];
    EXPECT_EQ(file.readFull(full, 4, got), 0);
    EXPECT_EQ(std::string(full, got), "1234");
    EXPECT_EQ(file.readFull(full, sizeof full, got), 0);  // short only at the end
    EXPECT_EQ(std::string(full, got), "56789");

    ASSERT_EQ(file.seekTo(2), 0);
    std::FILE* stream = nullptr;
    ASSERT_EQ(file.releaseToStdio(stream), 0);
    EXPECT_FALSE(file.isOpen());
    char byte = 0;
    EXPECT_EQ(std::fread(&byte, 1, 1, stream), 1u);
    EXPECT_EQ(byte, '2');
    std::fclose(stream);

    EXPECT_EQ(platform::openStdioInput((dir / "data").string(), stream), 0);
    std::fclose(stream);
    faulty.failReads[(dir / "data").string()] = EIO;
    EXPECT_EQ(platform::openStdioInput((dir / "data").string(), stream), EIO);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(FileOperations, SameFileByIdentityOrFoldedText) {
    writeFile(dir / "project.prproj", "p");
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "project.prproj", dir / "hard");
    fs::create_symlink(dir / "project.prproj", dir / "soft");
    fs::create_directory_symlink(dir, dir / "again");
    const std::string d = dir.string();
    ScopedWorkingFolder inside(dir);
    const struct {
        std::string first, second;
        bool same;
    } cases[] = {
        {d + "/project.prproj", d + "/project.prproj", true},
        {d + "/project.prproj", "project.prproj", true},
        {d + "/project.prproj", d + "/sub/../project.prproj", true},
        {d + "/project.prproj", d + "//./project.prproj", true},
        {d + "/project.prproj", d + "/hard", true},
        {d + "/project.prproj", d + "/soft", true},
        {d + "/project.prproj", d + "/again/project.prproj", true},
        {d + "/project.prproj", d + "/Project.prproj", false},
        {d + "/project.prproj", d + "/sub", false},
        // Missing files: the same folder, however spelled, and the same name.
        {d + "/out.json", "out.json", true},
        {d + "/out.json", d + "/again/./out.json", true},
        {d + "/sub/out.json", d + "/out.json", false},
        {d + "/out.json", d + "/OUT.json", false},
        // Missing folders: the folded text.
        {d + "/no/out.json", "no/x/../out.json", true},
        {d + "/no/out.json", d + "/no/out.json2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSameFile(qvUtf8String(c.first), qvUtf8String(c.second)), c.same) << c.first << " | " << c.second;
        EXPECT_EQ(isSameFile(qvUtf8String(c.second), qvUtf8String(c.first)), c.same) << c.second << " | " << c.first;
    }
}

TEST(FoldedAbsolutePath, FoldsOnlyWhatNeedsIt) {
    const struct {
        std::string path, folded;
    } cases[] = {
        {"/", "/"},
        {"/a/b.mov", "/a/b.mov"},
        {"/a/.b/..c/...", "/a/.b/..c/..."},  // dotted names are names
        {"/a/b/", "/a/b"},
        {"/a//b", "/a/b"},
        {"//", "/"},
        {"/a/./b", "/a/b"},
        {"/a/.", "/a"},
        {"/a/b/../c", "/a/c"},
        {"/a/..", "/"},
        {"/..", "/"},
        {"/a\\b", "/a/b"},  // both separators count
        {"\\a\\b", "/a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(foldedAbsolutePath(c.path), c.folded) << c.path;
    ScopedWorkingFolder inside(fs::temp_directory_path());
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(foldedAbsolutePath("x/./y"), cwd + "/x/y");
}

TEST(PhysicalAbsolutePath, ResolvesWhatComesBeforeAParentPartAsTheSystemDoes) {
    ScratchFolder scratch{"physical_"};
    const std::string r = fs::canonical(scratch.root()).string();
    fs::create_directories(r + "/real/sub");
    fs::create_directory(r + "/elsewhere");
    fs::create_directory_symlink(r + "/real/sub", r + "/elsewhere/M");
    fs::create_directory_symlink("../real/sub", r + "/elsewhere/relative");
    const struct {
        std::string path, physical;
    } cases[] = {
        {r + "/elsewhere/M/../o.json", r + "/real/o.json"},               // the link, then ".."
        {r + "/elsewhere/M/../new/x/../o.json", r + "/real/new/o.json"},  // missing parts after it: text
        {r + "/elsewhere/relative/../../elsewhere/./M/..", r + "/real"},
        {r + "/elsewhere/M/o.json", r + "/elsewhere/M/o.json"},  // no "..": the text, links kept
        {r + "/elsewhere//./o.json", r + "/elsewhere/o.json"},
        {r + "/gone/../elsewhere/M/../o.json", r + "/real/o.json"},  // a missing part folded away
        {r + "/gone/M/../o.json", r + "/gone/o.json"},               // nothing there to follow
    };
    for (const auto& c : cases)
        EXPECT_EQ(physicalAbsolutePath(c.path), c.physical) << c.path;
    ScopedWorkingFolder inside(r + "/elsewhere");
    EXPECT_EQ(physicalAbsolutePath("M/../o.json"), r + "/real/o.json");
}

TEST(WriteThroughTarget, FollowsLinksToWhereAWriteLands) {
    ScratchFolder scratch{"through_"};
    const std::string r = fs::canonical(scratch.root()).string();
    fs::create_directories(r + "/real/sub");
    std::ofstream(r + "/real/project.prproj") << "project";
    fs::create_directory_symlink(r + "/real/sub", r + "/M");
    fs::create_symlink("project.prproj", r + "/real/relative.prproj");
    fs::create_symlink(r + "/real/relative.prproj", r + "/chain.prproj");
    fs::create_symlink("../nowhere.prproj", r + "/M/dangling.prproj");
    // Chains of 40 links, as many as the system follows, ending at the project and at nothing.
    for (int i = 40; i > 0; --i) {
        fs::create_symlink(i == 40 ? "real/project.prproj" : "c" + std::to_string(i + 1), r + "/c" + std::to_string(i));
        fs::create_symlink(i == 40 ? "new.prproj" : "d" + std::to_string(i + 1), r + "/d" + std::to_string(i));
    }
    // 20 links each reached through the folder link "here" (to "."): 40 links on the way.
    fs::create_directory_symlink(".", r + "/here");
    for (int i = 20; i > 0; --i)
        fs::create_symlink(r + (i == 20 ? "/real/project.prproj" : "/here/e" + std::to_string(i + 1)),
                           r + "/e" + std::to_string(i));
    const struct {
        std::string path, target;
    } cases[] = {
        {r + "/real/project.prproj", r + "/real/project.prproj"},  // no link: the path as given
        {r + "/real/new.prproj", r + "/real/new.prproj"},
        {r + "/chain.prproj", r + "/real/project.prproj"},       // link after link, relative ones too
        {r + "/M/dangling.prproj", r + "/real/nowhere.prproj"},  // ".." from where the link lives
        {r + "/c1", r + "/real/project.prproj"},
        {r + "/d1", r + "/new.prproj"},
        {r + "/here/e1", r + "/real/project.prproj"},  // 40 links counted over the whole path
    };
    for (const auto& c : cases) {
        qvUtf8String target;
        EXPECT_FALSE(writeThroughTarget(qvUtf8String(c.path), target).error) << c.path;
        EXPECT_EQ(target.toStdString(), c.target) << c.path;
    }
}

// A write the system would refuse for its links is refused, the links left alone.
TEST(WriteThroughTarget, RefusesMoreLinksThanTheSystemFollows) {
    ScratchFolder scratch{"through_"};
    const std::string r = fs::canonical(scratch.root()).string();
    fs::create_symlink("self.prproj", r + "/self.prproj");
    fs::create_symlink("b.prproj", r + "/a.prproj");
    fs::create_symlink("a.prproj", r + "/b.prproj");
    fs::create_directory_symlink("L", r + "/L");
    for (int i = 41; i > 0; --i)
        fs::create_symlink(i == 41 ? "project.prproj" : "c" + std::to_string(i + 1), r + "/c" + std::to_string(i));
    std::ofstream(r + "/project.prproj") << "project";
    // Links reached through the folder link "here" (to "."), each counting as the system goes:
    // 25 links of files and 25 passes through "here", and 20 of each with one more at the end.
    fs::create_directory_symlink(".", r + "/here");
    for (int i = 25; i > 0; --i)
        fs::create_symlink(i == 25 ? "project.prproj" : "here/e" + std::to_string(i + 1), r + "/e" + std::to_string(i));
    for (int i = 20; i > 0; --i)
        fs::create_symlink(i == 20 ? "here/project.prproj" : "here/f" + std::to_string(i + 1),
                           r + "/f" + std::to_string(i));
    for (const std::string name : {"self.prproj", "a.prproj", "c1", "L/out.prproj", "here/e1", "here/f1"}) {
        SCOPED_TRACE(name);
        qvUtf8String target("unchanged");
        const QvResult result = writeThroughTarget(qvUtf8String(r + "/" + name), target);
        EXPECT_EQ(result.messageText(), "Cannot open " + r + "/" + name + " : Too many levels of symbolic links");
        EXPECT_EQ(result.systemError(), ELOOP);
        EXPECT_EQ(target.toStdString(), "unchanged");
    }
    EXPECT_EQ(fs::read_symlink(r + "/a.prproj"), "b.prproj");
    EXPECT_EQ(fs::read_symlink(r + "/c41"), "project.prproj");
    EXPECT_EQ(fs::read_symlink(r + "/e25"), "project.prproj");
}

class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentVariable() {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

TEST_F(FileOperations, DocumentsFolder) {
    const EnvironmentVariable home("HOME", dir.c_str());
    const EnvironmentVariable config("XDG_CONFIG_HOME", nullptr);
    qvUtf8String out("unchanged");
    EXPECT_FALSE(getDocumentsFolder(out).error);
    EXPECT_EQ(out, (dir / "Documents").string());

    fs::create_directories(dir / ".config");
    writeFile(dir / ".config" / "user-dirs.dirs",
              "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs FR\"\n");
    EXPECT_FALSE(getDocumentsFolder(out).error);
    EXPECT_EQ(out, (dir / "Docs FR").string());

    // A FIFO in place of the settings file holds no setting, and is never waited on.
    fs::remove(dir / ".config" / "user-dirs.dirs");
    ASSERT_EQ(::mkfifo((dir / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_FALSE(getDocumentsFolder(out).error);
    EXPECT_EQ(out, (dir / "Documents").string());

    const EnvironmentVariable noHome("HOME", nullptr);
    out = "unchanged";
    EXPECT_EQ(message(getDocumentsFolder(out)), "Can't get Documents folder location using SHGetFolderPathW.");
    EXPECT_EQ(out, "unchanged");
}

TEST_F(FileOperations, RevealInExplorer) {
    writeFile(dir / "clip.mov", "x");
    revealInExplorer(q(dir / "missing" / "clip.mov"));
    EXPECT_FALSE(faulty.revealed) << "neither the item nor its folder exists";

    revealInExplorer(q(dir / "clip.mov"));
    EXPECT_TRUE(faulty.revealed);
    EXPECT_EQ(faulty.revealedItem, (dir / "clip.mov").string());
    EXPECT_EQ(faulty.revealedFolder, dir.string());

    revealInExplorer(q(dir / "gone.mov"));
    EXPECT_EQ(faulty.revealedItem, "") << "a missing item: its folder only";
    EXPECT_EQ(faulty.revealedFolder, dir.string());
}

}  // namespace
