/*
 * Builds the support archive's tab-separated history of panel tasks, one line per task in reverse
 * of the given order, under a header of 31 columns. The first 13 columns come from each task's
 * main JSON file and the other 18 from its data JSON file. A data summary is reused from a cache
 * file when the data file's size and modification stamp are unchanged, and the cache is rewritten
 * on each run. The JSON accessors tolerate missing or mistyped members, and cleanCell keeps every
 * cell on one line and within a byte budget.
 */
#include "support/taskHistory.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <string_view>

#include "core/FileOperations.h"
#include "core/qvLogging.h"
#include "core/supportArchiveState.h"
#include "platform/c_runtime.h"
#include "platform/filesystem.h"
#include "support/supportFiles.h"
#include "support/supportJson.h"

namespace {

// Byte budget of each table cell; cleanCell cuts at a UTF-8 character boundary at or below it.
constexpr std::size_t kCellBytes = 300;
// Budget of the first trim-failure text, applied before the cell budget.
constexpr std::size_t kFailureBytes = 200;
// A cache file above 64 MiB is not read, which only costs recomputing every summary.
constexpr std::size_t kMaxCacheBytes = std::size_t{64} << 20;
// Stands for a time that could not be read; formatFileTime turns it into an empty cell.
constexpr std::int64_t kUnknownTime = std::numeric_limits<std::int64_t>::min();

// Indexed by the main file's type from 0 to 7; any other value is shown as a number.
const char* const kTaskTypes[] = {
    "Unknown", "Project Analysis", "Project Consolidation", "Trim/Transcode Selected Items", "Add Space Before Clips",
    "UnMerge", "Rename Tapename",  "Reorder Tracks"};
// Indexed by currentRunningSubProcess: values 1 to 11 are shown by name, 0 is never shown, and
// larger values appear as numbers.
const char* const kSteps[] = {"Unknown",
                              "Project Analysis",
                              "Project PreProcessing",
                              "Trim",
                              "Trim Control",
                              "Transcode",
                              "Copy",
                              "New Project Adapt & Relink",
                              "Final Project Control",
                              "Check Disk Space",
                              "Finalize Consolidation",
                              "Finalize Trim/Trans Selected"};

// Thirteen columns from the main file (mainCells), then eighteen from the data file
// (summarizeTaskData), matching the cell counts built below.
const char* const kHeader =
    "created\tstarted\tlastSaved\tqueueFolder\ttaskId\tpanelVersion\ttype\tstatus\t"
    "stepWhenStopped\terror\tpreviousRuns\tproject\tnewProject\toptions\tsequencesChosen\tmedias\t"
    "projectItems\ttimelineClips\ttrimTransMedias\ttrimTransPartsOk\ttrimTransPartsFailed\t"
    "trimTransPartsNotRun\tfirstTrimTransFailure\texcludedMedias\tcopiedMedias\trelinkMedias\t"
    "relinkCheckpoint\tprprojFixFailed\tprojectControlIssues\treport\tdataMB\n";

// Clamps instead of converting out of range. The literal for the maximum rounds to 2^63 as a
// double, so any value that would not fit maps to the maximum, and NaN maps to 0. Example: 1e19
// gives INT64_MAX.
std::int64_t saturatedInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t numberAsInt64(const rapidjson::Value& v) {
    if (v.IsInt64()) return v.GetInt64();
    // An unsigned value that fails IsInt64 lies above INT64_MAX, so it saturates.
    if (v.IsUint64()) return std::numeric_limits<std::int64_t>::max();
    // Fractions truncate toward zero: 2.9 gives 2, and -2.9 gives -2.
    return saturatedInt64(std::trunc(v.GetDouble()));
}

// Counts the members of an object or the elements of an array; null, missing or scalar values
// count 0.
std::size_t countOf(const rapidjson::Value* v) {
    if (!v) return 0;
    if (v->IsObject()) return v->MemberCount();
    if (v->IsArray()) return v->Size();
    return 0;
}

std::string decimal(std::int64_t n) { return std::to_string(n); }

// Every cell is cleaned and capped, so a tab inside a value can never shift the columns.
std::string join(const std::vector<std::string>& cells, std::size_t maxBytes) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) line += '\t';
        line += cleanCell(cells[i], maxBytes);
    }
    return line;
}

