#include "core/JsonDocument.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "core/HostId.h"
#include "core/JsonDocument_testkit.h"
#include "core/qvLogging_testkit.h"
#include "core/utf8Validity.h"
#include "platform/scratch_testkit.h"

namespace {

namespace fs = std::filesystem;

void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string readBytes(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

const char* const kNumbers = R"({
    "i32max": 2147483647, "i32min": -2147483648, "i32over": 2147483648,
    "i64max": 9223372036854775807, "i64min": -9223372036854775808, "i64over": 9223372036854775808,
    "three": 3, "threeDot": 3.0, "hundred": 1e2, "yes": true, "one": 1, "text": "x", "nothing": null
})";

// "<kind>: <message>" of a failure, empty for a success.
std::string outcome(const QvResult& result) {
    return result.error ? errorKindName(result.kind()) + std::string(": ") + std::string(result.messageText()) : "";
}

class JsonFileTest : public ::testing::Test {
protected:
    QvResult read(const std::string& bytes) {
        writeBytes(m_folder.path("in.json"), bytes);
        return m_doc.readFile(m_folder.path("in.json"));
    }

    ScratchFolder m_folder{"wf-json-"};
    JsonDocument m_doc;
};

TEST_F(JsonFileTest, ScalarGettersCheckKindAndRange) {
    ASSERT_EQ(outcome(read(kNumbers)), "");
    enum Kind { Int, Int64, Double, Bool, String };
    struct Case {
        const char* key;
        Kind kind;
        JsonError expected;
        double value;  // compared after conversion when expected is NoError
    };
    const Case cases[] = {
        {"i32max", Int, JsonError::NoError, 2147483647.0},
        {"i32min", Int, JsonError::NoError, -2147483648.0},
        {"i32over", Int, JsonError::ErrorJsonSyntax, 0},
        {"threeDot", Int, JsonError::ErrorJsonSyntax, 0},
        {"hundred", Int, JsonError::ErrorJsonSyntax, 0},
        {"three", Int, JsonError::NoError, 3},
        {"i32over", Int64, JsonError::NoError, 2147483648.0},
        {"i64max", Int64, JsonError::NoError, 0},
        {"i64min", Int64, JsonError::NoError, 0},
        {"i64over", Int64, JsonError::ErrorJsonSyntax, 0},
        {"threeDot", Int64, JsonError::ErrorJsonSyntax, 0},
        {"three", Double, JsonError::NoError, 3.0},
        {"threeDot", Double, JsonError::NoError, 3.0},
        {"text", Double, JsonError::ErrorJsonSyntax, 0},
        {"yes", Bool, JsonError::NoError, 1},
        {"one", Bool, JsonError::ErrorJsonSyntax, 0},
        {"text", Bool, JsonError::ErrorJsonSyntax, 0},
        {"nothing", String, JsonError::ErrorJsonSyntax, 0},
        {"one", String, JsonError::ErrorJsonSyntax, 0},
        {"absent", String, JsonError::NotFound, 0},
        {"absent", Int, JsonError::NotFound, 0},
        {"absent", Bool, JsonError::NotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " kind " + std::to_string(c.kind));
        int i = -7;
        int64_t i64 = -7;
        double d = -7;
        bool b = false;
        std::string s = "untouched";
        JsonError error = JsonError::NoError;
        switch (c.kind) {
            case Int:
                error = JsonDocument::getInt(m_doc, c.key, i);
                break;
            case Int64:
                error = JsonDocument::getInt64(m_doc, c.key, i64);
                break;
            case Double:
                error = JsonDocument::getDouble(m_doc, c.key, d);
                break;
            case Bool:
                error = JsonDocument::getBool(m_doc, c.key, b);
                break;
            case String:
                error = JsonDocument::getString(m_doc, c.key, s);
                break;
        }
        EXPECT_EQ(error, c.expected);
        if (c.expected != JsonError::NoError) {
            // out stays untouched on failure
            EXPECT_EQ(i, -7);
            EXPECT_EQ(i64, -7);
            EXPECT_EQ(d, -7);
            EXPECT_FALSE(b);
            EXPECT_EQ(s, "untouched");
            continue;
        }
        switch (c.kind) {
            case Int:
                EXPECT_EQ(i, static_cast<int64_t>(c.value));
                break;
            case Int64:
                if (c.value != 0) {
                    EXPECT_EQ(i64, static_cast<int64_t>(c.value));
                }
                break;
            case Double:
                EXPECT_EQ(d, c.value);
                break;
            case Bool:
                EXPECT_TRUE(b);
                break;
            case String:
                break;
        }
    }
    int64_t i64 = 0;
    ASSERT_EQ(JsonDocument::getInt64(m_doc, "i64max", i64), JsonError::NoError);
    EXPECT_EQ(i64, std::numeric_limits<int64_t>::max());
    ASSERT_EQ(JsonDocument::getInt64(m_doc, "i64min", i64), JsonError::NoError);
    EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
}

TEST_F(JsonFileTest, ArrayGettersStopAtFirstWrongElement) {
    ASSERT_EQ(outcome(read(R"({"mixed": ["a", 2, "c"], "ints": [1, -2, 3.5], "empty": [], "notArray": "x"})")), "");
    std::vector<std::string> strings = {"old"};
    EXPECT_EQ(JsonDocument::getStringArray(m_doc, "mixed", strings), JsonError::ErrorJsonSyntax);
    EXPECT_EQ(strings, std::vector<std::string>{"a"});

    std::vector<int> ints = {9};
    EXPECT_EQ(JsonDocument::getIntArray(m_doc, "ints", ints), JsonError::ErrorJsonSyntax);
    EXPECT_EQ(ints, (std::vector<int>{1, -2}));

    strings = {"old"};
    EXPECT_EQ(JsonDocument::getStringArray(m_doc, "notArray", strings), JsonError::ErrorJsonSyntax);
    EXPECT_EQ(JsonDocument::getStringArray(m_doc, "absent", strings), JsonError::NotFound);
    EXPECT_EQ(strings, std::vector<std::string>{"old"});
    EXPECT_EQ(JsonDocument::getStringArray(m_doc, "empty", strings), JsonError::NoError);
    EXPECT_TRUE(strings.empty());
}

