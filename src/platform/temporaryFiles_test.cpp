#include "platform/temporaryFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/fileLock.h"
#include "platform/terminationCleanup.h"
#include "platform/filesystem.h"
#include "platform/idleThread_testkit.h"
#include "platform/scratch_testkit.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

class TemporaryFiles : public testing::Test {
protected:
    void SetUp() override { resetStaleTemporaryFolders(); }
    ScratchFolder scratch{"wftemps_"};
    fs::path dir = scratch.root();
};

// The process ends by the signal, as it would have, and its temporary files are gone.
TEST_F(TemporaryFiles, TerminationSignalsRemoveTheFilesBeingWritten) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string target = (dir / "result.json").string();
        auto writeAndReceive = [&] {
            TemporaryFile first;
            TemporaryFile second;
            realFileSystem().createTemporary(target, first);
            realFileSystem().createTemporary(target, second);
            realFileSystem().appendTemporary(second, "partial", 7);
            if (namesIn(dir).size() == 2) ::raise(signal);
            ::_exit(0);
        };
        EXPECT_EXIT(writeAndReceive(), testing::KilledBySignal(signal), "");
        EXPECT_TRUE(namesIn(dir).empty());
    }
}

// A copy job makes one temporary per file: those done are forgotten, so that the file being
// written is still removed after hundreds of copies.
TEST_F(TemporaryFiles, ASignalAfterManyCopiesRemovesTheFileBeingWritten) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string source = (dir / "source.bin").string();
    std::ofstream(source) << "bytes";
    const fs::path copies = dir / "copies";
    fs::create_directory(copies);
    auto copyManyAndReceive = [&] {
        for (int i = 0; i < 200; ++i) {
            const std::string target = (copies / ("copy" + std::to_string(i))).string();
            if (realFileSystem().copyFileWithProgress(source, target, [](std::uint64_t) { return true; }) != 0)
                ::_exit(2);
        }
        TemporaryFile partial;
        if (realFileSystem().createTemporary((copies / "results.json").string(), partial) != 0) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(copyManyAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(namesIn(copies).size(), 200u);  // the copies, and no temporary
}

// A temporary's name as the program builds it: the process id, 13 hex digits that end with
// `tag`, the target's name.
std::string temporaryName(const std::string& pid, const std::string& tag, const std::string& target) {
    return std::string(kTemporaryPrefix) + pid + "-" + std::string(13 - tag.size(), '0') + tag + "-" + target;
}

// Names a temporary as a process this one cannot see would (another PID namespace, another
// machine sharing the folder): an id no process here has, above the largest Linux hands out.
std::string foreignName(const std::string& target, int attempt) {
    const size_t slash = target.find_last_of('/');
    return target.substr(0, slash + 1) +
           temporaryName("4194305", "e1d" + std::to_string(attempt), target.substr(slash + 1));
}

// Makes a working folder at path as a run does, with its mark.
void makeMarkedFolder(const fs::path& path) {
    fs::create_directories(path);
    std::ofstream(path / kWorkingFolderMark);
}

// A temporary goes only when no running process holds it: the process id in its name decides
// nothing either way.
TEST_F(TemporaryFiles, OnlyTemporariesNoRunningProcessHoldsAreRemoved) {
    const std::string dead = "4194305";
    const std::string mine = std::to_string(::getpid());
    const std::string outside = (dir / "outside").string();
    std::ofstream(outside) << "kept";
    std::ofstream(dir / temporaryName(dead, "1a", "out.json")) << "stale";
    std::ofstream(dir / temporaryName(mine, "1a", "out.json")) << "stale, under an id that runs again";
    std::ofstream(dir / (std::string(kTemporaryPrefix) + "x-out.json")) << "not a name of ours";
    std::ofstream(dir / "out.json") << "target";
    fs::create_symlink(outside, dir / temporaryName(dead, "2b", "link"));
    // A working folder of a run that died, with what it wrote (a link inside goes as a link), and
    // one that a running run holds.
    makeMarkedFolder(dir / temporaryName(dead, "3c", "folder"));
    fs::create_directory(dir / temporaryName(dead, "3c", "folder") / "nested");
    std::ofstream(dir / temporaryName(dead, "3c", "folder") / "nested" / "clip_001.R3D") << "partial";
    fs::create_symlink(outside, dir / temporaryName(dead, "3c", "folder") / "link");
    makeMarkedFolder(dir / temporaryName(dead, "5e", "held"));
    FileLock heldFolder;
    ASSERT_EQ(heldFolder.tryLockExistingFolder((dir / temporaryName(dead, "5e", "held")).string()), 0);

    // Being written under a name whose process id is not running here.
    const TemporaryNamer before = setTemporaryNamer(foreignName);
    TemporaryFile held;
    ASSERT_EQ(realFileSystem().createTemporary((dir / "out.json").string(), held), 0);
    setTemporaryNamer(before);
    realFileSystem().appendTemporary(held, "new", 3);
    const std::string heldName = fs::path(held.path).filename().string();
    EXPECT_EQ(heldName, temporaryName(dead, "e1d0", "out.json"));
    const std::set<std::string> kept{"outside",
                                     "out.json",
                                     std::string(kTemporaryPrefix) + "x-out.json",
                                     temporaryName(dead, "2b", "link"),
                                     temporaryName(dead, "5e", "held"),
                                     heldName};
    EXPECT_EQ(namesIn(dir), kept);
    resetStaleTemporaryFolders();
    removeStaleTemporaries(dir.string());  // as another run's first write into the folder
    EXPECT_EQ(namesIn(dir), kept);
    EXPECT_EQ(readWholeFile(outside), "kept");
    ASSERT_EQ(realFileSystem().commitTemporary(held), 0);
    EXPECT_EQ(readWholeFile((dir / "out.json").string()), "new");

    // Once per folder and process: a leftover that appears later stays until the next run.
    std::ofstream(dir / temporaryName(dead, "4d", "out.json")) << "stale";
    TemporaryFile file;
    ASSERT_EQ(realFileSystem().createTemporary((dir / "out.json").string(), file), 0);
    realFileSystem().abandonTemporary(file);
    EXPECT_TRUE(fs::exists(dir / temporaryName(dead, "4d", "out.json")));
}

// Only the exact form of a temporary's name is the program's: a user's file or folder that
// merely starts like one is not.
TEST_F(TemporaryFiles, TemporaryNamesHaveOneExactForm) {
    const std::string prefix = kTemporaryPrefix;
    const std::string longest(kTemporaryNamePart, 'n');
    const struct {
        std::string name;
        bool temporary;
    } cases[] = {
        {prefix + "12345-0123456789abc-clip.braw", true},
        {prefix + "1-fffffffffffff-x", true},
        {prefix + "2147483647-0000000000000-", true},
        {prefix + "12345-0123456789abc-" + longest, true},
        {prefix + "12345-photos", false},
        {prefix + "12345-0123456789abc", false},
        {prefix + "12345-0123456789ab-clip.braw", false},
        {prefix + "12345-0123456789abcd-clip.braw", false},
        {prefix + "12345-0123456789ABC-clip.braw", false},
        {prefix + "12345-0123456789abg-clip.braw", false},
        {prefix + "12345-0123456789abc_clip.braw", false},
        {prefix + "12345-0123456789abc-" + longest + "n", false},
        {prefix + "012345-0123456789abc-clip.braw", false},
        {prefix + "-0123456789abc-clip.braw", false},
        {prefix + "12345678901-0123456789abc-clip.braw", false},
        {prefix + "x12345-0123456789abc-clip.braw", false},
        {".wftmp12345-0123456789abc-clip.braw", false},
        {"wftmp-12345-0123456789abc-clip.braw", false},
        {kWorkingFolderMark, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTemporaryName(c.name), c.temporary) << c.name;

    // What the program makes has that form, a long target's name cut to fit.
    const std::string longTarget = (dir / std::string(200, 'c')).string();
    for (const std::string& target : {(dir / "out.json").string(), longTarget}) {
        TemporaryFile file;
        ASSERT_EQ(realFileSystem().createTemporary(target, file), 0);
        EXPECT_TRUE(isTemporaryName(fs::path(file.path).filename().string())) << file.path;
        realFileSystem().abandonTemporary(file);
        std::string folder;
        ASSERT_EQ(realFileSystem().makeTemporaryFolder(target, folder), 0);
        EXPECT_TRUE(isTemporaryName(fs::path(folder).filename().string())) << folder;
        EXPECT_EQ(realFileSystem().removeTemporaryFolder(folder), 0);
    }
    EXPECT_TRUE(namesIn(dir).empty());
}

// The target's name is cut between two characters, never inside one: exFAT and NTFS refuse a
// name that is not UTF-8. A name that is not UTF-8 to begin with is cut at the limit.
TEST_F(TemporaryFiles, TemporaryNamesKeepWholeCharactersOfTheTargetsName) {
    const std::string eAcute = "\xC3\xA9", kanji = "\xE6\x9D\xB1", clapper = "\xF0\x9F\x8E\xAC";
    auto repeated = [](const std::string& text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += text;
        return out;
    };
    const struct {
        const char* what;
        std::string name;
        std::size_t kept;
    } cases[] = {
        {"ASCII past the limit", std::string(200, 'n'), 160},
        {"exactly 160 bytes", std::string(160, 'n'), 160},
        {"a shorter name stays whole", "clip.braw", 9},
        {"2-byte characters across byte 160", "a" + repeated(eAcute, 85), 159},
        {"2-byte character ending on byte 160", repeated(eAcute, 80) + "z", 160},
        {"60 CJK characters, one across byte 160", repeated(kanji, 60), 159},
        {"3-byte character missing its last byte", std::string(158, 'n') + kanji, 158},
        {"3-byte character ending on byte 160", std::string(157, 'n') + kanji + "z", 160},
        {"4-byte characters across byte 160", "ab" + repeated(clapper, 45), 158},
        {"4-byte character missing its last byte", std::string(157, 'n') + clapper, 157},
        {"4-byte character ending on byte 160", std::string(156, 'n') + clapper + "z", 160},
        {"not UTF-8: stray continuation bytes", std::string(159, 'n') + "\x80\x80", 160},
        {"not UTF-8: a Latin-1 name", std::string(159, 'n') + "\xE9t\xE9", 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = (dir / c.name).string();
        TemporaryFile file;
        ASSERT_EQ(realFileSystem().createTemporary(target, file), 0);
        std::string folder;
        ASSERT_EQ(realFileSystem().makeTemporaryFolder(target, folder), 0);
        for (const std::string& made :
             {fs::path(file.path).filename().string(), fs::path(folder).filename().string()}) {
            // ".wftmp-<pid>-<tag>-" and the name's part.
            const std::size_t part = made.find('-', made.find('-', std::strlen(kTemporaryPrefix)) + 1) + 1;
            EXPECT_EQ(made.substr(part), c.name.substr(0, c.kept));
            EXPECT_TRUE(isTemporaryName(made)) << made;
        }
        realFileSystem().abandonTemporary(file);
        EXPECT_EQ(realFileSystem().removeTemporaryFolder(folder), 0);
    }
    EXPECT_TRUE(namesIn(dir).empty());
}

// A working folder carries the run's mark from its making on, before anything else is in it.
TEST_F(TemporaryFiles, AWorkingFolderIsMarkedFromItsMaking) {
    std::string folder;
    ASSERT_EQ(realFileSystem().makeTemporaryFolder((dir / "out.R3D").string(), folder), 0);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{kWorkingFolderMark});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(folder) / kWorkingFolderMark)));
    EXPECT_EQ(realFileSystem().removeTemporaryFolder(folder), 0);
    EXPECT_TRUE(namesIn(dir).empty());
}