// Size and modification time of a file, left at -1 and kUnknownTime when the file cannot be
// queried. text() gives "size|time", which serves as the cache's validity key.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t time = kUnknownTime;
    std::string text() const { return decimal(size) + "|" + decimal(time); }
};

FileStamp stampOf(const qvUtf8String& path) {
    FileStamp stamp;
    platform::FileInfo info;
    // Queried with the same false flag as entryKind. On failure the unknown defaults stay, so a
    // file that stays unqueryable keeps matching its earlier cached stamp.
    if (platform::fileSystem().info(path, false, info) == 0) {
        stamp.size = info.size;
        stamp.time = toFileClock(info.modifiedSeconds, info.modifiedNanoseconds);
    }
    return stamp;
}

std::vector<std::string> mainCells(const PanelTask& task) {
    // Cells 0 to 12 follow the first 13 header columns.
    std::vector<std::string> cells(13);
    // lastSaved, queue folder and id come from the task record, so they are filled even when the
    // main file cannot be read.
    cells[2] = formatFileTime(task.mainWriteTime);
    cells[3] = task.queueFolder;
    cells[4] = task.taskId;
    rapidjson::Document main;
    if (readJsonFile(task.mainFilePath, main).error || !main.IsObject()) {
        // The status column carries the read failure, and the other columns taken from the file
        // stay empty.
        cells[7] = "(main file not readable)";
        return cells;
    }
    cells[0] = getJsonText(main, "creation_date");
    cells[1] = getJsonText(main, "start_date");
    // Example: version 2.1 with build 40 gives "2.1 (40)", and missing members still give " ()".
    cells[5] = getJsonText(main, "panelVersion") + " (" + getJsonText(main, "panelBuildNumber") + ")";
    const std::int64_t type = getJsonInt64(main, "type", 0);
    cells[6] = type >= 0 && type <= 7 ? kTaskTypes[type] : decimal(type);
    const std::string status = getJsonText(main, "status");
    cells[7] = status;
    const std::int64_t step = getJsonInt64(main, "currentRunningSubProcess", -1);
    // A stopped step is shown only for unfinished tasks; a finished status leaves the column empty
    // whatever step was saved.
    if (status != "finished" && status != "finished_warning" && status != "finished_error" && step > 0)
        cells[8] = step <= 11 ? kSteps[step] : decimal(step);
    cells[9] = getJsonText(main, "errorMsg");
    if (const rapidjson::Value* runs = getJsonMember(main, "previousTasksInfos"); runs && runs->IsArray()) {
        std::string text;
        bool first = true;
        for (const rapidjson::Value& run : runs->GetArray()) {
            if (!first) text += "; ";
            first = false;
            // Runs become "id(status)" entries joined by "; ".
            text += getJsonText(run, "id") + "(" + getJsonText(run, "status") + ")";
        }
        cells[10] = text;
    }
    cells[11] = getJsonText(main, "originalProjectPath");
    cells[12] = getJsonText(main, "pathNewProject");
    return cells;
}

// Fills data cells 0 and 1 (options and sequencesChosen); without userOptions both stay empty.
void summarizeOptions(const rapidjson::Value& root, std::vector<std::string>& cells) {
    const rapidjson::Value* options = getJsonMember(root, "userOptions");
    if (!options) return;
    const rapidjson::Value& o = *options;
    std::string text = getJsonText(o, "mediaProcessMode") + " " + getJsonText(o, "trimTransMode") +
                       " handles:" + getJsonText(o, "trimTransHandle");
    if (getJsonText(o, "mediaProcessMode") == "transcode")
        text += " " + getJsonText(o, "transcodePreset") + "/" + getJsonText(o, "transcodeAudioOnlyPreset");
    // getJsonText turns a boolean into "true", so either a boolean true or the string "true"
    // matches.
    if (getJsonText(o, "trimCodecsInBeta") == "true") text += " betaCodecs";
    text += " copy:" + getJsonText(o, "copyMode");
    cells[0] = text;
    // Gives either the number of chosen sequence indexes, or "all" when onlyChosenSequence is off
    // or absent.
    cells[1] = getJsonText(o, "onlyChosenSequence") == "true"
                   ? decimal(static_cast<std::int64_t>(countOf(getJsonMember(o, "listOnlyChosenSequencesIndex"))))
                   : "all";
}

