#pragma once
// The task history table of the support archive ("Wrenfold_TasksHistory.tsv"): one row per task
// of the panel's queue, 13 cells from its main file and 18 summary cells from its data file. The
// summaries are cached ("ZipLogsTasksSummaryCache.txt") by the data file's size and write time,
// so an unchanged data file is not read again. Nothing here throws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "support/panelTasks.h"

// Writes the table at tablePath (the result of that write) and rewrites the cache on the way.
QvResult writeTasksHistoryFile(const std::vector<PanelTask>& tasks, const qvUtf8String& cachePath,
                               const qvUtf8String& tablePath);

// The 18 summary cells of a data file, joined by tabs, each cut and cleaned.
std::string summarizeTaskData(const qvUtf8String& dataFilePath);

// Value readers: a string's characters, "true"/"false", a number's decimal form truncated
// toward zero (saturated to the 64-bit range); empty for anything else or a missing member.
std::string getJsonText(const rapidjson::Value& value, const char* key);
std::int64_t getJsonInt64(const rapidjson::Value& value, const char* key, std::int64_t defaultValue);
// The member's value; null when value is not an object or has no such member.
const rapidjson::Value* getJsonMember(const rapidjson::Value& value, const char* key);

// The first bytes up to maxBytes (never cutting a UTF-8 character), tabs and line breaks as spaces.
std::string cleanCell(std::string_view text, std::size_t maxBytes);
// Local time of a file-clock count as "%Y-%m-%d %H:%M"; empty when it has none.
std::string formatFileTime(std::int64_t fileTime);

// How many data files were summarised (read and parsed) since the process started.
std::size_t summarizedDataFileCount();