// The sweep removes only what is provably a run's: a temporary file in the exact form, a working
// folder that carries the run's mark, or an empty one (a run killed before it marked it). A
// user's entry of a like name stays with what it holds, and so does a folder of the exact form
// without the mark, or with a link or a folder in the mark's place.
TEST_F(TemporaryFiles, TheSweepTakesOnlyWhatIsProvablyARuns) {
    const std::string photo = "IMG_0001.jpg";
    const struct {
        std::string name;
        void (*make)(const fs::path& entry, const std::string& photo);
        bool removed;
    } cases[] = {
        {temporaryName("4194305", "a1", "out.json"),
         [](const fs::path& entry, const std::string&) { std::ofstream(entry) << "stale"; }, true},
        {temporaryName("4194305", "a2", "clip.R3D"),
         [](const fs::path& entry, const std::string& photo) {
             makeMarkedFolder(entry);
             std::ofstream(entry / photo) << "partial";
         },
         true},
        {temporaryName("4194305", "a3", "clip.R3D"),
         [](const fs::path& entry, const std::string&) { fs::create_directory(entry); }, true},
        {".wftmp-12345-photos",
         [](const fs::path& entry, const std::string& photo) {
             fs::create_directory(entry);
             std::ofstream(entry / photo) << "a photo";
         },
         false},
        {".wftmp-12345-notes.txt", [](const fs::path& entry, const std::string&) { std::ofstream(entry) << "notes"; },
         false},
        {temporaryName("4194305", "b1", "photos"),
         [](const fs::path& entry, const std::string& photo) {
             fs::create_directory(entry);
             std::ofstream(entry / photo) << "a photo";
         },
         false},
        {temporaryName("4194305", "b2", "photos"),
         [](const fs::path& entry, const std::string& photo) {
             fs::create_directory(entry);
             std::ofstream(entry / photo) << "a photo";
             fs::create_symlink(entry / photo, entry / kWorkingFolderMark);
         },
         false},
        {temporaryName("4194305", "b3", "photos"),
         [](const fs::path& entry, const std::string& photo) {
             fs::create_directories(entry / kWorkingFolderMark);
             std::ofstream(entry / photo) << "a photo";
         },
         false},
    };
    std::set<std::string> kept;
    for (const auto& c : cases) {
        c.make(dir / c.name, photo);
        if (!c.removed) kept.insert(c.name);
    }
    removeStaleTemporaries(dir.string());
    EXPECT_EQ(namesIn(dir), kept);
    for (const auto& c : cases) {
        const fs::path entry = dir / c.name;
        if (!c.removed && fs::is_directory(entry)) {
            EXPECT_EQ(readWholeFile((entry / photo).string()), "a photo") << c.name;
        }
    }
    EXPECT_EQ(readWholeFile((dir / ".wftmp-12345-notes.txt").string()), "notes");
}

