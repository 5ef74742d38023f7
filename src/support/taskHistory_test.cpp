/*
 * Checks the task history table end to end in a temporary app data folder. The fixture writes each
 * task's main JSON, and optionally its data JSON, under Queue/Panel/A. writeTasksHistoryFile then
 * produces table.tsv and cache.txt there, and the tests split the rows back into tab-separated
 * cells. Columns 0 to 12 come from the main file and 13 to 30 from the data file summary. The
 * cache tests count summarised data files to tell a cached summary from a fresh read.
 */
#include "support/taskHistory.h"

#include <gtest/gtest.h>

#include "core/qvLogging_testkit.h"
#include "support/supportJson.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

namespace {

// Keeps every cell, empty ones included: n tabs give n + 1 cells, so "a\t\tb" gives "a", "", "b".
// On the last cell tab is npos, and substr clamps the length to the rest of the line.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        cells.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return cells;
        start = tab + 1;
    }
}

class TaskHistoryTest : public ::testing::Test {
protected:
    TaskHistoryTest() { fs::create_directories(app()); }
    fs::path app() const { return env.appDataFolder(); }
    // The data file is written only when data is given; otherwise dataFilePath stays empty and the
    // row gets no summary. Queue folder "A" and the id show up in columns 3 and 4.
    PanelTask task(const std::string& id, const std::string& main, const std::string* data) const {
        const fs::path queue = app() / "Queue/Panel/A";
        writeFile(queue / (id + "_main.json"), main);
        PanelTask t;
        t.queueFolder = "A";
        t.taskId = id;
        t.mainFilePath = (queue / (id + "_main.json")).string();
        if (data) {
            writeFile(queue / (id + "_data.json"), *data);
            t.dataFilePath = (queue / (id + "_data.json")).string();
        }
        return t;
    }
    // An error result fails the test. Later calls in one test reuse the same cache.txt, which is
    // what lets the cache tests see earlier summaries.
    std::vector<std::vector<std::string>> table(const std::vector<PanelTask>& tasks) const {
        EXPECT_FALSE(writeTasksHistoryFile(tasks, cache(), (app() / "table.tsv").string()).error);
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : readLines((app() / "table.tsv").string()))
            rows.push_back(splitTabs(line));
        return rows;
    }
    std::string cache() const { return (app() / "cache.txt").string(); }

    TempAppDataEnv env;
};

}  // namespace

