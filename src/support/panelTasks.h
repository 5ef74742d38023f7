#pragma once
// The panel's task files: its task queue ("Queue/Panel/<queue>/<id>_main.json" and
// "<id>_data.json" in the application-data folder), the failed tasks it recorded in the log
// folder, and the choice of tasks whose files go into the support archive. Only reads.

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "core/qvUtf8String.h"

// One task of the panel's queue.
struct PanelTask {
    qvUtf8String queueFolder;  // name of the queue folder, not a path
    qvUtf8String taskId;       // the main file's name without "_main.json"
    qvUtf8String mainFilePath;
    qvUtf8String dataFilePath;  // empty when the task has no data file
    // Last write of the main file as a file-clock count; the smallest value when unknown.
    std::int64_t mainWriteTime = std::numeric_limits<std::int64_t>::min();
};

// Every task of every queue folder, newest first (unknown times last).
std::vector<PanelTask> listPanelTasks(const qvUtf8String& appDataFolder);

// Identifiers of failed tasks: the sub-folders of Logs/ErrorTasks and the tasks that the
// session logs in Logs/ErrorSessions announce with "[QV_TASK_STARTED] ... - task <id>".
std::set<qvUtf8String> getFailedTaskIds();
// The same, for the session-log text alone.
void addStartedTaskIds(const std::string& sessionLog, std::set<qvUtf8String>& ids);

// Per queue folder the five first tasks of the list, then only those that failed; in order.
std::vector<PanelTask> selectTasksToKeep(const std::vector<PanelTask>& tasks);