// Fills folder as a job might have: `wide` files and a tenth as many folders holding one each, and
// a chain of `depth` folders with a file at its bottom, which it gives.
fs::path fillTree(const fs::path& folder, int depth, int wide) {
    for (int i = 0; i < wide; ++i)
        std::ofstream(folder / ("f" + std::to_string(i))) << "partial";
    for (int i = 0; i < wide / 10; ++i) {
        fs::create_directory(folder / ("g" + std::to_string(i)));
        std::ofstream(folder / ("g" + std::to_string(i)) / "clip") << "partial";
    }
    fs::path chain = folder;
    for (int level = 0; level < depth; ++level)
        chain /= "d";
    fs::create_directories(chain);
    std::ofstream(chain / "deepest") << "partial";
    return chain / "deepest";
}

// The sweep empties a working folder in one walk whatever its shape: each entry is read a bounded
// number of times (a folder that could not be emptied was once read again at every level above
// it, eight times each, and a leftover eight levels deep took hours). What lies in folders more
// than 32 levels below it stays, with the folders that lead there and the mark, so that the next sweep still
// knows the folder for a run's; all else goes, and removeFolderTree tells what stayed.
TEST_F(TemporaryFiles, ADeepOrWideWorkingFolderIsSweptInOneWalk) {
    const struct {
        const char* shape;
        int depth;
        int wide;
        bool gone;
    } cases[] = {
        {"14 deep and wide", 14, 2000, true},
        {"32 deep", 32, 10, true},
        {"deeper than the walk goes", 40, 2000, false},
    };
    for (const auto& c : cases) {
        for (bool sweep : {true, false}) {
            SCOPED_TRACE(std::string(c.shape) + (sweep ? ", swept" : ", removed as the run's own"));
            resetStaleTemporaryFolders();
            const fs::path folder = dir / temporaryName("4194305", "c1", "clip.R3D");
            makeMarkedFolder(folder);
            const fs::path deepest = fillTree(folder, c.depth, c.wide);
            if (sweep)
                removeStaleTemporaries(dir.string());
            else
                EXPECT_EQ(removeFolderTree(folder.string()), c.gone ? 0 : ENOTEMPTY);
            EXPECT_EQ(fs::exists(folder), !c.gone);
            if (c.gone) continue;
            EXPECT_EQ(namesIn(folder), (std::set<std::string>{kWorkingFolderMark, "d"}));
            EXPECT_EQ(readWholeFile(deepest.string()), "partial");
            fs::remove_all(folder);
        }
    }
}

