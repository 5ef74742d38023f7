#include "platform/heldRecord.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"

namespace platform {
namespace {

std::vector<std::string> visitAll(const std::string& folder, bool removeThem,
                                  RecordsVisited which = RecordsVisited::Abandoned) {
    std::vector<std::string> texts;
    visitRecords(folder, which, [&](const std::string& text) {
        texts.push_back(text);
        return removeThem;
    });
    return texts;
}

// A held record is skipped, as a running process's would be; once let go it is read and removed
// at the visitor's word. A record a dead process was writing goes unread, one a running process
// writes stays; other entries of the folder are never touched.
TEST(HeldRecord, OnlyRecordsNoProcessHoldsAreVisited) {
    ScratchFolder folder("wfrecord_");
    folder.write("notes.txt", "not a record");
    folder.write(".12-1", "complete, but its writer died before naming it");
    folder.write(".13-1", "being written");
    folder.write(".14-x", "not a name of ours");
    folder.write(".15-0a1b2c3d4e5f6", "complete, its writer died");
    folder.write("16-2.record", "an earlier version's record\n");
    FileLock writer;
    ASSERT_EQ(writer.tryLockExisting(folder.path(".13-1")), 0);
    auto held = std::make_unique<HeldRecord>();
    ASSERT_EQ(held->create(folder.root(), "first\n"), 0);
    HeldRecord removed;
    ASSERT_EQ(removed.create(folder.root(), "second\n"), 0);
    EXPECT_NE(held->path(), removed.path());
    removed.remove();
    EXPECT_FALSE(removed.isHeld());

    // Held, by this very process; the earlier version's record is read as ever.
    EXPECT_EQ(visitAll(folder.root(), true), std::vector<std::string>{"an earlier version's record\n"});
    EXPECT_EQ(readWholeFile(held->path()), "first\n");

    const std::string path = held->path();
    held.reset();  // as when the process ends: the file stays, its lock goes
    EXPECT_EQ(visitAll(folder.root(), false), std::vector<std::string>{"first\n"});
    EXPECT_EQ(visitAll(folder.root(), true), std::vector<std::string>{"first\n"});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(visitAll(folder.root(), true).empty());
    EXPECT_EQ(readWholeFile(folder.path("notes.txt")), "not a record");
    EXPECT_FALSE(std::filesystem::exists(folder.path(".12-1")));
    EXPECT_FALSE(std::filesystem::exists(folder.path(".15-0a1b2c3d4e5f6")));
    EXPECT_EQ(readWholeFile(folder.path(".13-1")), "being written");
    EXPECT_EQ(readWholeFile(folder.path(".14-x")), "not a name of ours");

    HeldRecord nowhere;
    EXPECT_NE(nowhere.create(folder.path("missing"), "x"), 0);
    EXPECT_FALSE(nowhere.isHeld());
}

// A process that holds what records tell of reads every complete record, held by a running
// process or not; of those it is done with, only the ones nobody holds go. Records being written
// are left to the visits of abandoned records.
TEST(HeldRecord, EveryCompleteRecordIsVisitedAndOnlyUnheldOnesRemoved) {
    ScratchFolder folder("wfrecord_");
    folder.write(".15-0a1b2c3d4e5f6", "its writer died before naming it");
    folder.write("16-2.record", "abandoned\n");
    HeldRecord held;
    ASSERT_EQ(held.create(folder.root(), "held\n"), 0);
    std::vector<std::string> texts = visitAll(folder.root(), true, RecordsVisited::Every);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"abandoned\n", "held\n"}));
    EXPECT_EQ(readWholeFile(held.path()), "held\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path("16-2.record")));
    EXPECT_TRUE(std::filesystem::exists(folder.path(".15-0a1b2c3d4e5f6")));
}

// Records live only in a folder of the user's own, itself and not through a link: another folder
// is neither written into, read nor emptied.
TEST(HeldRecord, OnlyAFolderOfTheUsersOwnHoldsRecords) {
    ScratchFolder scratch("wfrecord_");
    ScratchFolder elsewhere("wfrecord_elsewhere_");
    elsewhere.write("notes.record", "the user's notes");
    elsewhere.write(".12-34", "the user's hidden file");
    std::filesystem::create_directory(scratch.path("own"));
    std::filesystem::create_directory_symlink(elsewhere.root(), scratch.path("link"));
    scratch.write("file", "a file");
    const bool root = ::geteuid() == 0;
    if (root) {
        std::filesystem::create_directory(scratch.path("another's"));
        ASSERT_EQ(::chown(scratch.path("another's").c_str(), 4242, 4242), 0);
    }
    const struct {
        const char* name;
        std::vector<int> refused;  // what checkRecordFolder may say
    } cases[] = {
        {"own", {0}}, {"missing", {ENOENT}}, {"link", {ELOOP, ENOTDIR}}, {"file", {ENOTDIR}}, {"another's", {EPERM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another's" && !root) continue;  // made only with root's rights
        const std::string folder = scratch.path(c.name);
        const int refused = checkRecordFolder(folder);
        EXPECT_NE(std::find(c.refused.begin(), c.refused.end(), refused), c.refused.end()) << refused;
        HeldRecord record;
        EXPECT_EQ(record.create(folder, "text\n"), refused);
        EXPECT_EQ(record.isHeld(), refused == 0);
        EXPECT_EQ(visitAll(folder, true).size(), 0U);
        EXPECT_EQ(visitAll(folder, true, RecordsVisited::Every),
                  (refused == 0 ? std::vector<std::string>{"text\n"} : std::vector<std::string>{}));
    }
    EXPECT_EQ(readWholeFile(elsewhere.path("notes.record")), "the user's notes");
    EXPECT_EQ(readWholeFile(elsewhere.path(".12-34")), "the user's hidden file");
}

// Runs that are each the first process of their own PID namespace share one process id: a record
// never takes the place of another run's, whatever names that run's records have.
TEST(HeldRecord, ARecordNeverReplacesAnotherRunsOfTheSameProcessId) {
    ScratchFolder folder("wfrecord_");
    std::set<std::string> others;
    for (int n = 1; n <= 1000; ++n)
        others.insert(folder.write(std::to_string(::getpid()) + "-" + std::to_string(n) + ".record", "other run\n"));
    std::vector<std::unique_ptr<HeldRecord>> held;
    for (int n = 0; n < 3; ++n) {
        held.push_back(std::make_unique<HeldRecord>());
        ASSERT_EQ(held.back()->create(folder.root(), "this run\n"), 0);
        EXPECT_EQ(others.count(held.back()->path()), 0U) << held.back()->path();
        EXPECT_EQ(readWholeFile(held.back()->path()), "this run\n");
    }
    for (const std::string& path : others)
        ASSERT_EQ(readWholeFile(path), "other run\n") << path;
    EXPECT_EQ(visitAll(folder.root(), false).size(), others.size());
}

}  // namespace
}  // namespace platform
