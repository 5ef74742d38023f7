/*
 * Finds the panel's queued task files, the ids of tasks that failed, and which tasks to keep.
 * listPanelTasks walks every queue folder under Queue/Panel and sorts all tasks newest first.
 * selectTasksToKeep relies on that order: the first five tasks met in a queue are its newest.
 * getFailedTaskIds gathers ids from the ErrorTasks folder names and from the ErrorSessions logs
 * that addStartedTaskIds parses. It is called only when a queue needs it.
 */
#include "support/panelTasks.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "core/FileOperations.h"
#include "core/FilePath.h"
#include "core/qvLogging.h"
#include "support/supportFiles.h"

namespace {

constexpr std::string_view kMainSuffix = "_main.json";
constexpr std::string_view kDataSuffix = "_data.json";
constexpr std::string_view kTaskStartedMarker = "[QV_TASK_STARTED]";
constexpr std::string_view kTaskPrefix = " - task ";
// How many tasks per queue are kept whether or not they failed.
constexpr std::size_t kKeptTasksPerQueue = 5;
// Session logs are the panel's text logs; a larger file is not one of them.
constexpr std::size_t kMaxSessionLogBytes = std::size_t{256} << 20;

// Compares the tail only when the text is long enough, so a short text never forms an out-of-range
// substring.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void addQueueTasks(const qvUtf8String& queuePath, const qvUtf8String& queueName, std::vector<PanelTask>& tasks) {
    std::vector<qvUtf8String> names;
    listFolder(queuePath, names, true);
    for (const qvUtf8String& name : names) {
        // The name must be longer than the suffix, so the id is never empty; a file named just
        // "_main.json" is skipped.
        if (name.size() <= kMainSuffix.size() || !endsWith(name, kMainSuffix)) continue;
        PanelTask task;
        task.queueFolder = queueName;
        task.taskId = qvUtf8String(name.substr(0, name.size() - kMainSuffix.size()));
        task.mainFilePath = joinPath(queuePath, name);
        platform::FileInfo info;
        // When the info call fails, the task is still listed, with the unknown time, and sorts
        // last.
        if (platform::fileSystem().info(task.mainFilePath, false, info) == 0) {
            // The task files are read later: a link or a special file is not a task file.
            if (info.kind != platform::FileKind::File) continue;
            task.mainWriteTime = toFileClock(info.modifiedSeconds, info.modifiedNanoseconds);
        }
        // A data file counts only as "<id>_data.json" in the same queue folder that passes
        // isRegularFileEntry; otherwise the path stays empty.
        const qvUtf8String dataPath = joinPath(queuePath, task.taskId + std::string(kDataSuffix));
        if (isRegularFileEntry(dataPath)) task.dataFilePath = dataPath;
        tasks.push_back(std::move(task));
    }
}

}  // namespace

// Entries of Queue/Panel that are not folders are ignored.
std::vector<PanelTask> listPanelTasks(const qvUtf8String& appDataFolder) {
    std::vector<PanelTask> tasks;
    FilePath panelFolder(appDataFolder);
    panelFolder.append("Queue").append("Panel");
    std::vector<qvUtf8String> queues;
    listFolder(panelFolder.getPath(), queues, true);
    for (const qvUtf8String& queue : queues) {
        const qvUtf8String queuePath = joinPath(panelFolder.getPath(), queue);
        if (isFolderEntry(queuePath)) addQueueTasks(queuePath, queue, tasks);
    }
    // The comparator sorts newest first, and unknown times, the smallest value, go last.
    // stable_sort keeps folder listing order among equal times.
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const PanelTask& a, const PanelTask& b) { return a.mainWriteTime > b.mainWriteTime; });
    return tasks;
}

// Each marker is read up to the end of its line. After the first " - task " on that line, the id
// runs to the next space or tab. Example: "[QV_TASK_STARTED] x - task 42 run" gives "42". A marker
// without the prefix, or with a space right after it, adds nothing. The search resumes after the
// marker, so two markers on one line each count.
void addStartedTaskIds(const std::string& sessionLog, std::set<qvUtf8String>& ids) {
    const std::string_view text(sessionLog);
    std::size_t marker = text.find(kTaskStartedMarker);
    while (marker != std::string_view::npos) {
        std::size_t lineEnd = text.find_first_of("\r\n", marker);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        const std::string_view line = text.substr(marker, lineEnd - marker);
        const std::size_t prefix = line.find(kTaskPrefix);
        if (prefix != std::string_view::npos) {
            const std::string_view rest = line.substr(prefix + kTaskPrefix.size());
            const std::string_view id = rest.substr(0, rest.find_first_of(" \t"));
            if (!id.empty()) ids.insert(qvUtf8String(id));
        }
        marker = text.find(kTaskStartedMarker, marker + kTaskStartedMarker.size());
    }
}

std::set<qvUtf8String> getFailedTaskIds() {
    std::set<qvUtf8String> ids;
    qvUtf8String logFolder;
    // Without a log folder the set stays empty, so no task beyond the first five is kept.
    if (getLogFolder(logFolder).error) return ids;

    const qvUtf8String errorTasks = joinPath(logFolder, "ErrorTasks");
    std::vector<qvUtf8String> names;
    listFolder(errorTasks, names, true);
    for (const qvUtf8String& name : names) {
        if (isFolderEntry(joinPath(errorTasks, name))) ids.insert(name);
    }

    const qvUtf8String errorSessions = joinPath(logFolder, "ErrorSessions");
    listFolder(errorSessions, names, true);
    std::string text;
    for (const qvUtf8String& name : names) {
        // Only logs read without error are parsed. The size limit keeps one huge file from being
        // loaded whole.
        if (!readWholeFile(joinPath(errorSessions, name), text, kMaxSessionLogBytes, platform::kNoLinks).error)
            addStartedTaskIds(text, ids);
    }
    return ids;
}

// Keeps the input order. Example: a queue of seven tasks keeps its five newest, plus the sixth and
// seventh only if their ids are in the failed set. Ids are matched across all queues, not per
// queue.
std::vector<PanelTask> selectTasksToKeep(const std::vector<PanelTask>& tasks) {
    // The session logs are read only when some queue holds more tasks than are always kept.
    std::set<qvUtf8String> failed;
    bool failedKnown = false;
    std::map<qvUtf8String, std::size_t> keptPerQueue;
    std::vector<PanelTask> kept;
    for (const PanelTask& task : tasks) {
        // operator[] starts each new queue's count at zero.
        std::size_t& count = keptPerQueue[task.queueFolder];
        if (count < kKeptTasksPerQueue) {
            ++count;
            kept.push_back(task);
            continue;
        }
        // The failed ids are gathered at most once, when the first queue goes past five tasks; an
        // empty result is not looked up again.
        if (!failedKnown) {
            failed = getFailedTaskIds();
            failedKnown = true;
        }
        if (failed.count(task.taskId) != 0) kept.push_back(task);
    }
    return kept;
}
