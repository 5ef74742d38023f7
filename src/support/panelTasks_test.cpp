/*
 * Tests the panel task listing and the choice of tasks to keep, on a temporary app-data tree built
 * by TempAppDataEnv. listPanelTasks is expected to collect "<id>_main.json" files from each queue
 * folder under Queue/Panel, newest main file first. selectTasksToKeep is expected to keep the five
 * newest tasks of each queue plus older ones marked as failed under the log folder. Each test
 * writes task files with chosen modification times before calling the functions under test.
 */
#include "support/panelTasks.h"

#include <gtest/gtest.h>

#include "core/qvLogging_testkit.h"
#include "support/supportFiles.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

namespace {

class PanelTasksTest : public ::testing::Test {
protected:
    // Queue folders sit under "Queue/Panel" of the app-data folder; an empty name gives the Panel
    // folder itself.
    fs::path queue(const std::string& name) const { return fs::path(env.appDataFolder()) / "Queue" / "Panel" / name; }
    // Task <id> in <queueName>, its main file written at the given time.
    void addTask(const std::string& queueName, const std::string& id, long long time, bool withData = true) const {
        writeFile(queue(queueName) / (id + "_main.json"), "{}");
        // The time is set after the write, so the main file's modification time is exactly the
        // given seconds and the listing order can be predicted.
        setModified(queue(queueName) / (id + "_main.json"), time);
        // Leaving out the data file lets a test check that dataFilePath comes back empty.
        if (withData) writeFile(queue(queueName) / (id + "_data.json"), "{}");
    }
    // Flattens tasks to "queue/id" so that order and queue membership are compared in a single
    // vector.
    static std::vector<std::string> ids(const std::vector<PanelTask>& tasks) {
        std::vector<std::string> out;
        for (const PanelTask& t : tasks)
            out.push_back(t.queueFolder + "/" + t.taskId);
        return out;
    }

    TempAppDataEnv env;
};

}  // namespace

// Only x, y and z are listed; the other entries set up below must all be left out.
TEST_F(PanelTasksTest, listsTaskFilesNewestFirst) {
    addTask("A", "x", 1700000000);
    addTask("A", "y", 1700000500, false);
    addTask("B", "z", 1600000000);
    // A main file with an empty id before "_main.json".
    writeFile(queue("A") / "_main.json", "{}");
    writeFile(queue("A") / "notes.txt", "");
    // A main file lying loose in the Panel folder, outside any queue.
    writeFile(queue("") / "loose_main.json", "{}");
    // A link to a real main file, which must not be listed a second time.
    fs::create_symlink(queue("A") / "x_main.json", queue("A") / "linked_main.json");
    writeFile(fs::path(env.root()) / "outside" / "o_main.json", "{}");
    // A queue folder that is a link to a folder outside the tree.
    fs::create_directory_symlink(fs::path(env.root()) / "outside", queue("L"));

    const std::vector<PanelTask> tasks = listPanelTasks(env.appDataFolder());
    // The order follows write time across queues: y (1700000500), then x (1700000000), then z
    // (1600000000).
    ASSERT_EQ(ids(tasks), (std::vector<std::string>{"A/y", "A/x", "B/z"}));
    EXPECT_EQ(tasks[1].mainFilePath, (queue("A") / "x_main.json").string());
    EXPECT_EQ(tasks[1].dataFilePath, (queue("A") / "x_data.json").string());
    // The seconds and nanoseconds are converted to the same file-clock count that the listing
    // reports.
    EXPECT_EQ(tasks[1].mainWriteTime, toFileClock(1700000000, 0));
    EXPECT_EQ(tasks[0].dataFilePath, "");
}

// With no Queue folder at all, both the listing and the selection come back empty.
TEST_F(PanelTasksTest, noQueueGivesNoTask) {
    EXPECT_TRUE(listPanelTasks(env.appDataFolder()).empty());
    EXPECT_TRUE(selectTasksToKeep({}).empty());
}