TEST_F(JsonFileTest, GetObjectAndGetArrayMoveWhateverTheKind) {
    ASSERT_EQ(outcome(read(R"({"s": "text", "o": {"k": 1}, "a": [1, 2]})")), "");
    JsonValue out;
    EXPECT_EQ(JsonDocument::getObject(m_doc, "s", out), JsonError::ErrorJsonSyntax);
    ASSERT_TRUE(out.IsString());
    EXPECT_STREQ(out.GetString(), "text");
    EXPECT_TRUE(m_doc.root()["s"].IsNull());

    EXPECT_EQ(JsonDocument::getArray(m_doc, "o", out), JsonError::ErrorJsonSyntax);
    EXPECT_TRUE(out.IsObject());
    EXPECT_TRUE(m_doc.root()["o"].IsNull());

    // A caller may take an array through getObject and walk it anyway.
    EXPECT_EQ(JsonDocument::getObject(m_doc, "a", out), JsonError::ErrorJsonSyntax);
    EXPECT_EQ(out.Size(), 2u);

    JsonValue kept("keep");
    EXPECT_EQ(JsonDocument::getObject(m_doc, "absent", kept), JsonError::NotFound);
    EXPECT_STREQ(kept.GetString(), "keep");

    ASSERT_EQ(outcome(read(R"({"a": [1, 2]})")), "");
    EXPECT_EQ(JsonDocument::getArray(m_doc, "a", out), JsonError::NoError);
    EXPECT_EQ(out.Size(), 2u);
    EXPECT_EQ(m_doc.toString(), R"({"a":null})");
}

TEST_F(JsonFileTest, DuplicateKeysAreKeptInOrder) {
    ASSERT_EQ(outcome(read(R"({"k": 1, "other": 0, "k": 2})")), "");
    int value = 0;
    EXPECT_EQ(JsonDocument::getInt(m_doc, "k", value), JsonError::NoError);
    EXPECT_EQ(value, 1);
    std::vector<std::string> keys;
    JsonDocument::forEachMember(
        m_doc, [&](const std::string& key, JsonValue& v) { keys.push_back(key + "=" + std::to_string(v.GetInt())); });
    EXPECT_EQ(keys, (std::vector<std::string>{"k=1", "other=0", "k=2"}));

    JsonDocument built;
    built.init(true);
    built.addString(built, "k", "first");
    built.addString(built, "k", std::string("second"));
    EXPECT_EQ(built.toString(), R"({"k":"first","k":"second"})");
    std::string text;
    EXPECT_EQ(JsonDocument::getString(built, "k", text), JsonError::NoError);
    EXPECT_EQ(text, "first");
}

TEST_F(JsonFileTest, ReadDeletesLineBreaksAndTabsThenParsesStrictly) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;
        const char* compact;  // toString after a successful read
    };
    const Case cases[] = {
        {"CRLF and tabs between tokens", "{\r\n\t\"a\": 1,\r\n\t\"b\": [true]\r\n}\r\n", "", R"({"a":1,"b":[true]})"},
        {"raw tab inside a string is lost", "{\"s\":\"a\tb\"}", "", R"({"s":"ab"})"},
        {"raw line break inside a string is lost", "{\"s\":\"a\r\nb\"}", "", R"({"s":"ab"})"},
        {"escapes are untouched", R"({"s":"a\nb\tc"})", "", R"({"s":"a\nb\tc"})"},
        {"NUL ends the text", std::string("{\"a\":1}\0garbage{", 17), "", R"({"a":1})"},
        {"non-ASCII kept", "{\"s\":\"\xC3\xA9t\xC3\xA9\"}", "", "{\"s\":\"\xC3\xA9t\xC3\xA9\"}"},
        {"root of another kind", "[1,2]", "", "[1,2]"},
        // The deletion stops at a byte that cannot begin a character: the raw tab after
        // 0xFF stays, and a raw tab in a string is not JSON.
        {"deletion stops at 0xFF", "{\"s\":\"x\xFF\ty\"}", "InvalidData: Error JSON Syntax", nullptr},
        {"byte-order mark", "\xEF\xBB\xBF{}", "InvalidData: Error JSON Syntax", nullptr},
        // A lone low surrogate reads (the getters refuse the text); a lone high one does not.
        {"lone high surrogate", R"({"s":"\ud800x"})", "InvalidData: Error JSON Syntax", nullptr},
        {"lone low surrogate", R"({"s":"\udc00"})", "", "{\"s\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"empty file", "", "InvalidData: Error JSON Syntax", nullptr},
        {"white space only", " \r\n\t ", "InvalidData: Error JSON Syntax", nullptr},
        {"trailing text", "{} x", "InvalidData: Error JSON Syntax", nullptr},
        {"trailing comma", "{\"a\":1,}", "InvalidData: Error JSON Syntax", nullptr},
        {"comment", "{/* c */}", "InvalidData: Error JSON Syntax", nullptr},
        {"NaN", "{\"a\":NaN}", "InvalidData: Error JSON Syntax", nullptr},
        {"single quotes", "{'a':1}", "InvalidData: Error JSON Syntax", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonDocument doc;
        writeBytes(m_folder.path("case.json"), c.bytes);
        EXPECT_EQ(outcome(doc.readFile(m_folder.path("case.json"))), c.expected);
        if (c.compact)
            EXPECT_EQ(doc.toString(), c.compact);
        else
            EXPECT_EQ(doc.toString(), "null");  // a failed read leaves the fresh root
    }
}

TEST_F(JsonFileTest, DeeplyNestedInputIsReadWithoutRecursion) {
    const size_t depth = 200000;
    EXPECT_EQ(outcome(read(std::string(depth, '[') + std::string(depth, ']'))), "");
    EXPECT_EQ(outcome(read(std::string(depth, '['))), "InvalidData: Error JSON Syntax");
}

TEST_F(JsonFileTest, ReadFailuresKeepThePreviousRoot) {
    ASSERT_EQ(outcome(read(R"({"a":1})")), "");
    EXPECT_EQ(outcome(read("{broken")), "InvalidData: Error JSON Syntax");
    EXPECT_EQ(outcome(m_doc.readFile(m_folder.path("missing.json"))), "NotFound: Not Found");
    EXPECT_EQ(outcome(m_doc.readFile(m_folder.root())), "NotRegular: Error Reading");
    EXPECT_EQ(m_doc.toString(), R"({"a":1})");
}

TEST_F(JsonFileTest, WritesPrettyTextWithFourSpaces) {
    JsonDocument doc;
    doc.init(true);
    doc.addString(doc, "name", "v\xC3\xA9");
    doc.addDouble(doc, "whole", 3.0);
    doc.addFloat(doc, "tenth", 0.1f);
    doc.addDouble(doc, "nan", std::nan(""));
    doc.addDouble(doc, "inf", std::numeric_limits<double>::infinity());
    doc.addUint64(doc, "big", std::numeric_limits<uint64_t>::max());
    doc.addInt64(doc, "neg", std::numeric_limits<int64_t>::min());
    doc.addBool(doc, "flag", false);
    addNumberArray<int>(doc, doc, "ints", {1, 2});
    addNumberArray<double>(doc, doc, "doubles", {});
    doc.addStringArray(doc, "strings", std::vector<std::string>{"a"});
    JsonValue nested;
    nested.SetObject();
    doc.addUint(nested, "u", 7);
    doc.addInt(nested, "i", -1);
    doc.addValue(doc, "nested", nested);
    EXPECT_TRUE(nested.IsNull());
    JsonValue list;
    list.SetArray();
    pushNumberArray(doc, list, {5, 6});
    doc.addValue(doc, "list", list);

    const std::string path = m_folder.path("out.json");
    ASSERT_EQ(outcome(doc.writeFile(path)), "");
    EXPECT_EQ(readBytes(path),
              "{\n"
              "    \"name\": \"v\xC3\xA9\",\n"
              "    \"whole\": 3.0,\n"
              "    \"tenth\": 0.10000000149011612,\n"
              "    \"nan\": null,\n"
              "    \"inf\": null,\n"
              "    \"big\": 18446744073709551615,\n"
              "    \"neg\": -9223372036854775808,\n"
              "    \"flag\": false,\n"
              "    \"ints\": [\n"
              "        1,\n"
              "        2\n"
              "    ],\n"
              "    \"doubles\": [],\n"
              "    \"strings\": [\n"
              "        \"a\"\n"
              "    ],\n"
              "    \"nested\": {\n"
              "        \"u\": 7,\n"
              "        \"i\": -1\n"
              "    },\n"
              "    \"list\": [\n"
              "        [\n"
              "            5,\n"
              "            6\n"
              "        ]\n"
              "    ]\n"
              "}");
    // The written file reads back to the same document, the non-finite numbers as null.
    JsonDocument again;
    ASSERT_EQ(outcome(again.readFile(path)), "");
    EXPECT_EQ(again.toString(), doc.toString());
}

// A result file of a large project is many times the writer's block: nothing may be lost or
// repeated where one block ends, and a full disk met halfway is still a failure.
TEST_F(JsonFileTest, LargeDocumentIsWrittenWhole) {
    JsonDocument doc;
    doc.init(true);
    JsonValue items;
    items.SetArray();
    for (int i = 0; i < 20000; ++i) {
        JsonValue item;
        item.SetObject();
        doc.addString(item, "name", std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)));
        doc.addInt(item, "index", i);
        doc.addInt64(item, "square", int64_t(i) * i);
        doc.pushValue(items, item);
    }
    doc.addValue(doc, "items", items);
    doc.addString(doc, "last", "end");

    const std::string path = m_folder.path("large.json");
    ASSERT_EQ(outcome(doc.writeFile(path)), "");
    const std::string text = readBytes(path);
    EXPECT_GT(text.size(), size_t(1) << 20);
    EXPECT_EQ(text.substr(text.size() - 20), "\n    \"last\": \"end\"\n}");
    JsonDocument again;
    ASSERT_EQ(outcome(again.readFile(path)), "");
    EXPECT_TRUE(again.toString() == doc.toString());  // megabytes: not printed on failure

    EXPECT_EQ(outcome(doc.writeFile("/dev/full")), "IO: Error Writing");
}