// A working folder goes with the run that a signal ends, with all it holds (links inside as links),
// and so do the files the run put at their final names and has not reported: each only while it
// is still the file placed. A file kept, one that replaced a placed one, and a user's file that a
// placement refused to replace stay.
TEST_F(TemporaryFiles, ASignalTakesTheWorkingFolderAndWhatWasPlacedOnly) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string outside = (dir / "outside.txt").string();
    std::ofstream(outside) << "the user's";
    const std::string users = (dir / "users.R3D").string();
    std::ofstream(users) << "the user's clip";
    auto workAndReceive = [&] {
        std::string working;
        if (realFileSystem().makeTemporaryFolder((dir / "out.R3D").string(), working) != 0) ::_exit(2);
        fs::create_directories(working + "/nested");
        fs::create_symlink(outside, working + "/link");
        std::ofstream(working + "/partial_002.R3D") << "partial";
        std::ofstream(working + "/nested/deep") << "deep";
        PlacedGuard kept = 0;
        for (const char* name : {"placed_001.R3D", "replaced_001.R3D", "kept_001.R3D", "users.R3D"}) {
            std::ofstream(working + "/" + name) << "made by the job";
            PlacedGuard guard = 0;
            const int rc = realFileSystem().placeNewFile(working + "/" + name, (dir / name).string(), guard);
            if (rc != (std::string(name) == "users.R3D" ? EEXIST : 0)) ::_exit(3);
            if (std::string(name) == "kept_001.R3D") kept = guard;
        }
        keepPlacedFile(kept);
        fs::remove(dir / "replaced_001.R3D");
        std::ofstream(dir / "replaced_001.R3D") << "written since";
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(workAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"kept_001.R3D", "outside.txt", "replaced_001.R3D", "users.R3D"}));
    EXPECT_EQ(readWholeFile(outside), "the user's");
    EXPECT_EQ(readWholeFile(users), "the user's clip");
    EXPECT_EQ(readWholeFile((dir / "replaced_001.R3D").string()), "written since");
}