// Fills cells 5 to 9 from trimTransActionObject, where each member's internalActions parts are
// counted by outcome.
void summarizeTrims(const rapidjson::Value& root, std::vector<std::string>& cells) {
    const rapidjson::Value* trims = getJsonMember(root, "trimTransActionObject");
    if (!trims || !trims->IsObject()) return;
    std::int64_t ok = 0, failed = 0, notRun = 0;
    std::string failure;
    for (const auto& member : trims->GetObject()) {
        const rapidjson::Value* parts = getJsonMember(member.value, "internalActions");
        if (!parts || !parts->IsArray()) continue;
        for (const rapidjson::Value& part : parts->GetArray()) {
            const rapidjson::Value* success = getJsonMember(part, "success");
            // A part without a boolean success counts as not run.
            if (!success || !success->IsBool()) {
                ++notRun;
            } else if (success->GetBool()) {
                ++ok;
            } else {
                // Only the first failed part is described, as the member name's last path
                // component (after / or \) followed by the part's details. Example: a member named
                // "/m/clip.mov" with details "codec" gives "clip.mov: codec".
                if (failed++ == 0) {
                    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
                    const std::size_t sep = name.find_last_of("/\\");
                    failure = std::string(sep == std::string_view::npos ? name : name.substr(sep + 1)) + ": " +
                              getJsonText(part, "details");
                }
            }
        }
    }
    // Counts every member, including those skipped above for lacking an internalActions array.
    cells[5] = decimal(static_cast<std::int64_t>(trims->MemberCount()));
    cells[6] = decimal(ok);
    cells[7] = decimal(failed);
    cells[8] = decimal(notRun);
    cells[9] = cleanCell(failure, kFailureBytes);
}

// Fills cell 10 with the number of excluded media, then each exclusion reason with how many
// entries name it.
void summarizeExclusions(const rapidjson::Value& root, std::vector<std::string>& cells) {
    const rapidjson::Value* excluded = getJsonMember(root, "excludedMediasObject");
    if (!excluded || !excluded->IsObject()) return;
    // std::map keeps reasons sorted by name, so the text is stable between runs, for example "3
    // a:2 b:1".
    std::map<std::string, std::int64_t> reasons;
    for (const auto& media : excluded->GetObject()) {
        if (!media.value.IsObject()) continue;
        for (const auto& entry : media.value.GetObject()) {
            if (!entry.value.IsObject()) continue;
            const rapidjson::Value* list = getJsonMember(entry.value, "exclusionReasonList");
            if (!list || !list->IsObject()) continue;
            for (const auto& reason : list->GetObject())
                ++reasons[std::string(reason.name.GetString(), reason.name.GetStringLength())];
        }
    }
    std::string text = decimal(static_cast<std::int64_t>(excluded->MemberCount()));
    for (const auto& [reason, count] : reasons)
        text += " " + reason + ":" + decimal(count);
    cells[10] = text;
}

