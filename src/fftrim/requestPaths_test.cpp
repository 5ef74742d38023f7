#include "fftrim/requestPaths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <cjson/cJSON.h>

#include "fftrim/fftrimLog.h"
#include "fftrim/processTrimRequest.h"

namespace {

// The paths are looked up as the tool looks its keys up: "TrimRequests" before "trims", a name
// before its alias, whatever the name holds.
TEST(RequestFilePaths, FindsThePathsTheToolReads) {
    const RequestFilePaths paths(R"({
        "OutputJsonFile": "/r/resp.json\u0000x",
        "trims": [{"InputFile": "/m/ignored\u0000.mov"}],
        "TrimRequests": [
            {"InputFile": "/m/a.mov\u0000x", "OutputFile": "/o/a.mov"},
            {"in_file": "/m/b.mov", "out_file": "/o/b.mov\u0000"},
            {"InputFile": 7, "in_file": "/m/c\u0000.mov", "OutputFile": "/o/c.mov", "out_file": "/o/c\u0000"},
            {"InputFile": "/m/d.mov", "OutputFile": "/o/d.mov"},
            "not a request"
        ]})");
    EXPECT_EQ(paths.unusableResponsePath(), R"(/r/resp.json\u0000x)");
    const struct {
        std::size_t index;
        std::string input, output;
    } cases[] = {
        {0, R"(/m/a.mov\u0000x)", ""},
        {1, "", R"(/o/b.mov\u0000)"},
        {2, "", ""},  // the names are there: their aliases are not read
        {3, "", ""},
        {4, "", ""},
        {5, "", ""},  // past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const UnusableRequestPaths unusable = paths.request(c.index);
        EXPECT_EQ(unusable.input, c.input);
        EXPECT_EQ(unusable.output, c.output);
    }
}

TEST(RequestFilePaths, TheRequestsOfTrimsWhenThereIsNoTrimRequests) {
    const RequestFilePaths paths(R"({"OutputJsonFile": "/r/resp.json", "trims": [{"in_file": "/m/a\u0000"}]})");
    EXPECT_EQ(paths.unusableResponsePath(), "");
    EXPECT_EQ(paths.request(0).input, R"(/m/a\u0000)");
}

// Texts that are not valid (a NUL, bytes that are not UTF-8), read as cJSON reads them, would act
// as the text before the NUL ("info\u0000x" as "info") or reach a file name as they stand. The
// paths among them are refused with the tool's text for a path it cannot use, shown as the file
// spells them.
TEST(RequestFilePaths, PathsThatAreNotValidTextsAreToldUnusable) {
    const RequestFilePaths paths(
        "{\"OutputJsonFile\": \"/r/resp\xff.json\", \"trims\": [{\"InputFile\": \"/m/a\\udc00.mov\", "
        "\"OutputFile\": \"/o/\xc0\xaf.mov\"}]}");
    EXPECT_EQ(paths.unusableResponsePath(), R"(/r/resp\xff.json)");
    EXPECT_EQ(paths.request(0).input, R"(/m/a\udc00.mov)");
    EXPECT_EQ(paths.request(0).output, R"(/o/\xc0\xaf.mov)");
}

// Texts that are not valid are no texts to the tool's readers, which answer as for a value of the
// wrong kind; the response's copy of the request shows them whole, as the messages do.
TEST(RequestFilePaths, TextsThatAreNotValidAreNoTextsOfTheTool) {
    const std::string text =
        "{\"trims\": [{\"action\": \"info\\u0000x\", \"TimeMode\": \"frame\xff\", \"MainStreamIndex\": \"1\\u0000\", "
        "\"Note\": [\"\xc0\xaf\", \"ok\"], \"InputFile\": \"/m/a.mov\"}]}";
    std::unique_ptr<cJSON, void (*)(cJSON*)> document(cJSON_Parse(text.c_str()), cJSON_Delete);
    ASSERT_TRUE(document);
    RequestFilePaths(text).takeTextsWhole(document.get());

    const cJSON* request = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(document.get(), "trims"), 0);
    EXPECT_EQ(readTextKey(request, "Action", "action"), nullptr);
    EXPECT_EQ(readTextKey(request, "TimeMode", "timemode"), nullptr);
    EXPECT_THROW(readIntegerKey(request, "MainStreamIndex", nullptr), fftrim::Exception);
    EXPECT_STREQ(readTextKey(request, "InputFile", "in_file"), "/m/a.mov");

    std::unique_ptr<char, void (*)(void*)> printed(cJSON_PrintUnformatted(document.get()), cJSON_free);
    EXPECT_EQ(std::string(printed.get()),
              R"({"trims":[{"action":"info\\u0000x","TimeMode":"frame\\xff","MainStreamIndex":"1\\u0000",)"
              R"("Note":["\\xc0\\xaf","ok"],"InputFile":"/m/a.mov"}]})");
}