// The handler empties a deep and wide working folder as the sweep does, within its own stack.
TEST_F(TemporaryFiles, ASignalTakesADeepAndWideWorkingFolder) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto fillAndReceive = [&] {
        std::string working;
        if (realFileSystem().makeTemporaryFolder((dir / "out.R3D").string(), working) != 0) ::_exit(2);
        fillTree(working, 14, 2000);
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(fillAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{});
}

// However many files a job places (a spanned clip is many), a signal takes every one back.
TEST_F(TemporaryFiles, ASignalTakesBackEveryPlacedFileHoweverMany) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto placeManyAndReceive = [&] {
        std::string working;
        if (realFileSystem().makeTemporaryFolder((dir / "out.R3D").string(), working) != 0) ::_exit(2);
        for (int i = 0; i < 150; ++i) {
            const std::string name = "clip_" + std::to_string(i) + ".R3D";
            std::ofstream(working + "/" + name) << "made by the job";
            PlacedGuard guard = 0;
            if (realFileSystem().placeNewFile(working + "/" + name, (dir / name).string(), guard) != 0) ::_exit(3);
        }
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(placeManyAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{});
}

// Guarding a placed file closes no other descriptor: the process's standard input stays open (a
// map's new entry once read as descriptor 0 closed it, and later whatever file took that number).
TEST_F(TemporaryFiles, PlacingAFileClosesNoOtherDescriptor) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto placeTwice = [&] {
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, 0) != 0) ::_exit(2);
        for (const char* name : {"first", "second"}) {
            std::ofstream(dir / "made") << "made by the job";
            PlacedGuard guard = 0;
            if (realFileSystem().placeNewFile((dir / "made").string(), (dir / name).string(), guard) != 0) ::_exit(3);
        }
        ::_exit(::fcntl(0, F_GETFD) == -1 ? 4 : ::fcntl(input, F_GETFD) == -1 ? 5 : 0);
    };
    EXPECT_EXIT(placeTwice(), testing::ExitedWithCode(0), "");
}

// While results are committed, a signal keeps only the files they report: one placed in the slot
// of a file the report kept already is no part of it, and goes.
TEST_F(TemporaryFiles, AFilePlacedDuringAReportIsNotPartOfIt) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto reportPlaceAndReceive = [&] {
        for (const char* name : {"reported", "later"}) {
            std::ofstream(dir / "made") << name;
            PlacedGuard guard = 0;
            if (realFileSystem().placeNewFile((dir / "made").string(), (dir / name).string(), guard) != 0) ::_exit(2);
            if (std::string(name) == "later") break;
            TemporaryFile results;
            if (realFileSystem().createTemporary((dir / "results.json").string(), results) != 0) ::_exit(3);
            if (!beginReport(results.path, (dir / "results.json").string(), {guard})) ::_exit(5);
            if (realFileSystem().commitTemporary(results) != 0) ::_exit(4);
            keepPlacedFile(guard);
        }
        ::raise(SIGTERM);  // before endReport
        ::_exit(0);
    };
    EXPECT_EXIT(reportPlaceAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"reported", "results.json"}));
}