// Fills cells 2 to 16. A cell whose source member is absent stays empty, except cells 11 and 12,
// which always get a count (0 when absent).
void summarizeRoot(const rapidjson::Value& root, std::vector<std::string>& cells) {
    summarizeOptions(root, cells);
    if (const rapidjson::Value* infos = getJsonMember(root, "projectInfos")) {
        cells[2] = decimal(static_cast<std::int64_t>(countOf(getJsonMember(*infos, "MediaInfos"))));
        cells[3] = decimal(static_cast<std::int64_t>(countOf(getJsonMember(*infos, "ProjectItemInfos"))));
        cells[4] = decimal(static_cast<std::int64_t>(countOf(getJsonMember(*infos, "TrackItemInfos"))));
    }
    summarizeTrims(root, cells);
    summarizeExclusions(root, cells);
    cells[11] = decimal(static_cast<std::int64_t>(countOf(getJsonMember(root, "collectAndCopyActionObject"))));
    cells[12] = decimal(static_cast<std::int64_t>(countOf(getJsonMember(root, "replaceActionObject"))));
    if (const rapidjson::Value* checkpoint = getJsonMember(root, "adaptReplaceCheckpoint");
        checkpoint && checkpoint->IsObject()) {
        // Example: a completedKeysCount of 40 with an allKeys list of 50 gives "40/50 " followed
        // by the date text.
        cells[13] = getJsonText(*checkpoint, "completedKeysCount") + "/" +
                    decimal(static_cast<std::int64_t>(countOf(getJsonMember(*checkpoint, "allKeys")))) + " " +
                    getJsonText(*checkpoint, "date");
    }
    if (const rapidjson::Value* fixes = getJsonMember(root, "replaceAndFixPrprojXMLActionObject");
        fixes && fixes->IsObject()) {
        std::int64_t failedFixes = 0;
        for (const auto& member : fixes->GetObject()) {
            if (!member.value.IsArray()) continue;
            // A result counts as failed when its success is boolean false or the string "false";
            // members that are not arrays are skipped.
            for (const rapidjson::Value& result : member.value.GetArray())
                if (getJsonText(result, "success") == "false") ++failedFixes;
        }
        cells[14] = decimal(failedFixes);
    }
    if (const rapidjson::Value* issues = getJsonMember(root, "projectControlIssuesObject")) {
        // A projectControlIssuesObject that is present but not an object counts 0 issues.
        const std::size_t count = issues->IsObject() ? countOf(getJsonMember(*issues, "sequenceIssues")) +
                                                           countOf(getJsonMember(*issues, "mediaIssues"))
                                                     : 0;
        cells[15] = decimal(static_cast<std::int64_t>(count));
    }
    cells[16] = getJsonText(root, "resultReportFilepath");
}

// Mebibytes with one decimal: 1572864 bytes gives "1.5".
std::string megabytes(std::int64_t size) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(size) / 1048576.0,
                                      std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

struct CachedSummary {
    std::string stamp;
    std::string summary;
};

// Each cache line holds key, stamp and summary, split at the first two tabs so the summary keeps
// its own 17 tabs. Lines with fewer than two tabs are skipped, and a later duplicate key replaces
// an earlier one. A missing, unreadable or oversized cache gives an empty map, so every summary is
// recomputed.
std::map<std::string, CachedSummary> readCache(const qvUtf8String& cachePath) {
    std::map<std::string, CachedSummary> cache;
    std::string text;
    if (readWholeFile(cachePath, text, kMaxCacheBytes, platform::kNoLinks).error) return cache;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Handles a final line that has no newline.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second != std::string_view::npos) {
            cache[std::string(line.substr(0, first))] = {std::string(line.substr(first + 1, second - first - 1)),
                                                         std::string(line.substr(second + 1))};
        }
        start = end + 1;
    }
    return cache;
}

}  // namespace

// Returns null for a non-object value or a missing key, so callers can chain lookups on any value.
const rapidjson::Value* getJsonMember(const rapidjson::Value& value, const char* key) {
    if (!value.IsObject()) return nullptr;
    const auto member = value.FindMember(key);
    return member == value.MemberEnd() ? nullptr : &member->value;
}

std::string getJsonText(const rapidjson::Value& value, const char* key) {
    const rapidjson::Value* v = getJsonMember(value, key);
    if (!v) return "";
    if (v->IsString()) return std::string(v->GetString(), v->GetStringLength());
    if (v->IsBool()) return v->GetBool() ? "true" : "false";
    if (v->IsNumber()) return decimal(numberAsInt64(*v));
    return "";
}