// A text the layer cannot read tells of no path (the command refuses it before the tool runs).
TEST(RequestFilePaths, ATextTheLayerCannotReadNamesNone) {
    for (const char* text : {R"({"OutputJsonFile": "/r\u0000", "trims": [{"InputFile": "/m\u0000"}]} trailing)",
                             R"({"trims": {"InputFile": "/m\u0000"}})", "[]", ""}) {
        SCOPED_TRACE(text);
        const RequestFilePaths paths(text);
        EXPECT_EQ(paths.unusableResponsePath(), "");
        EXPECT_EQ(paths.request(0).input, "");
    }
}

// cJSON ends a member's name at a NUL: "OutputFile\u0000" would be read as "OutputFile". Named
// whole, such a member is none of the keys the tool reads, at any level, and a later member of the
// name is the one found.
TEST(RequestFilePaths, MembersWhoseNameHoldsANulAreNoKeyOfTheTool) {
    const std::string text = R"({"TrimRequests\u0000": [{"InputFile": "/m/evil.mov"}],
        "OutputJsonFile\u0000": "/r/victim.json", "trims": [
            {"action": "trim", "InputFile": "/m/a.mov", "OutputFile\u0000": "/m/victim.mp4",
             "out_file": "/o/a.mp4", "nested": {"k\u0000": [{"\u0000": 1}]}},
            {"InputFile\u0000": "/m/victim.mov", "TimeMode\u0000x": "frame", "action\u0000": "trim", "action": "info"}
        ]})";
    std::unique_ptr<cJSON, void (*)(cJSON*)> document(cJSON_Parse(text.c_str()), cJSON_Delete);
    ASSERT_TRUE(document);
    RequestFilePaths(text).takeTextsWhole(document.get());

    EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(document.get(), "TrimRequests"));
    EXPECT_FALSE(cJSON_GetObjectItemCaseSensitive(document.get(), "OutputJsonFile"));
    const cJSON* requests = cJSON_GetObjectItemCaseSensitive(document.get(), "trims");
    const cJSON* first = cJSON_GetArrayItem(requests, 0);
    const cJSON* second = cJSON_GetArrayItem(requests, 1);
    EXPECT_STREQ(readTextKey(first, "OutputFile", "out_file"), "/o/a.mp4");
    EXPECT_EQ(readTextKey(second, "InputFile", "in_file"), nullptr);
    EXPECT_EQ(readTextKey(second, "TimeMode", "timemode"), nullptr);
    EXPECT_STREQ(readTextKey(second, "Action", "action"), "info");

    // The copy in the response shows each name as it was sent.
    std::unique_ptr<char, void (*)(void*)> printed(cJSON_PrintUnformatted(document.get()), cJSON_free);
    EXPECT_EQ(std::string(printed.get()),
              R"({"TrimRequests\\u0000":[{"InputFile":"/m/evil.mov"}],"OutputJsonFile\\u0000":"/r/victim.json",)"
              R"("trims":[{"action":"trim","InputFile":"/m/a.mov","OutputFile\\u0000":"/m/victim.mp4",)"
              R"("out_file":"/o/a.mp4","nested":{"k\\u0000":[{"\\u0000":1}]}},{"InputFile\\u0000":"/m/victim.mov",)"
              R"("TimeMode\\u0000x":"frame","action\\u0000":"trim","action":"info"}]})");
}

}  // namespace
