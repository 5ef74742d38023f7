#include "support/supportJson.h"

#include <gtest/gtest.h>

#include "core/qvLogging_testkit.h"
#include "support/supportTree_testkit.h"

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(parseJsonText, acceptsJsonWithOrWithoutByteOrderMarkAndRefusesTheRest) {
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"{\"a\": [1, 2.5, \"x\", null, true]}", true},
        {"\xEF\xBB\xBF{\"a\": 1}", true},
        {"\"just a string\"", true},
        {"{\"a\": 1} trailing", false},
        {"{\"a\": }", false},
        {"", false},
        {nested(kMaxJsonNesting), true},
        {nested(kMaxJsonNesting + 1), false},
        {std::string(1000000, '['), false},
        {"{\"a\":" + nested(kMaxJsonNesting - 1) + "}", true},
        {"{\"a\":" + nested(kMaxJsonNesting) + "}", false},
    };
    for (const auto& c : cases) {
        rapidjson::Document document;
        EXPECT_EQ(parseJsonText(c.text, document), c.ok) << c.text.substr(0, 40);
        if (!c.ok) {
            EXPECT_TRUE(document.IsNull());
        }
    }
    rapidjson::Document document;
    ASSERT_TRUE(parseJsonText("{\"b\": {\"c\": [1, {\"d\": \"e\"}]}}", document));
    EXPECT_STREQ(document["b"]["c"][1]["d"].GetString(), "e");
}

TEST(readJsonFile, readsRegularFilesOnly) {
    TempAppDataEnv env;
    const supportTest::fs::path root = env.root();
    supportTest::writeFile(root / "ok.json", "\xEF\xBB\xBF{\"k\": \"v\"}");
    supportTest::writeFile(root / "bad.json", "{\"k\": ");
    supportTest::fs::create_symlink(root / "ok.json", root / "link.json");
    rapidjson::Document document;
    EXPECT_TRUE(readJsonFile((root / "ok.json").string(), document));
    EXPECT_STREQ(document["k"].GetString(), "v");
    EXPECT_FALSE(readJsonFile((root / "bad.json").string(), document));
    EXPECT_FALSE(readJsonFile((root / "link.json").string(), document));
    EXPECT_FALSE(readJsonFile((root / "missing.json").string(), document));
    EXPECT_FALSE(readJsonFile(root.string(), document));
}