// Non-numeric or missing members give defaultValue; numbers saturate as numberAsInt64 does.
std::int64_t getJsonInt64(const rapidjson::Value& value, const char* key, std::int64_t defaultValue) {
    const rapidjson::Value* v = getJsonMember(value, key);
    return v && v->IsNumber() ? numberAsInt64(*v) : defaultValue;
}

std::string cleanCell(std::string_view text, std::size_t maxBytes) {
    std::size_t length = std::min(text.size(), maxBytes);
    // Never end inside a UTF-8 character: back off over its continuation bytes.
    if (length < text.size()) {
        // text[length] is the first byte dropped. When it is a continuation byte, the kept prefix
        // would end mid-character, so length backs off to that character's lead byte. Example:
        // "aé" with maxBytes 2 keeps only "a".
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::string cell(text.substr(0, length));
    for (char& c : cell) {
        // Tabs and line breaks would split the table's columns or rows, so they become spaces.
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return cell;
}

std::string formatFileTime(std::int64_t fileTime) {
    if (fileTime == kUnknownTime) return "";
    // Reverses toFileClock and drops the sub-second part: 116444736000000000 gives 0, the Unix
    // epoch, which is then shown in local time.
    const std::int64_t seconds = fileTime / 10000000 - 11644473600LL;
    std::tm local{};
    // A time the platform cannot convert gives an empty cell.
    if (!platform::localTime(static_cast<std::time_t>(seconds), local)) return "";
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return std::string(buffer, n);
}

// Counts calls to summarizeTaskData, so a cache hit, which skips that call, leaves the count
// unchanged.
std::size_t summarizedDataFileCount() { return summarizedTaskDataFiles(); }

std::string summarizeTaskData(const qvUtf8String& dataFilePath) {
    // Counted before reading, so unreadable data files are counted too.
    ++summarizedTaskDataFiles();
    std::vector<std::string> cells(18);
    rapidjson::Document data;
    if (readJsonFile(dataFilePath, data).error || !data.IsObject())
        cells[0] = "(data file not readable)";
    else
        summarizeRoot(data, cells);
    // dataMB is filled even when the file could not be parsed.
    cells[17] = megabytes(stampOf(dataFilePath).size);
    return join(cells, kCellBytes);
}

QvResult writeTasksHistoryFile(const std::vector<PanelTask>& tasks, const qvUtf8String& cachePath,
                               const qvUtf8String& tablePath) {
    const std::map<std::string, CachedSummary> cache = readCache(cachePath);
    std::string newCache;
    std::string table = kHeader;
    // Walks tasks from last to first, so the table lists them in reverse of the given order.
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) {
        // Seventeen tabs make 18 empty data cells, keeping the columns aligned for a task without
        // a data file.
        std::string summary(17, '\t');
        if (!task->dataFilePath.empty()) {
            // Key of the cache line; a cached summary is reused only when its stamp equals the
            // current size|time text.
            const std::string key = task->queueFolder + "/" + task->taskId;
            const std::string stamp = stampOf(task->dataFilePath).text();
            const auto cached = cache.find(key);
            summary = cached != cache.end() && cached->second.stamp == stamp ? cached->second.summary
                                                                             : summarizeTaskData(task->dataFilePath);
            // Only tasks present now are written back, so entries for vanished tasks drop out of
            // the cache.
            newCache += key + "\t" + stamp + "\t" + summary + "\n";
        }
        table += join(mainCells(*task), kCellBytes) + "\t" + summary + "\n";
    }
    // A cache write failure is only logged; the table is still written and its result returned.
    const QvResult cacheWritten = writeFileContent(cachePath, newCache);
    if (cacheWritten.error)
        QV_LOG_AS(qvLogLevels::WARN, "wfUtils", "writeTasksHistoryFile",
                  "Impossible to write the tasks summary cache " + cachePath + " : " +
                      std::string(cacheWritten.messageText()));
    return writeFileContent(tablePath, table);
}