// A placement refused at a path that another placement holds ends its own guard only: the file
// placed first is still the run's, taken back by a signal or by its own guard.
TEST_F(TemporaryFiles, ARefusedPlacementLeavesTheOtherGuardOfItsPath) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string target = (dir / "clip_001.R3D").string();
    const auto placeTwice = [&](PlacedGuard& first) {
        for (const char* text : {"first", "second"}) {
            std::ofstream(dir / "made") << text;
            PlacedGuard guard = 0;
            const int rc = realFileSystem().placeNewFile((dir / "made").string(), target, guard);
            if (rc != (first == 0 ? 0 : EEXIST)) ::_exit(2);
            if (first == 0) first = guard;
        }
        fs::remove(dir / "made");
    };
    auto placeTwiceAndReceive = [&] {
        PlacedGuard first = 0;
        placeTwice(first);
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(placeTwiceAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{});

    PlacedGuard first = 0;
    placeTwice(first);
    EXPECT_EQ(readWholeFile(target), "first");
    EXPECT_EQ(takeBackPlacedFile(first), 0);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{});
}

// A commit on another thread while a signal's clean-up runs is refused: the clean-up took the
// placed file back, so no results may report it. (A test clean-up, run after the program's own,
// lets the other thread try its commit then.)
TEST_F(TemporaryFiles, NoResultsAreCommittedOnceASignalsCleanUpBegan) {
    GTEST_FLAG_SET(death_test_style, "fast");
    static int toCommitter[2];
    static int fromCommitter[2];
    auto placeAndReceive = [&] {
        std::ofstream(dir / "made") << "made by the job";
        PlacedGuard guard = 0;
        if (::pipe(toCommitter) != 0 || ::pipe(fromCommitter) != 0 ||
            realFileSystem().placeNewFile((dir / "made").string(), (dir / "clip.braw").string(), guard) != 0)
            ::_exit(2);
        runOnTerminationSignal([] {
            char go = 1;
            if (::write(toCommitter[1], &go, 1) == 1) (void)::read(fromCommitter[0], &go, 1);
        });
        // The results are written before the signal comes, and reported once its clean-up ran.
        static TemporaryFile results;
        if (realFileSystem().createTemporary((dir / "results.json").string(), results) != 0) ::_exit(4);
        std::thread committer([&] {
            char go = 0;
            if (::read(toCommitter[0], &go, 1) != 1) ::_exit(3);
            if (beginReport(results.path, (dir / "results.json").string(), {guard})) {
                if (realFileSystem().commitTemporary(results) == 0) keepPlacedFile(guard);
                endReport();
            } else {
                realFileSystem().abandonTemporary(results);
            }
            (void)::write(fromCommitter[1], &go, 1);
        });
        committer.detach();
        ::raise(SIGTERM);
        ::_exit(0);
    };
    EXPECT_EXIT(placeAndReceive(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{});
}

// Waits at most milliseconds for a byte on the pipe's reading end; whether one came.
bool byteWithin(int pipe, int milliseconds) {
    pollfd ready{pipe, POLLIN, 0};
    char byte = 0;
    return ::poll(&ready, 1, milliseconds) == 1 && ::read(pipe, &byte, 1) == 1;
}

// A termination signal that another thread takes while a placement's move, the making of a
// working folder or that of a folder for an output is under way settles the step as it settles a
// results commit: the move finds its source gone, the makings are waited for and their folders
// removed; nothing of any stays.
TEST_F(TemporaryFiles, ASignalOnAnotherThreadSettlesAStepUnderWay) {
    GTEST_FLAG_SET(death_test_style, "fast");
    static int cleanedUp[2];
    static int stepTaken[2];
    static pthread_t receiver;
    enum class Step { Place, WorkingFolder, OutputFolder };
    const struct {
        const char* name;
        Step step;
    } steps[] = {{"a placement's move", Step::Place},
                 {"the making of a working folder", Step::WorkingFolder},
                 {"the making of a folder for an output", Step::OutputFolder}};
    for (const auto& row : steps) {
        SCOPED_TRACE(row.name);
        auto stepAndReceive = [&] {
            std::string working;
            if (::pipe(cleanedUp) != 0 || ::pipe(stepTaken) != 0 ||
                realFileSystem().makeTemporaryFolder((dir / "out.braw").string(), working) != 0)
                ::_exit(2);
            // Beside the working folder, whose removal would take it too: only the move is settled.
            if (row.step == Step::Place) std::ofstream(dir / "made") << "made by the job";
            // After the program's own clean-up: says so, then lets the process end once the step
            // was taken.
            runOnTerminationSignal([] {
                char done = 1;
                (void)::write(cleanedUp[1], &done, 1);
                (void)byteWithin(stepTaken[0], 5000);
            });
            receiver = startIdleThread();
            setSettledStepHook([](const std::string&) {
                ::pthread_kill(receiver, SIGTERM);
                // A clean-up that waits for the step ends only after it: the step goes on after a while.
                (void)byteWithin(cleanedUp[0], 500);
            });
            PlacedGuard guard = 0;
            std::string other;
            if (row.step == Step::Place)
                (void)realFileSystem().placeNewFile((dir / "made").string(), (dir / "out.braw").string(), guard);
            else if (row.step == Step::WorkingFolder)
                (void)realFileSystem().makeTemporaryFolder((dir / "other.braw").string(), other);
            else
                (void)realFileSystem().makeTrackedFolder((dir / "new").string());
            char taken = 1;
            (void)::write(stepTaken[1], &taken, 1);
            awaitTheEnd(receiver, SIGTERM);
        };
        EXPECT_EXIT(stepAndReceive(), testing::KilledBySignal(SIGTERM), "");
        EXPECT_EQ(namesIn(dir), std::set<std::string>{});
    }
}

// A termination signal that comes on the thread making a folder for an output, while the mkdir is
// under way (a round trip to a FUSE driver), is taken once the folder is made and marked: the folder
// goes. One that finds the folder's making failed (something else there) leaves that entry alone.
TEST_F(TemporaryFiles, ASignalDuringTheMakingOfAFolderForAnOutputFindsItMarked) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the name taken already" : "a new folder");
        if (taken) fs::create_directory(dir / "new");
        auto makeAndReceive = [&] {
            setSettledStepHook([](const std::string&) { ::raise(SIGTERM); });
            (void)realFileSystem().makeTrackedFolder((dir / "new").string());
            ::_exit(3);  // the signal ends the process once the step is over
        };
        EXPECT_EXIT(makeAndReceive(), testing::KilledBySignal(SIGTERM), "");
        EXPECT_EQ(namesIn(dir), taken ? std::set<std::string>{"new"} : std::set<std::string>{});
    }
}