TEST_F(JsonFileTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string path = m_folder.path("result.json");
    writeBytes(path, "old");
    JsonDocument doc;
    doc.init(true);
    ASSERT_EQ(outcome(doc.writeFile(path)), "");
    EXPECT_EQ(readBytes(path), "{}");

    fs::create_directory(m_folder.path("folder"));
    EXPECT_EQ(outcome(doc.writeFile(m_folder.path("folder"))), "NotRegular: Error Writing");
    EXPECT_EQ(outcome(doc.writeFile(m_folder.path("missing/out.json"))), "NotFound: Error Writing");
    EXPECT_EQ(outcome(doc.writeFile(m_folder.path("result.json/below"))), "NotFound: Error Writing");
    EXPECT_EQ(outcome(doc.writeFile("/dev/full")), "IO: Error Writing");
    EXPECT_EQ(readBytes(path), "{}");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_folder.root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "result.json"}));
}

TEST(JsonDocumentTest, InitGivesAnEmptyRootOfTheAskedKind) {
    JsonDocument doc;
    EXPECT_EQ(doc.toString(), "null");
    doc.init(false);
    EXPECT_EQ(doc.toString(), "[]");
    doc.init(true);
    EXPECT_EQ(doc.toString(), "{}");
}

TEST(JsonDocumentTest, ArrayWalk) {
    JsonDocument doc;
    doc.init(false);
    JsonValue& array = doc;
    JsonValue element(rapidjson::kObjectType);
    doc.addInt(element, "k", 1);
    doc.pushValue(array, element);
    JsonValue number(5);
    doc.pushValue(array, number);

    JsonArrayPosition position = array.Begin();
    JsonValue out;
    int value = -1;
    EXPECT_EQ(getIntAt(position, value), JsonError::ErrorJsonSyntax);
    EXPECT_EQ(JsonDocument::getObjectAt(position, out), JsonError::NoError);
    EXPECT_EQ(JsonDocument::getInt(out, "k", value), JsonError::NoError);
    EXPECT_EQ(doc.toString(), "[{},5]");

    EXPECT_EQ(JsonDocument::nextArrayElement(array, position), JsonError::NoError);
    EXPECT_EQ(JsonDocument::getObjectAt(position, out), JsonError::ErrorJsonSyntax);
    EXPECT_EQ(getIntAt(position, value), JsonError::NoError);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(JsonDocument::nextArrayElement(array, position), JsonError::NoError);
    EXPECT_TRUE(JsonDocument::isArrayEnd(array, position));
    const JsonArrayPosition end = position;
    EXPECT_EQ(JsonDocument::nextArrayElement(array, position), JsonError::NotFound);
    EXPECT_EQ(position, end);
}