// With no tasks only the header is written, 13 main plus 18 summary columns, and the cache is
// rewritten as empty.
TEST_F(TaskHistoryTest, emptyListGivesTheHeaderAndAnEmptyCache) {
    const auto rows = table({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size(), 31u);
    EXPECT_EQ(rows[0][0], "created");
    EXPECT_EQ(rows[0][30], "dataMB");
    EXPECT_EQ(readWholeFile(cache()), "");
}

TEST_F(TaskHistoryTest, mainFileCells) {
    const struct {
        const char* main;
        std::vector<std::pair<int, std::string>> cells;  // column index, text
    } cases[] = {
        {R"({"status": "finished_error", "currentRunningSubProcess": 3, "type": 2})",
         {{6, "Project Consolidation"}, {7, "finished_error"}, {8, ""}, {5, " ()"}}},
        {R"({"status": "running", "currentRunningSubProcess": 3, "type": 9})", {{6, "9"}, {8, "Trim"}}},
        {R"({"status": "running", "currentRunningSubProcess": 15, "type": -1})", {{6, "-1"}, {8, "15"}}},
        {R"({"status": "running", "currentRunningSubProcess": 0})", {{6, "Unknown"}, {8, ""}}},
        {R"({"status": "stopped"})", {{8, ""}}},
        {R"({"panelVersion": "2.1", "panelBuildNumber": 77, "creation_date": "c", "start_date": true})",
         {{0, "c"}, {1, "true"}, {5, "2.1 (77)"}}},
        {R"({"previousTasksInfos": [{"id": "a", "status": "ok"}, 3, {"id": 5}]})", {{10, "a(ok); (); 5()"}}},
        {R"({"errorMsg": "line one\nline\ttwo", "originalProjectPath": "p", "pathNewProject": "n"})",
         {{9, "line one line two"}, {11, "p"}, {12, "n"}}},
        {"not json", {{0, ""}, {3, "A"}, {4, "t"}, {5, ""}, {6, ""}, {7, "(main file not readable)"}}},
    };
    // Column 8 is filled only for a running task with a non-zero sub-process: a known one by name,
    // 15 as its number. Column 6 names known types and prints others as numbers. An unparsable
    // main file still gives queue and id, with "(main file not readable)" in column 7. Summary
    // columns stay empty because no data file is given.
    for (const auto& c : cases) {
        const auto rows = table({task("t", c.main, nullptr)});
        ASSERT_EQ(rows.size(), 2u) << c.main;
        ASSERT_EQ(rows[1].size(), 31u) << c.main;
        for (const auto& [column, text] : c.cells)
            EXPECT_EQ(rows[1][column], text) << c.main << " #" << column;
        for (int column = 13; column < 31; ++column)
            EXPECT_EQ(rows[1][column], "") << c.main;
    }
}

TEST_F(TaskHistoryTest, dataFileSummaryCells) {
    const std::string data = R"({
        "userOptions": {"mediaProcessMode": "transcode", "trimTransMode": "t", "trimTransHandle": 25,
                        "transcodePreset": "P", "transcodeAudioOnlyPreset": "A", "trimCodecsInBeta": "true",
                        "copyMode": "c", "onlyChosenSequence": true, "listOnlyChosenSequencesIndex": [1, 2]},
        "projectInfos": {"MediaInfos": {"a": 1, "b": 2}, "ProjectItemInfos": [1, 2, 3]},
        "trimTransActionObject": {
            "C:\\media\\clip1.mov": {"internalActions": [{"success": true}, {"success": false, "details": "bad\nframe"}]},
            "/x/clip2.mov": {"internalActions": [{"success": false, "details": "second"}, {"success": "true"}, 7]},
            "clip3": {"other": 1}},
        "excludedMediasObject": {"m1": {"e1": {"exclusionReasonList": {"offline": 1, "audio": 2}}},
                                 "m2": {"e2": {"exclusionReasonList": {"offline": 1}}, "e3": 4}, "m3": 5},
        "collectAndCopyActionObject": [1, 2, 3, 4],
        "adaptReplaceCheckpoint": {"completedKeysCount": 3, "allKeys": [1, 2, 3, 4, 5], "date": "d"},
        "replaceAndFixPrprojXMLActionObject": {"x": [{"success": "false"}, {"success": false}, {"success": true}], "y": 3},
        "projectControlIssuesObject": {"sequenceIssues": [1], "mediaIssues": {"a": 1, "b": 2}},
        "resultReportFilepath": "r.html"})";
    // The summary's tenth cell shows "clip1.mov: bad frame": the file name without its folder, and
    // the details' line break as a space.
    const auto rows = table({task("t", "{}", &data)});
    ASSERT_EQ(rows[1].size(), 31u);
    const std::vector<std::string> summary(rows[1].begin() + 13, rows[1].end());
    EXPECT_EQ(summary, (std::vector<std::string>{"transcode t handles:25 P/A betaCodecs copy:c", "2", "2", "3", "0",
                                                 "3", "1", "2", "2", "clip1.mov: bad frame", "3 audio:1 offline:2", "4",
                                                 "0", "3/5 d", "2", "3", "r.html", "0.0"}));

    // A truncated JSON text cannot be parsed. The first summary cell carries the message, the next
    // 16 stay empty, and only dataMB is still filled, as "0.0" for this few-byte file.
    const std::string unreadable = "{\"a\": ";
    const auto bad = table({task("u", "{}", &unreadable)});
    EXPECT_EQ(bad[1][13], "(data file not readable)");
    for (int column = 14; column < 30; ++column)
        EXPECT_EQ(bad[1][column], "");
    EXPECT_EQ(bad[1][30], "0.0");
}