// Once a termination signal's clean-up has begun, no file is placed, no working folder made and no
// temporary file begun.
TEST_F(TemporaryFiles, NothingIsPlacedOrMadeOnceASignalsCleanUpBegan) {
    GTEST_FLAG_SET(death_test_style, "fast");
    static std::string folder;
    folder = dir.string();
    auto receive = [&] {
        std::string working;
        if (realFileSystem().makeTemporaryFolder((dir / "out.braw").string(), working) != 0) ::_exit(2);
        std::ofstream(dir / "made") << "made by the job";
        runOnTerminationSignal([] {
            std::string other;
            PlacedGuard guard = 1;
            const int made = realFileSystem().makeTemporaryFolder(folder + "/other.braw", other);
            const int placed = realFileSystem().placeNewFile(folder + "/made", folder + "/placed", guard);
            // Nor a temporary file, which no clean-up would remove now.
            TemporaryFile results;
            const int written = realFileSystem().createTemporary(folder + "/results.json", results);
            ::_exit(made == ECANCELED && placed == ECANCELED && guard == 0 && written == ECANCELED ? 0 : 3);
        });
        ::raise(SIGTERM);
        ::_exit(4);
    };
    EXPECT_EXIT(receive(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"made"});
}

// A file that could not be guarded is not placed: it stays where the job made it.
TEST_F(TemporaryFiles, AFileThatCannotBeGuardedIsNotPlaced) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string from = (dir / "made").string();
    std::ofstream(from) << "made by the job";
    auto placeWithoutDescriptors = [&] {
        FileSystem& fs = realFileSystem();
        if (!fs.exists(from)) ::_exit(4);  // made, and its type known, while descriptors are left
        // Room for one more descriptor: the file opens, its guard's copy cannot be had.
        const int lowest = ::open(from.c_str(), O_RDONLY);
        struct rlimit one = {static_cast<rlim_t>(lowest + 1), static_cast<rlim_t>(lowest + 1)};
        if (lowest < 0 || ::close(lowest) != 0 || ::setrlimit(RLIMIT_NOFILE, &one) != 0) ::_exit(2);
        PlacedGuard guard = 0;
        ::_exit(fs.placeNewFile(from, (dir / "target").string(), guard) == EMFILE && guard == 0 ? 0 : 3);
    };
    EXPECT_EXIT(placeWithoutDescriptors(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"made"});
}

