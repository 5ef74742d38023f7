/*
 * Tests parseJsonText on valid and invalid text and on nesting at and just past kMaxJsonNesting.
 * Also tests readJsonFile on a regular file with a byte-order mark, invalid content, a link, a
 * missing file and a folder, requiring every failure to leave the document null.
 */
#include "support/supportJson.h"

#include <gtest/gtest.h>

#include "core/qvLogging_testkit.h"
#include "support/supportTree_testkit.h"

namespace {

// Builds depth levels of nested empty arrays; for example, nested(2) is "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(parseJsonText, acceptsJsonWithOrWithoutByteOrderMarkAndRefusesTheRest) {
    // An enclosing object counts as one level. An object around nested(kMaxJsonNesting - 1)
    // reaches exactly the limit, while one around nested(kMaxJsonNesting) goes one past it. The
    // million unclosed brackets fail at the limit.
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
        EXPECT_EQ(parseJsonText(c.text, document).kind(), c.ok ? QvErrorKind::None : QvErrorKind::InvalidData)
            << c.text.substr(0, 40);
        if (!c.ok) {
            EXPECT_TRUE(document.IsNull());
        }
    }
    rapidjson::Document document;
    ASSERT_FALSE(parseJsonText("{\"b\": {\"c\": [1, {\"d\": \"e\"}]}}", document).error);
    EXPECT_STREQ(document["b"]["c"][1]["d"].GetString(), "e");
}

TEST(readJsonFile, readsRegularFilesOnly) {
    TempAppDataEnv env;
    const supportTest::fs::path root = env.root();
    supportTest::writeFile(root / "ok.json", "\xEF\xBB\xBF{\"k\": \"v\"}");
    supportTest::writeFile(root / "bad.json", "{\"k\": ");
    supportTest::fs::create_symlink(root / "ok.json", root / "link.json");
    rapidjson::Document document;
    // The byte-order mark at the start of the file must be skipped.
    EXPECT_FALSE(readJsonFile((root / "ok.json").string(), document).error);
    EXPECT_STREQ(document["k"].GetString(), "v");
    // Each failure keeps the kind its cause gives, and leaves the document null.
    const struct {
        const char* name;
        QvErrorKind kind;
    } failures[] = {
        {"bad.json", QvErrorKind::InvalidData},
        {"link.json", QvErrorKind::NotRegular},
        {"missing.json", QvErrorKind::NotFound},
        {"", QvErrorKind::NotRegular},
    };
    for (const auto& f : failures) {
        // Resets the document to a non-null value before each call, so the null check proves the
        // failure itself cleared it.
        document.Parse("{}");
        // An empty name makes root / "", which is the folder itself and is refused as NotRegular.
        EXPECT_EQ(readJsonFile((root / f.name).string(), document).kind(), f.kind) << f.name;
        EXPECT_TRUE(document.IsNull()) << f.name;
    }
}