TEST(JsonDocumentTest, ErrorTexts) {
    const std::pair<int, const char*> cases[] = {
        {0, "No Error"},      {1, "Error JSON Syntax"}, {2, "Not Found"},
        {3, "Error Reading"}, {4, "Error Writing"},     {5, "Unexpected Json Error"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(getJsonErrorText(static_cast<JsonError>(value)), text);
}

TEST(JsonDocumentTest, KeysAndTextsStopAtTheirFirstNul) {
    JsonDocument doc;
    doc.init(true);
    doc.addString(doc, std::string("key\0hidden", 10), std::string("val\0hidden", 10));
    EXPECT_EQ(doc.toString(), R"({"key":"val"})");
    std::string out;
    EXPECT_EQ(JsonDocument::getString(doc, std::string("key\0other", 9), out), JsonError::NoError);
    EXPECT_EQ(out, "val");
}

// A text holding a NUL would stand for the text before it once cut there (the system reads a path
// only up to the NUL, a C string ends there), and one that is not UTF-8 (a raw byte, a lone
// surrogate escape, an overlong form) can reach no file name or result as it stands. getString
// reads neither, as a value of the wrong kind; getText and getPath give them shown as the file
// spelled them, and tell them not valid. A text spelling an escape with its own backslash is
// valid.
TEST(JsonDocumentTest, TextsAreReadOnlyWholeAndUtf8) {
    JsonDocument doc;
    ASSERT_FALSE(doc.readText("{\"plain\": \"/media/A.braw\", \"nul\": \"/media/A.braw\\u0000x\", "
                              "\"last\": \"/media/A.braw\\u0000\", \"two\": \"\\u0000a\\u0000\", "
                              "\"spelled\": \"/media/A.braw\\\\u0000x\", \"raw byte\": \"/m/A\xff.braw\", "
                              "\"lone surrogate\": \"/m/A\\udc00.braw\", \"overlong\": \"/m/\xc0\xaf.braw\", "
                              "\"both\": \"\xe9\\u0000\", \"number\": 3, \"nothing\": null}")
                     .error);
    const JsonError none = JsonError::NoError;
    const JsonError syntax = JsonError::ErrorJsonSyntax;
    const struct {
        const char* key;
        JsonError stringError;  // getString's; out untouched unless none
        JsonError textError;    // getText's and getPath's
        std::string text;       // their out
        bool valid;
    } cases[] = {
        {"plain", none, none, "/media/A.braw", true},
        {"nul", syntax, none, R"(/media/A.braw\u0000x)", false},
        {"last", syntax, none, R"(/media/A.braw\u0000)", false},
        {"two", syntax, none, R"(\u0000a\u0000)", false},
        {"spelled", none, none, R"(/media/A.braw\u0000x)", true},
        {"raw byte", syntax, none, R"(/m/A\xff.braw)", false},
        {"lone surrogate", syntax, none, R"(/m/A\udc00.braw)", false},
        {"overlong", syntax, none, R"(/m/\xc0\xaf.braw)", false},
        {"both", syntax, none, R"(\xe9\u0000)", false},
        {"number", syntax, syntax, "untouched", true},
        {"nothing", syntax, syntax, "untouched", true},
        {"absent", JsonError::NotFound, JsonError::NotFound, "untouched", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string out = "untouched";
        EXPECT_EQ(JsonDocument::getString(doc, c.key, out), c.stringError);
        EXPECT_EQ(out, c.stringError == none ? c.text : "untouched");
        for (auto get : {&JsonDocument::getText, &JsonDocument::getPath}) {
            out = "untouched";
            bool valid = true;
            EXPECT_EQ(get(doc, c.key, out, valid), c.textError);
            EXPECT_EQ(out, c.text);
            EXPECT_EQ(valid, c.valid);
        }
    }
    // A text found not valid does not make the next one so.
    std::string out;
    bool valid = false;
    EXPECT_EQ(JsonDocument::getText(doc, "plain", out, valid), JsonError::NoError);
    EXPECT_TRUE(valid);
    // In an array, such a text stops the walk as an element of another kind does.
    ASSERT_FALSE(doc.readText("{\"list\": [\"a\", \"b\\u0000c\", \"d\"], \"bytes\": [\"\xff\"]}").error);
    std::vector<std::string> texts;
    EXPECT_EQ(JsonDocument::getStringArray(doc, "list", texts), JsonError::ErrorJsonSyntax);
    EXPECT_EQ(texts, std::vector<std::string>{"a"});
    EXPECT_EQ(JsonDocument::getStringArray(doc, "bytes", texts), JsonError::ErrorJsonSyntax);
    EXPECT_TRUE(texts.empty());
}

// A member's name holding a NUL is no other member's name: cut there, "g\u0000x" would be read as
// "g", and a group of the panel's would be merged with another or answered under its name. A name
// that is not UTF-8 is given as the file spelled it, apart from any other.
TEST(JsonDocumentTest, MemberNamesAreGivenWhole) {
    JsonDocument doc;
    ASSERT_FALSE(
        doc.readText("{\"g\": 1, \"g\\u0000x\": 2, \"\\u0000\": 3, \"g\xff\": 4, \"g\xfe\": 5, \"g\\udc00\": 6}")
            .error);
    std::vector<std::string> keys;
    JsonDocument::forEachMember(
        doc, [&](const std::string& key, JsonValue& v) { keys.push_back(key + "=" + std::to_string(v.GetInt())); });
    EXPECT_EQ(keys, (std::vector<std::string>{"g=1", R"(g\u0000x=2)", R"(\u0000=3)", R"(g\xff=4)", R"(g\xfe=5)",
                                              R"(g\udc00=6)"}));
}

// Texts that are not UTF-8 (a Latin-1 clip name inside a project) would make the whole result
// unreadable JSON: they are written with U+FFFD and a WARN line names the member.
TEST(JsonDocumentTest, TextsThatAreNotUtf8AreWrittenWithReplacementsAndAWarning) {
    TempAppDataEnv env;
    initLogging(qvLogLevels::WARN, "Wrenfold_Desktop.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    JsonDocument doc;
    doc.init(true);
    doc.addString(doc, "ok", "caf\xC3\xA9");
    doc.addString(doc, "Name", "Caf\xE9");
    doc.addStringArray(doc, "paths", std::vector<std::string>{"/a", "/b\xFF"});
    doc.addString(doc, "k\xFF", "v");
    const std::string r = "\xEF\xBF\xBD";
    const std::string expected =
        "{\"ok\":\"caf\xC3\xA9\",\"Name\":\"Caf" + r + "\",\"paths\":[\"/a\",\"/b" + r + "\"],\"k" + r + "\":\"v\"}";
    EXPECT_EQ(doc.toString(), expected);

    ScratchFolder folder("wf-json-");
    ASSERT_EQ(outcome(doc.writeFile(folder.path("out.json"))), "");
    const std::string written = readBytes(folder.path("out.json"));
    EXPECT_TRUE(isValidUtf8(written));
    JsonDocument back;
    ASSERT_EQ(outcome(back.readFile(folder.path("out.json"))), "");
    EXPECT_EQ(back.toString(), expected);

    std::vector<std::string> warnings;
    for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_Desktop.log"))
        if (line.find("|WARN|") != std::string::npos) warnings.push_back(line.substr(line.rfind('|') + 1));
    const std::vector<std::string> once = {
        "Bytes that are not UTF-8 written as U+FFFD in \"Name\" : Caf" + r,
        "Bytes that are not UTF-8 written as U+FFFD in \"paths\" : /b" + r,
        "Bytes that are not UTF-8 written as U+FFFD in a member name : k" + r,
    };
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(warnings, twice);
}

// Feeds a built document to a stream writer, value after value.
class StreamFeeder {
public:
    explicit StreamFeeder(JsonStreamWriter& out) : m_out(out) {}
    bool Null() { return false; }  // the stream writer has no null of its own
    bool Bool(bool value) { return m_out.boolean(value), true; }
    bool Int(int value) { return m_out.integer(value), true; }
    bool Uint(unsigned value) { return m_out.unsignedInteger(value), true; }
    bool Int64(int64_t value) { return m_out.integer(value), true; }
    bool Uint64(uint64_t value) { return m_out.unsignedInteger(value), true; }
    bool Double(double value) { return m_out.number(value), true; }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return m_out.string(std::string(text, length)), true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) { return m_out.key(std::string(text, length)), true; }
    bool StartObject() { return m_out.startObject(), true; }
    bool EndObject(rapidjson::SizeType) { return m_out.endObject(), true; }
    bool StartArray() { return m_out.startArray(), true; }
    bool EndArray(rapidjson::SizeType) { return m_out.endArray(), true; }

private:
    JsonStreamWriter& m_out;
};

// Logging at WARN into a scratch application folder, and the warnings written so far.
struct WarningLog {
    WarningLog() {
        initLogging(qvLogLevels::WARN, "Wrenfold_Desktop.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    }
    // Each WARN line from its unit on: unit, function, message.
    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_Desktop.log"))
            if (line.find("|WARN|") != std::string::npos) found.push_back(line.substr(line.find("|JsonDocument")));
        return found;
    }
    TempAppDataEnv env;
};

// The main result of a project is streamed instead of built: the file, and the warnings about
// texts that are not UTF-8, must be those that writing the built document gives.
TEST(JsonStreamWriterTest, WritesTheBytesAndWarningsOfTheBuiltDocument) {
    const WarningLog warningLog;
    ScratchFolder folder("wf-json-");

    JsonDocument doc;
    doc.init(true);
    doc.addString(doc, "escapes", "q\" b\\ s/ \x01\x1F\b\f\n\r\t \x7F caf\xC3\xA9 \xF0\x9F\x8E\xAC");
    doc.addString(doc, "latin1", "Caf\xE9");
    doc.addString(doc, "k\xFF", "v");
    doc.addStringArray(doc, "paths", std::vector<std::string>{"/a", "/b\xC3"});
    doc.addString(doc, "", "");
    addNumberArray<double>(
        doc, doc, "doubles",
        {3.0, 0.1, -0.0, 1e21, 1.5e-7, 5e-324, std::nan(""), -std::numeric_limits<double>::infinity()});
    doc.addFloat(doc, "float", 0.1f);
    doc.addInt64(doc, "i64min", std::numeric_limits<int64_t>::min());
    doc.addUint64(doc, "u64max", std::numeric_limits<uint64_t>::max());
    doc.addUint(doc, "u32max", std::numeric_limits<uint32_t>::max());
    doc.addInt(doc, "zero", 0);
    doc.addBool(doc, "yes", true);
    doc.addBool(doc, "no", false);
    JsonValue empties(rapidjson::kArrayType);
    JsonValue emptyObject(rapidjson::kObjectType);
    JsonValue emptyArray(rapidjson::kArrayType);
    doc.pushValue(empties, emptyObject);
    doc.pushValue(empties, emptyArray);
    pushNumberArray(doc, empties, {-1, 2});
    JsonValue record(rapidjson::kObjectType);
    doc.addString(record, "name", "\xC0");
    doc.addValue(record, "empty", emptyObject.SetObject());
    doc.pushValue(empties, record);
    doc.addValue(doc, "nested", empties);

    ASSERT_EQ(outcome(doc.writeFile(folder.path("built.json"))), "");
    const std::vector<std::string> builtWarnings = warningLog.warnings();
    ASSERT_EQ(builtWarnings.size(), 4u);

    // Into memory, and into a file: the text is the same, the warnings come when the file is
    // complete. A target that cannot be opened drops the text and the warnings; /dev/full is
    // opened, so both writers log their warnings before the write fails.
    JsonStreamWriter inMemory;
    StreamFeeder memoryFeeder(inMemory);
    ASSERT_TRUE(doc.root().Accept(memoryFeeder));
    EXPECT_EQ(inMemory.text(), readBytes(folder.path("built.json")));
    EXPECT_EQ(outcome(inMemory.finish()), "IO: Error Writing");  // no file to write
    struct Case {
        std::string path;
        const char* result;
        size_t newWarnings;
    };
    size_t warningCount = builtWarnings.size();
    for (const Case& c :
         {Case{folder.path("streamed.json"), "", 4},
          Case{folder.path("missing/out.json"), "NotFound: Error Writing", 0},
          Case{folder.path("folder"), "NotRegular: Error Writing", 0}, Case{"/dev/full", "IO: Error Writing", 4}}) {
        if (c.path == folder.path("folder")) fs::create_directory(c.path);
        JsonStreamWriter out(c.path);
        StreamFeeder feeder(out);
        ASSERT_TRUE(doc.root().Accept(feeder));
        EXPECT_EQ(warningLog.warnings().size(), warningCount) << c.path;
        EXPECT_EQ(outcome(out.finish()), c.result) << c.path;
        EXPECT_EQ(outcome(doc.writeFile(c.path)), c.result) << c.path;
        warningCount += 2 * c.newWarnings;
        const std::vector<std::string> warnings = warningLog.warnings();
        ASSERT_EQ(warnings.size(), warningCount) << c.path;
        for (size_t i = 0; i < c.newWarnings; ++i) {
            EXPECT_EQ(warnings[warningCount - 2 * c.newWarnings + i], builtWarnings[i]);
            EXPECT_EQ(warnings[warningCount - c.newWarnings + i], builtWarnings[i]);
        }
    }
    EXPECT_EQ(readBytes(folder.path("streamed.json")), readBytes(folder.path("built.json")));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.root()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"built.json", "folder", "streamed.json"}));
}

// Keys and texts of every length up to past the writer's short copies, each byte its own: the
// text must be the built document's.
TEST(JsonStreamWriterTest, PlainTextsOfEveryShortLengthAreWrittenWhole) {
    ScratchFolder folder("wf-json-");
    JsonDocument doc;
    doc.init(true);
    JsonStreamWriter out;
    out.startObject();
    std::string text;
    for (size_t length = 0; length <= 40; ++length) {
        const std::string key = "k" + text;
        out.key(key);
        out.string(text);
        doc.addString(doc, key, text);
        text += static_cast<char>('a' + length % 26);
    }
    out.endObject();
    ASSERT_EQ(outcome(doc.writeFile(folder.path("built.json"))), "");
    EXPECT_EQ(out.text(), readBytes(folder.path("built.json")));
}

// Texts longer than a file writer's block, plain or escaped to six times their size, between
// short members: the room one piece needs outgrows the reserved buffer, and the file must still
// hold the built document's text.
TEST(JsonStreamWriterTest, TextsLargerThanTheBlockReachTheFileWhole) {
    ScratchFolder folder("wf-json-");
    const struct {
        std::string key, value;
    } cases[] = {
        {"plain", std::string(100000, 'p')},
        {"controls", std::string(30000, '\x01')},
        {std::string(70000, 'k'), "a long key"},
    };
    for (const auto& c : cases) {
        JsonDocument doc;
        doc.init(true);
        doc.addInt(doc, "before", 1);
        doc.addString(doc, c.key, c.value);
        doc.addBool(doc, "after", true);
        ASSERT_EQ(outcome(doc.writeFile(folder.path("built.json"))), "");
        JsonStreamWriter out(folder.path("streamed.json"));
        StreamFeeder feeder(out);
        ASSERT_TRUE(doc.root().Accept(feeder));
        ASSERT_EQ(outcome(out.finish()), "");
        EXPECT_TRUE(readBytes(folder.path("streamed.json")) == readBytes(folder.path("built.json"))) << c.key.size();
    }
}

// A warning names the last member name before its text, also when the blocks written between
// them went to the file (the name left the writer's buffer with them): as the built document's
// warnings name it.
TEST(JsonStreamWriterTest, AWarningNamesItsMemberAcrossBlocksHandedToTheFile) {
    const WarningLog warningLog;
    ScratchFolder folder("wf-json-");
    for (size_t before : {size_t(0), size_t(3000)}) {
        // Each inner array closes, and a close hands a full buffer to the file.
        JsonDocument doc;
        doc.init(true);
        JsonValue list(rapidjson::kArrayType);
        for (size_t i = 0; i < before; ++i) {
            JsonValue inner(rapidjson::kArrayType);
            inner.PushBack(JsonValue(std::string(40, 't').c_str(), doc.getAllocator()), doc.getAllocator());
            list.PushBack(inner, doc.getAllocator());
        }
        list.PushBack(JsonValue("bad \xFF", doc.getAllocator()), doc.getAllocator());
        doc.addValue(doc, "longList", list);
        ASSERT_EQ(outcome(doc.writeFile(folder.path("built.json"))), "");
        const std::vector<std::string> built = warningLog.warnings();
        ASSERT_FALSE(built.empty());

        JsonStreamWriter out(folder.path("streamed.json"));
        StreamFeeder feeder(out);
        ASSERT_TRUE(doc.root().Accept(feeder));
        ASSERT_EQ(outcome(out.finish()), "");
        const std::vector<std::string> all = warningLog.warnings();
        ASSERT_EQ(all.size(), built.size() + 1) << before;
        EXPECT_EQ(all.back(), built.back()) << before;
        EXPECT_NE(all.back().find("in \"longList\" : bad"), std::string::npos) << all.back();
    }
}

// Two objects filled in one walk and written one after the other: the first goes straight out,
// the second waits in a member part; the largest case is more than one block of the writer.
TEST(JsonStreamWriterTest, MemberPartsAreSplicedAsIfWrittenInPlace) {
    ScratchFolder folder("wf-json-");
    for (int members : {0, 1, 2, 30000}) {
        JsonDocument doc;
        doc.init(true);
        doc.addInt(doc, "before", 1);
        JsonValue first(rapidjson::kObjectType);
        JsonValue second(rapidjson::kObjectType);

        JsonStreamWriter out(folder.path("streamed.json"));
        out.startObject();
        out.key("before");
        out.integer(1);
        out.key("first");
        out.startObject();
        JsonStreamWriter secondPart = out.memberPart();
        for (int i = 0; i < members; ++i) {
            const std::string key = "k" + std::to_string(i);
            addNumberArray<int>(doc, first, key, {i});
            out.key(key);
            out.startArray();
            out.integer(i);
            out.endArray();
            if (i % 2 == 1) continue;
            JsonValue inner(rapidjson::kObjectType);
            doc.addString(inner, "v", key);
            doc.addValue(second, key, inner);
            secondPart.key(key);
            secondPart.startObject();
            secondPart.key("v");
            secondPart.string(key);
            secondPart.endObject();
        }
        out.endObject();
        out.key("second");
        out.startObject();
        out.appendMembers(std::move(secondPart));
        out.endObject();
        out.key("after");
        out.boolean(true);
        out.endObject();
        ASSERT_EQ(outcome(out.finish()), "");

        doc.addValue(doc, "first", first);
        doc.addValue(doc, "second", second);
        doc.addBool(doc, "after", true);
        ASSERT_EQ(outcome(doc.writeFile(folder.path("built.json"))), "");
        const std::string streamed = readBytes(folder.path("streamed.json"));
        EXPECT_TRUE(streamed == readBytes(folder.path("built.json"))) << members;  // megabytes: not printed
        if (members > 2) {
            EXPECT_GT(streamed.size(), size_t(1) << 20);
        }
    }
}

// Members of one object written partly in place and partly in parts appended one after the
// other (some empty, as a part whose records were all left out), each part in the buffer of the
// one before: the text is the one written in place. The largest part is more than one block of
// the writer and goes to the file whole.
TEST(JsonStreamWriterTest, PartsAppendedAfterMembersReadAsWrittenInPlace) {
    ScratchFolder folder("wf-json-");
    const struct {
        int inPlace;
        std::vector<int> parts;  // the member count of each part, in order
    } cases[] = {{0, {0}}, {0, {2}}, {1, {0}}, {1, {1, 0, 2}}, {0, {0, 3, 1}}, {2, {40000, 1}}, {0, {1, 40000, 0}}};
    auto member = [](JsonStreamWriter& out, int n) {
        out.key("k" + std::to_string(n));
        out.startArray();
        out.integer(n);
        out.string("v");
        out.endArray();
    };
    for (const auto& c : cases) {
        JsonStreamWriter inPlace;
        JsonStreamWriter out(folder.path("parts.json"));
        for (JsonStreamWriter* writer : {&inPlace, &out}) {
            writer->startObject();
            writer->key("o");
            writer->startObject();
        }
        int n = 0;
        for (; n < c.inPlace; ++n) {
            member(inPlace, n);
            member(out, n);
        }
        // Each part writes into the buffer the one before gave back; the first into one that
        // holds bytes already.
        std::string buffer = "\"stale\": 1";
        for (int count : c.parts) {
            JsonStreamWriter part = out.memberPart(std::move(buffer));
            for (int i = 0; i < count; ++i, ++n) {
                member(inPlace, n);
                member(part, n);
            }
            buffer = out.appendMembers(std::move(part));
            EXPECT_EQ(buffer, "");
        }
        for (JsonStreamWriter* writer : {&inPlace, &out}) {
            writer->endObject();
            writer->key("after");
            writer->boolean(true);
            writer->endObject();
        }
        ASSERT_EQ(outcome(out.finish()), "");
        EXPECT_TRUE(readBytes(folder.path("parts.json")) == inPlace.text()) << c.inPlace << " then " << c.parts.size();
    }
}

// A file rewritten as its members grow: one part holds the members so far and is appended,
// as it stands, into each new file (empty at first, then past one block of the writer). Each
// file, and its warnings about texts that are not UTF-8, must be those of the built document
// of that moment; the part must stay as it was.
TEST(JsonStreamWriterTest, APartAppendedAsItGrowsGivesEachFileOfTheBuiltDocument) {
    const WarningLog warningLog;
    ScratchFolder folder("wf-json-");
    JsonStreamWriter root;
    root.startObject();
    JsonStreamWriter members = root.memberPart();
    JsonDocument doc;
    doc.init(true);
    int n = 0;
    for (const int added : {0, 1, 2, 40000, 1}) {
        for (int i = 0; i < added; ++i, ++n) {
            const std::string key = std::string("g").append(std::to_string(n));
            const std::string text = n == 1 ? "Caf\xE9" : "/media/clip" + std::to_string(n);
            JsonValue record(rapidjson::kObjectType);
            doc.addString(record, "path", text);
            doc.addBool(record, "success", n % 3 == 0);
            doc.addValue(doc, key, record);
            members.key(key);
            members.startObject();
            members.key("path");
            members.string(text);
            members.key("success");
            members.boolean(n % 3 == 0);
            members.endObject();
        }
        SCOPED_TRACE(n);
        const std::string partText = members.text();
        ASSERT_EQ(outcome(doc.writeFile(folder.path("built.json"))), "");
        const std::vector<std::string> builtWarnings = warningLog.warnings();
        JsonStreamWriter file(folder.path("streamed.json"));
        file.startObject();
        file.appendMembers(members);
        file.endObject();
        ASSERT_EQ(outcome(file.finish()), "");
        EXPECT_TRUE(readBytes(folder.path("streamed.json")) == readBytes(folder.path("built.json")));
        std::vector<std::string> streamedWarnings = warningLog.warnings();
        streamedWarnings.erase(streamedWarnings.begin(), streamedWarnings.begin() + builtWarnings.size());
        EXPECT_EQ(streamedWarnings.size(), n > 1 ? 1u : 0u);
        std::vector<std::string> lastBuilt(builtWarnings.end() - streamedWarnings.size(), builtWarnings.end());
        EXPECT_EQ(streamedWarnings, lastBuilt);
        EXPECT_TRUE(members.text() == partText);
    }
}

// Texts given as std::string end at their first NUL, as those given as const char* do; plain
// texts of every length around the writer's 16-byte test; levels deeper than its one-piece
// indentation. The text must be the built document's.
TEST(JsonStreamWriterTest, NulEndedTextsLongPlainTextsAndDeepLevels) {
    ScratchFolder folder("wf-json-");
    JsonDocument doc;
    doc.init(true);
    JsonStreamWriter out;
    out.startObject();
    const struct {
        std::string key, value, keyUpToNul, valueUpToNul;
    } texts[] = {
        {"plain", "/Volumes/RAID/Shoot Day 07/Card 007/A007_C007.mov", "plain",
         "/Volumes/RAID/Shoot Day 07/Card 007/A007_C007.mov"},
        {"sixteen bytes ok", "exactly 16 bytes", "sixteen bytes ok", "exactly 16 bytes"},
        {"seventeen bytes!!", "a quote at 17: 1\"", "seventeen bytes!!", "a quote at 17: 1\""},
        {std::string("k\0ey", 4), std::string("before\0after", 12), "k", "before"},
        {std::string("long key before a NUL\0", 22), std::string("\0", 1), "long key before a NUL", ""},
        {"caf\xC3\xA9 and more than sixteen", "\xF0\x9F\x8E\xAC plus sixteen bytes",
         "caf\xC3\xA9 and more than sixteen", "\xF0\x9F\x8E\xAC plus sixteen bytes"},
        {std::string(256, 'k'), std::string(256, 'v'), std::string(256, 'k'), std::string(256, 'v')},
        {std::string(257, 'K'), std::string(1000, 'V'), std::string(257, 'K'), std::string(1000, 'V')},
    };
    for (const auto& text : texts) {
        out.key(text.key);
        out.string(text.value);
        doc.addString(doc, text.keyUpToNul, text.valueUpToNul.c_str());
    }
    constexpr int kDepth = 70;
    out.key("deep");
    for (int level = 0; level < kDepth; ++level) {
        out.startArray();
        out.integer(level);
    }
    for (int level = 0; level < kDepth; ++level)
        out.endArray();
    // Members, texts and flags at levels deeper than the one-piece indentation.
    out.key("deepObjects");
    for (int level = 0; level < kDepth; ++level) {
        out.startObject();
        out.key("level");
        out.integer(level);
        out.key("name");
        out.string("n" + std::to_string(level));
        out.key("even");
        out.boolean(level % 2 == 0);
        out.key("inner");
    }
    out.startObject();
    out.endObject();
    for (int level = 0; level < kDepth; ++level)
        out.endObject();
    out.endObject();

    JsonValue deep(rapidjson::kArrayType);
    for (int level = kDepth - 1; level >= 0; --level) {
        JsonValue outer(rapidjson::kArrayType);
        outer.PushBack(level, doc.getAllocator());
        if (level < kDepth - 1) outer.PushBack(deep, doc.getAllocator());
        deep = std::move(outer);
    }
    doc.addValue(doc, "deep", deep);
    JsonValue deepObjects(rapidjson::kObjectType);
    for (int level = kDepth - 1; level >= 0; --level) {
        JsonValue outer(rapidjson::kObjectType);
        doc.addInt(outer, "level", level);
        doc.addString(outer, "name", "n" + std::to_string(level));
        doc.addBool(outer, "even", level % 2 == 0);
        doc.addValue(outer, "inner", deepObjects);
        deepObjects = std::move(outer);
    }
    doc.addValue(doc, "deepObjects", deepObjects);
    ASSERT_EQ(outcome(doc.writeFile(folder.path("built.json"))), "");
    EXPECT_EQ(out.text(), readBytes(folder.path("built.json")));
}

// A member written in one piece (memberString and the others) must be the text of its name and
// value written one after the other, at every depth, first or after others, and where there is
// no member name to write (in an array, after a key) too; a text that is not plain goes the
// general way. The warnings about texts that are not UTF-8 name the same member.
TEST(JsonStreamWriterTest, MembersInOnePieceAreTheTextOfTheirNameAndValue) {
    const WarningLog warningLog;
    ScratchFolder folder("wf-json-");
    const std::string values[] = {"",
                                  "p",
                                  "exactly 16 bytes",
                                  "seventeen bytes!!",
                                  "/Volumes/RAID/Shoot Day 07/Card 007/A007_C007.mov",
                                  "q\" b\\ \n",
                                  std::string("before\0after", 12),
                                  "caf\xC3\xA9",
                                  "Caf\xE9"};
    const int64_t integers[] = {0, -1, 1270080000000, std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max()};
    // Names known only as the program runs: plain, escaped, cut at a NUL, UTF-8 or not.
    const std::string names[] = {
        "", "7", "00000005-0002-4005-8000-000000009aad", "k\"q", std::string("k\0ey", 4), "caf\xC3\xA9", "k\xFF"};
    // pieces: the members in one piece; pairs: name, then value.
    auto writeMembers = [&](JsonStreamWriter& out, bool pieces) {
        for (const std::string& value : values) {
            if (pieces) {
                out.memberString("text", value);
                out.memberString("", value);
            } else {
                out.key("text");
                out.string(value);
                out.key("");
                out.string(value);
            }
        }
        for (const int64_t value : integers) {
            if (pieces) {
                out.memberInteger("a member name longer than the sixty-four bytes of one line break", value);
            } else {
                out.key("a member name longer than the sixty-four bytes of one line break");
                out.integer(value);
            }
        }
        for (const std::string& name : names) {
            for (const char* value : {"v", "Caf\xE9"}) {
                if (pieces) {
                    out.textMember(name, value);
                } else {
                    out.key(name);
                    out.string(value);
                }
            }
            if (pieces) {
                out.objectMember(name);
            } else {
                out.key(name);
                out.startObject();
            }
            out.memberInteger("inner", 1);
            out.endObject();
        }
        for (const bool value : {true, false}) {
            if (pieces) {
                out.memberBoolean("flag", value);
            } else {
                out.key("flag");
                out.boolean(value);
            }
        }
        if (pieces) {
            out.memberArray("paths");
            out.string("/b\xC3");
            out.memberObject("inArray");
            out.memberInteger("inArray", 7);
            out.memberBoolean("inArray", true);
            out.memberString("inArray", "x");
            out.endObject();
            out.endArray();
            out.memberArray("empty");
            out.endArray();
            out.memberObject("record");
            out.memberString("first", "v");
            out.endObject();
            out.memberObject("emptyRecord");
            out.endObject();
            out.key("afterKey");
            out.memberString("name", "v");
            out.memberArray("texts");
            out.textMember("inArray", "v");
            out.objectMember("inArray");
            out.endObject();
            out.endArray();
        } else {
            out.key("paths");
            out.startArray();
            out.string("/b\xC3");
            out.key("inArray");
            out.startObject();
            out.key("inArray");
            out.integer(7);
            out.key("inArray");
            out.boolean(true);
            out.key("inArray");
            out.string("x");
            out.endObject();
            out.endArray();
            out.key("empty");
            out.startArray();
            out.endArray();
            out.key("record");
            out.startObject();
            out.key("first");
            out.string("v");
            out.endObject();
            out.key("emptyRecord");
            out.startObject();
            out.endObject();
            out.key("afterKey");
            out.key("name");
            out.string("v");
            out.key("texts");
            out.startArray();
            out.key("inArray");
            out.string("v");
            out.key("inArray");
            out.startObject();
            out.endObject();
            out.endArray();
        }
    };
    for (const int depth : {1, 2, 17}) {
        std::string texts[2];
        size_t warningCount[2];
        for (const bool pieces : {true, false}) {
            const std::string path = folder.path(pieces ? "pieces.json" : "pairs.json");
            JsonStreamWriter out(path);
            out.startObject();
            for (int level = 1; level < depth; ++level) {
                out.key("level");
                out.startObject();
            }
            writeMembers(out, pieces);
            for (int level = 0; level < depth; ++level)
                out.endObject();
            const size_t before = warningLog.warnings().size();
            ASSERT_EQ(outcome(out.finish()), "") << depth;
            warningCount[pieces] = warningLog.warnings().size() - before;
            texts[pieces] = readBytes(path);
        }
        EXPECT_EQ(texts[true], texts[false]) << depth;
        // "Caf\xE9" 9 times (twice after a literal name, once after each name of the run),
        // "/b\xC3" once, the name "k\xFF" 3 times.
        constexpr size_t kWarnings = 13;
        EXPECT_EQ(warningCount[true], kWarnings) << depth;
        EXPECT_EQ(warningCount[false], kWarnings) << depth;
        const std::vector<std::string> warnings = warningLog.warnings();
        ASSERT_GE(warnings.size(), 2 * kWarnings);
        EXPECT_EQ(std::vector<std::string>(warnings.end() - 2 * kWarnings, warnings.end() - kWarnings),
                  std::vector<std::string>(warnings.end() - kWarnings, warnings.end()))
            << depth;
    }
}

}  // namespace