// A file is placed only where nothing is: a file, a link (one that leads nowhere too) or a folder
// there refuses it and stays as it was, and so does the file to place. Only a regular file is
// placed. A placed file taken back goes only while it is still the file placed.
TEST_F(TemporaryFiles, APlacedFileReplacesNothingAndIsTakenBackOnlyAsItself) {
    const std::string from = (dir / "made").string();
    const struct {
        const char* name;
        void (*make)(const fs::path& target);
        int rc;
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, 0},
        {"a file", [](const fs::path& target) { std::ofstream(target) << "the user's"; }, EEXIST},
        {"a link", [](const fs::path& target) { fs::create_symlink(target.parent_path() / "made", target); }, EEXIST},
        {"a link to nothing", [](const fs::path& target) { fs::create_symlink("nowhere", target); }, EEXIST},
        {"a folder", [](const fs::path& target) { fs::create_directory(target); }, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir / "target";
        std::ofstream(from) << "made by the job";
        c.make(target);
        const auto before = fs::symlink_status(target).type();
        PlacedGuard guard = 0;
        EXPECT_EQ(realFileSystem().placeNewFile(from, target.string(), guard), c.rc);
        EXPECT_EQ(guard != 0, c.rc == 0);
        if (c.rc == 0) {
            EXPECT_EQ(readWholeFile(target.string()), "made by the job");
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(takeBackPlacedFile(guard), 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        } else {
            EXPECT_EQ(readWholeFile(from), "made by the job");
            EXPECT_EQ(fs::symlink_status(target).type(), before);
        }
        fs::remove_all(target);
        fs::remove(from);
    }
    fs::create_directory(dir / "folder");
    PlacedGuard guard = 0;
    EXPECT_EQ(realFileSystem().placeNewFile((dir / "folder").string(), (dir / "target").string(), guard), EINVAL);

    std::ofstream(from) << "made by the job";
    ASSERT_EQ(realFileSystem().placeNewFile(from, (dir / "target").string(), guard), 0);
    fs::remove(dir / "target");
    std::ofstream(dir / "target") << "written since";
    EXPECT_EQ(takeBackPlacedFile(guard), ENOENT);
    EXPECT_EQ(readWholeFile((dir / "target").string()), "written since");
}

// The lock goes with its process, however it ends: what a killed writer left is a leftover.
TEST_F(TemporaryFiles, TheTemporaryOfAKilledWriterIsALeftover) {
    GTEST_FLAG_SET(death_test_style, "fast");
    auto writeAndDie = [&] {
        TemporaryFile file;
        if (realFileSystem().createTemporary((dir / "out.json").string(), file) != 0) ::_exit(2);
        ::raise(SIGKILL);
    };
    EXPECT_EXIT(writeAndDie(), testing::KilledBySignal(SIGKILL), "");
    ASSERT_EQ(namesIn(dir).size(), 1u);
    removeStaleTemporaries(dir.string());
    EXPECT_TRUE(namesIn(dir).empty());

    // A working folder too, with what its job wrote.
    auto workAndDie = [&] {
        std::string working;
        if (realFileSystem().makeTemporaryFolder((dir / "out.R3D").string(), working) != 0) ::_exit(2);
        std::ofstream(working + "/clip_001.R3D") << "partial";
        ::raise(SIGKILL);
    };
    EXPECT_EXIT(workAndDie(), testing::KilledBySignal(SIGKILL), "");
    ASSERT_EQ(namesIn(dir).size(), 1u);
    resetStaleTemporaryFolders();
    std::string mine;
    ASSERT_EQ(realFileSystem().makeTemporaryFolder((dir / "out.R3D").string(), mine), 0);
    EXPECT_EQ(namesIn(dir), std::set<std::string>{fs::path(mine).filename().string()});
    EXPECT_EQ(realFileSystem().removeTemporaryFolder(mine), 0);
    EXPECT_TRUE(namesIn(dir).empty());
}

}  // namespace
}  // namespace platform