TEST_F(TaskHistoryTest, rowsOldestFirstAndCachedSummariesKept) {
    const std::string data = R"({"resultReportFilepath": "first"})";
    // Tasks are given newest first and the rows come out in reverse order. Only the task with a
    // data file adds a cache line and one summarisation.
    const std::vector<PanelTask> tasks = {task("new", "{}", &data), task("old", "{}", nullptr)};
    const std::size_t before = summarizedDataFileCount();
    auto rows = table(tasks);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][4], "old");
    EXPECT_EQ(rows[2][4], "new");
    EXPECT_EQ(rows[2][29], "first");
    EXPECT_EQ(summarizedDataFileCount(), before + 1);
    const std::string cacheText = readWholeFile(cache());
    EXPECT_EQ(std::count(cacheText.begin(), cacheText.end(), '\n'), 1);

    // An untouched data file keeps its cached summary, even one edited by hand.
    std::string edited = cacheText;
    edited.replace(edited.find("first"), 5, "edited");
    // The cache gets an extra line in front, yet the edited line still supplies the summary. The
    // counter staying at before + 1 shows the data file was not read again.
    writeFile(cache(), "A/new\tstale\tignored\n" + edited);
    rows = table(tasks);
    EXPECT_EQ(rows[2][29], "edited");
    EXPECT_EQ(summarizedDataFileCount(), before + 1);

    // A changed data file is summarised again.
    writeFile(tasks[0].dataFilePath.c_str(), R"({"resultReportFilepath": "second!"})");
    rows = table(tasks);
    EXPECT_EQ(rows[2][29], "second!");
    EXPECT_EQ(summarizedDataFileCount(), before + 2);
}

// 299 ASCII bytes are followed by the two-byte é. A 300-byte limit would split é, so it is
// dropped, while 301 bytes keep it whole. \r and \n each become one space.
TEST(cleanCell, cutsOnACharacterBoundaryAndBlanksLineBreaks) {
    const std::string text = std::string(299, 'x') + "\u00e9tail";
    EXPECT_EQ(cleanCell(text, 300), std::string(299, 'x'));
    EXPECT_EQ(cleanCell(text, 301), std::string(299, 'x') + "\u00e9");
    EXPECT_EQ(cleanCell("a\tb\r\nc", 300), "a b  c");
}

// -2.7 truncates to -2, and the unsigned maximum and 1e300 both saturate to INT64_MAX. Null,
// object, array and missing members give empty text and the default 7.
TEST(getJsonText, valueTextsAndIntegers) {
    rapidjson::Document d;
    ASSERT_FALSE(parseJsonText(R"({"s": "x", "b": false, "i": -12, "f": -2.7, "u": 18446744073709551615,
                                  "big": 1e300, "n": null, "o": {}, "a": []})",
                               d)
                     .error);
    const struct {
        const char* key;
        const char* text;
        std::int64_t number;
    } cases[] = {
        {"s", "x", 7},
        {"b", "false", 7},
        {"i", "-12", -12},
        {"f", "-2", -2},
        {"u", "9223372036854775807", INT64_MAX},
        {"big", "9223372036854775807", INT64_MAX},
        {"n", "", 7},
        {"o", "", 7},
        {"a", "", 7},
        {"missing", "", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getJsonText(d, c.key), c.text) << c.key;
        EXPECT_EQ(getJsonInt64(d, c.key, 7), c.number) << c.key;
    }
    // A string value is not an object, so the lookup gives empty text, not its own characters.
    EXPECT_EQ(getJsonText(d["s"], "s"), "");
}
