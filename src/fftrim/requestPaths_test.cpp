#include "fftrim/requestPaths.h"

#include <gtest/gtest.h>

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

}  // namespace