// A marker line yields the word after " - task ", up to the next whitespace, on the same line. The
// set sorts the ids, so "b" then "a" in the log reads as {"a", "b"}.
TEST(addStartedTaskIds, readsTheIdentifierOfEveryMarkerLine) {
    const struct {
        const char* log;
        std::vector<std::string> ids;
    } cases[] = {
        {"12:00 [QV_TASK_STARTED] consolidation - task abc\tmore\n", {"abc"}},
        {"[QV_TASK_STARTED] x - task abc def", {"abc"}},
        {"line - task abc\n", {}},
        {"[QV_TASK_STARTED] x - task \n", {}},
        {"[QV_TASK_STARTED] x\n - task abc\n", {}},
        {"[QV_TASK_STARTED] - task one [QV_TASK_STARTED] - task two\r\n", {"one", "two"}},
        {"[QV_TASK_STARTED] - task b\r[QV_TASK_STARTED] - task a", {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::set<qvUtf8String> found;
        addStartedTaskIds(c.log, found);
        EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), c.ids) << c.log;
    }
}

// Seven tasks t1..t7 are written ten seconds apart, so t7 is the newest. A task counts as failed
// when a folder named by its id exists under ErrorTasks, or when its id appears on a marker line
// in an ErrorSessions log.
TEST_F(PanelTasksTest, keepsFiveNewestPerQueueAndOlderFailedOnes) {
    const fs::path logs = env.logFolder();
    struct Case {
        const char* name;
        void (*failures)(const fs::path& logs);
        std::vector<std::string> kept;
    };
    const std::vector<std::string> newestFive = {"A/t7", "A/t6", "A/t5", "A/t4", "A/t3"};
    const Case cases[] = {
        {"none failed", [](const fs::path&) {}, newestFive},
        {"oldest in ErrorTasks",
         [](const fs::path& l) { fs::create_directories(l / "ErrorTasks" / "t1"); },
         {"A/t7", "A/t6", "A/t5", "A/t4", "A/t3", "A/t1"}},
        {"a file in ErrorTasks is no failure", [](const fs::path& l) { writeFile(l / "ErrorTasks" / "t1", ""); },
         newestFive},
        {"oldest announced by a session log",
         [](const fs::path& l) {
             writeFile(l / "ErrorSessions" / "s.log", "[QV_TASK_STARTED] Consolidation - task t2\tstarted\n");
         },
         {"A/t7", "A/t6", "A/t5", "A/t4", "A/t3", "A/t2"}},
        {"a failed task among the newest lets no sixth in",
         [](const fs::path& l) { fs::create_directories(l / "ErrorTasks" / "t7"); }, newestFive},
    };
    for (int i = 1; i <= 7; ++i)
        addTask("A", "t" + std::to_string(i), 1700000000 + i * 10);
    // The listing is taken once; only the failure markers change from case to case.
    const std::vector<PanelTask> tasks = listPanelTasks(env.appDataFolder());
    for (const Case& c : cases) {
        // Both failure folders are cleared first so that one case's markers do not reach the next.
        fs::remove_all(logs / "ErrorTasks");
        fs::remove_all(logs / "ErrorSessions");
        c.failures(logs);
        EXPECT_EQ(ids(selectTasksToKeep(tasks)), c.kept) << c.name;
    }
}

// Each B task is five seconds newer than the A task with the same number, so the kept list
// alternates B and A. a1 and b1 drop out because each queue keeps its own five.
TEST_F(PanelTasksTest, countsQueuesApart) {
    for (int i = 1; i <= 6; ++i) {
        addTask("A", "a" + std::to_string(i), 1700000000 + i * 10);
        addTask("B", "b" + std::to_string(i), 1700000005 + i * 10);
    }
    EXPECT_EQ(
        ids(selectTasksToKeep(listPanelTasks(env.appDataFolder()))),
        (std::vector<std::string>{"B/b6", "A/a6", "B/b5", "A/a5", "B/b4", "A/a4", "B/b3", "A/a3", "B/b2", "A/a2"}));
}
