/*
 * Tests the copy of one file of a job and the job-wide progress line it prints: how the percentage
 * is formatted and capped, the lines printed as two copies advance one shared CopyProgress, how a
 * missing source is reported, and failures that must keep each file's own error text while leaving
 * the destination and the folder as they were. The CopyFile fixture gives each test a fresh
 * scratch folder, and tests capture standard output around startCopyProgress and copyFile because
 * both print. One DeclaredFiles per test records each destination written, so later copies are
 * checked against earlier ones.
 */
#include "media/copyFileWin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/DeclaredFiles.h"
#include "core/scopedState_testkit.h"
#include "media/command_copyFiles.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

namespace fs = std::filesystem;

// Six significant digits: 100/3 prints "33.3333" and 0.00123456789 prints "0.00123457". 150 is
// capped to 100 before formatting, while 99.99999 rounds up to "100" only when printed.
TEST(CopyProgressLine, PrintsAtMostSixDigitsAndNeverAbove100) {
    const struct {
        int index;
        double percent;
        const char* text;
    } cases[] = {
        {0, 50.0, "50"},
        {0, 100.0, "100"},
        {2, 100.0 / 3.0, "33.3333"},
        {1, 12.5, "12.5"},
        {0, 0.00123456789, "0.00123457"},
        {0, 150.0, "100"},
        {7, 99.9994, "99.9994"},
        {7, 99.99999, "100"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copyProgressLine(c.index, c.percent),
                  "<<{\"currentFileIndex\": " + std::to_string(c.index) + ",\"progress\": " + c.text + "}>>\n");
    }
}

// A fresh folder per test; standard output is captured while a test copies.
class CopyFile : public testing::Test {
protected:
    std::string path(const std::string& name) const { return scratch.path(name); }
    std::string write(const std::string& name, const std::string& bytes) const { return scratch.write(name, bytes); }
    static std::string read(const std::string& file) { return readWholeFile(file); }
    static CopyFileInfos infos(const std::string& from, const std::string& to) {
        CopyFileInfos file;
        file.inputFile = from;
        file.outFilepath = to;
        return file;
    }

    // Its root, kept in dir, is listed by the tests to prove that no temporary file was left
    // behind.
    ScratchFolder scratch{"wf_copyfile_"};
    std::string dir = scratch.root();
};

// Both files share one 200-byte job. The first file's chunk gives (100 + 0) / 200 = 50 and the
// second's gives (100 + 100) / 200 = 100. The start line always shows index 0 and "0.0", whatever
// index the copies use.
TEST_F(CopyFile, TwoFilesOf100BytesReport50Then100) {
    CopyFileInfos first = infos(write("a", std::string(100, 'a')), path("a.copy"));
    CopyFileInfos second = infos(write("b", std::string(100, 'b')), path("b.copy"));
    testing::internal::CaptureStdout();
    CopyProgress progress = startCopyProgress(200);
    DeclaredFiles files;
    EXPECT_FALSE(copyFile(first, 4, progress, files).error);
    EXPECT_FALSE(copyFile(second, 4, progress, files).error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<<{\"currentFileIndex\": 0,\"progress\": 0.0}>>\n"
              "<<{\"currentFileIndex\": 4,\"progress\": 50}>>\n"
              "<<{\"currentFileIndex\": 4,\"progress\": 100}>>\n");
    EXPECT_TRUE(first.success);
    EXPECT_TRUE(second.success);
    EXPECT_EQ(first.details, "");
    EXPECT_EQ(read(path("b.copy")), std::string(100, 'b'));
    // copyDoneBytes sums the counted sizes of both sources after each copy.
    EXPECT_EQ(progress.copyDoneBytes, 200u);
}

TEST_F(CopyFile, JobOfZeroBytesPrintsOnlyTheStartLine) {
    CopyFileInfos file = infos(write("a", "abc"), path("a.copy"));
    testing::internal::CaptureStdout();
    // With a total of 0, chunkFinished returns before dividing, so only the start line appears
    // even though the file is still copied.
    CopyProgress progress = startCopyProgress(0);
    DeclaredFiles files;
    EXPECT_FALSE(copyFile(file, 0, progress, files).error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<<{\"currentFileIndex\": 0,\"progress\": 0.0}>>\n");
    EXPECT_EQ(read(path("a.copy")), "abc");
}

// Also a source the job counted and that went away before its copy: the copy takes the count's
// look at it, and finds out only when it opens it.
TEST_F(CopyFile, MissingSourceIsReportedInTheRecordOnly) {
    // In the counted run, countedSource is set from a real look and the file is then removed.
    // copyFile meets ENOENT from the copy and looks again through sourceFound, instead of failing
    // right away.
    for (const bool counted : {false, true}) {
        SCOPED_TRACE(counted ? "removed after the count" : "never there");
        write("dst", "kept");
        CopyFileInfos file = infos(path("src"), path("dst"));
        if (counted) {
            write("src", "counted bytes");
            platform::FileInfo look;
            ASSERT_EQ(platform::fileSystem().info(file.inputFile, true, look), 0);
            file.countedSource = look;
            ASSERT_TRUE(fs::remove(file.inputFile));
        }
        testing::internal::CaptureStdout();
        CopyProgress progress = startCopyProgress(10);
        DeclaredFiles files;
        EXPECT_FALSE(copyFile(file, 1, progress, files).error);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(file.success);
        EXPECT_EQ(file.details, "Input File not found");
        // Neither run adds the size. The first returns before counting, and the second returns
        // before the addition that follows the copy.
        EXPECT_EQ(progress.copyDoneBytes, 0u);
        EXPECT_EQ(read(path("dst")), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary was left";
    }
}

// Each failure carries its own text, never an earlier file's or an empty one.
TEST_F(CopyFile, FailuresCarryTheirOwnText) {
    write("a", "abc");
    fs::create_directory(path("folder"));
    // The working folder is the scratch folder, where "a" exists, so the relative case can only
    // fail through the absolute-path check and not through a failed lookup.
    ScopedWorkingFolder workingFolder(dir);
    const struct {
        std::string from, to, details;
    } cases[] = {
        {path("a"), path("none/a"), "No such file or directory"},
        {path("a"), path("folder"), "Is a directory"},
        {path("a"), path("a"), "Invalid argument"},
        {path("folder"), path("x"), "Is a directory"},
        {"a", path("x"), "Path is not absolute : a"},
        {path("a"), "x", "Path is not absolute : x"},
        {path("a"), "D:\\Media\\a.mov", "Path is not absolute : D:\\Media\\a.mov"},
        {path("a"), "", "Path is not absolute : "},
    };
    testing::internal::CaptureStdout();
    // Every case that gets past the source look adds its 3 bytes to copyDoneBytes, so the
    // percentage can pass 100; copyProgressLine caps it.
    CopyProgress progress = startCopyProgress(3);
    DeclaredFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        CopyFileInfos file = infos(c.from, c.to);
        const QvResult result = copyFile(file, 0, progress, files);
        EXPECT_TRUE(result.error);
        EXPECT_EQ(result.messageText(), c.details);
        EXPECT_FALSE(file.success);
        EXPECT_EQ(file.details, c.details);
        // copyFile clears copyLastErrorText first, so it holds this case's text and never an
        // earlier one.
        EXPECT_EQ(progress.copyLastErrorText, c.details);
    }
    CopyFileInfos good = infos(path("a"), path("b"));
    EXPECT_FALSE(copyFile(good, 0, progress, files).error);
    EXPECT_EQ(progress.copyLastErrorText, "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read(path("a")), "abc");
    EXPECT_EQ(read(path("b")), "abc");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    // Only the source, the one good copy and the folder remain, so no failed case left a partial
    // file.
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "folder"}));
}

