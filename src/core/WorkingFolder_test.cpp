#include "core/WorkingFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"
#include "platform/temporaryFiles.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A job's files reach their final names only once placed, and stay there only once reported:
// an object that goes before keepPlaced() takes back what it placed and its folder with what
// the job left in it.
TEST(WorkingFolderTest, WhatIsNotReportedGoesWithTheObject) {
    ScratchFolder scratch("wf-working-");
    const std::string output = scratch.path("clip.braw");
    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        {
            WorkingFolder working;
            ASSERT_FALSE(working.make(output).error);
            EXPECT_EQ(working.path().toStdString().rfind(scratch.root() + "/.wftmp-", 0), 0u) << working.path();
            std::ofstream(working.path().toStdString() + "/clip.braw") << "new clip";
            std::ofstream(working.path().toStdString() + "/partial") << "left";
            ASSERT_FALSE(working.place(working.path() + "/clip.braw", output).error);
            // The folder's mark is no file of the job.
            EXPECT_EQ(working.entryNames(), std::vector<qvUtf8String>{"partial"});
            EXPECT_EQ(working.fileNames(), std::vector<qvUtf8String>{"partial"});
            working.remove();
            EXPECT_EQ(namesIn(scratch.root()), std::set<std::string>{"clip.braw"});
            if (reported) working.keepPlaced();
        }
        EXPECT_EQ(namesIn(scratch.root()), reported ? std::set<std::string>{"clip.braw"} : std::set<std::string>{});
        fs::remove(output);
    }
}

TEST(WorkingFolderTest, FailuresSayWhyAndReplaceNothing) {
    ScratchFolder scratch("wf-working-");
    scratch.write("file", "a file");
    WorkingFolder nowhere;
    EXPECT_TRUE(nowhere.make(scratch.path("missing/clip.braw")).is(QvErrorKind::NotFound));
    EXPECT_TRUE(nowhere.make(scratch.path("file/clip.braw")).is(QvErrorKind::NotRegular));
    EXPECT_FALSE(nowhere.isMade());

    WorkingFolder working;
    ASSERT_FALSE(working.make(scratch.path("clip.braw")).error);
    const std::string made = working.path().toStdString() + "/clip.braw";
    std::ofstream(made) << "new clip";
    const QvResult placed = working.place(qvUtf8String(made), qvUtf8String(scratch.path("file")));
    EXPECT_TRUE(placed.is(QvErrorKind::Exists));
    EXPECT_EQ(placed.messageText(), scratch.path("file") + " : File exists");
    EXPECT_EQ(readWholeFile(scratch.path("file")), "a file");
    EXPECT_FALSE(working.hasPlaced());
}

// A job given up on may still write: its folder outlives the object, held, until the process ends.
TEST(WorkingFolderTest, AFolderLeftToAJobStays) {
    ScratchFolder scratch("wf-working-");
    std::string left;
    {
        WorkingFolder working;
        ASSERT_FALSE(working.make(scratch.path("clip_001.R3D")).error);
        left = working.path().toStdString();
        working.leave();
    }
    EXPECT_TRUE(fs::is_directory(left));
    platform::resetStaleTemporaryFolders();
    platform::removeStaleTemporaries(scratch.root());  // another run's sweep: still held
    EXPECT_TRUE(fs::is_directory(left));
    platform::untrackTemporaryFolder(left);
}

}  // namespace