// A disk error in the middle of a copy: the file reports its own text, the old
// destination stays whole and no temporary file is left beside it.
TEST_F(CopyFile, FailureInTheMiddleKeepsTheOldDestination) {
    const std::string big(9 * 1024 * 1024, 'x');
    CopyFileInfos file = infos(write("big", big), write("dst", "old content"));
    platform::FaultyFileSystem faulty;
    // The copy fails once 8 MiB of the 9 MiB source have gone through, so the error comes in the
    // middle of the copy.
    faulty.failCopyAfterBytes = 8 * 1024 * 1024;
    testing::internal::CaptureStdout();
    CopyProgress progress = startCopyProgress(big.size());
    DeclaredFiles files;
    const QvResult result = copyFile(file, 0, progress, files);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.error);
    EXPECT_FALSE(file.success);
    EXPECT_EQ(file.details, "Input/output error");
    EXPECT_EQ(read(path("dst")), "old content");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"big", "dst"}));
    // A failed copy still counts the full size of its source as handled.
    EXPECT_EQ(progress.copyDoneBytes, big.size());
}

// A destination that is a file of the job, or one the user may not write, fails alone with the
// text the copy would have met, and stays as it was.
TEST_F(CopyFile, DestinationsTheJobMayNotWriteFailAlone) {
    write("a", "abc");
    const std::string command = write("copy.json", "{}");
    const std::string results = write("results.json", "[]");
    const std::string locked = write("locked", "locked");
    platform::FaultyFileSystem faulty;
    faulty.readOnly = {locked};
    DeclaredFiles files;
    // The command file is declared as read and the results file as written, so both count as files
    // of the job that no copy may overwrite.
    files.reads(command, "Json Copy Command File");
    ASSERT_FALSE(files.writes(results, "Json Results File").error);
    // "/./copy.json" spells the command file another way and is still refused. The second write to
    // b comes from the same source, so its "<device>:<inode>" text matches the one recorded and
    // the write is no clash.
    const struct {
        std::string to, details;
    } cases[] = {
        {command, "Invalid argument"},
        {dir + "/./copy.json", "Invalid argument"},
        {results, "Invalid argument"},
        {locked, "Permission denied"},
        {path("b"), ""},
        {dir + "//b", ""},  // the same copy again
    };
    testing::internal::CaptureStdout();
    // Each of the six cases counts the 3 bytes of "a", refused or not, so copyDoneBytes ends at
    // 18.
    CopyProgress progress = startCopyProgress(3 * std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        CopyFileInfos file = infos(path("a"), c.to);
        const QvResult result = copyFile(file, 0, progress, files);
        EXPECT_EQ(file.success, c.details.empty());
        EXPECT_EQ(file.details, c.details);
        EXPECT_EQ(result.messageText(), c.details);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(progress.copyDoneBytes, 3 * std::size(cases));
    EXPECT_EQ(read(command), "{}");
    EXPECT_EQ(read(results), "[]");
    EXPECT_EQ(read(locked), "locked");
    EXPECT_EQ(read(path("b")), "abc");
    // Another source onto a destination already written fails alone.
    write("other", "xyz");
    // "other" has a different device and inode, so its identity text differs from the one recorded
    // for b and the write is refused.
    CopyFileInfos file = infos(path("other"), path("b"));
    EXPECT_EQ(copyFile(file, 0, progress, files).messageText(), "Invalid argument");
    EXPECT_EQ(read(path("b")), "abc");
}

}  // namespace
