/*
 * Tests the shared family tools: splitPieces edge cases, the strtod-like and stoi-like number
 * reads with their accepted and rejected texts, the factory's index check, findInLine against
 * string_view::find from every start position, and the remembered record lookups. The lookup tests
 * cover new models that reuse identifiers, two models read in turn, and elements and references
 * met in many orders.
 */
#include "prproj/prprojXML_FamilyTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

TEST(FamilyToolsTest, SplitPiecesKeepsEmptyPieces) {
    EXPECT_TRUE(splitPieces("", ',').empty());
    EXPECT_EQ(splitPieces("a", ','), (std::vector<std::string_view>{"a"}));
    // Leading, doubled and trailing delimiters each give an empty piece.
    EXPECT_EQ(splitPieces(",a,,b,", ','), (std::vector<std::string_view>{"", "a", "", "b", ""}));
}

TEST(FamilyToolsTest, ParseLeadingDoubleReadsLikeStrtod) {
    struct Case {
        const char* text;
        double value;
        size_t consumed;
    };
    // "0,5" stops at the comma, because no locale decimal comma is used, and gives 0 with 1
    // consumed. "1e-400" underflows to 0 but consumes all 6 characters. "+-1" reads nothing.
    const Case cases[] = {
        {"1.5", 1.5, 3}, {"  -2x", -2.0, 4}, {"+3", 3.0, 2}, {".5", 0.5, 2},  {"1.", 1.0, 2},     {"1e3,", 1000.0, 3},
        {"1e", 1.0, 1},  {"abc", 0.0, 0},    {"", 0.0, 0},   {"+-1", 0.0, 0}, {"1e-400", 0.0, 6}, {"0,5", 0.0, 1},
    };
    for (const Case& c : cases) {
        // consumed starts at 99, so each case shows that the read resets it, including to 0 when
        // nothing is read.
        size_t consumed = 99;
        double value = parseLeadingDouble(c.text, consumed);
        EXPECT_EQ(consumed, c.consumed) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
    size_t consumed = 0;
    // An overflow gives infinity and still consumes all five characters.
    EXPECT_TRUE(std::isinf(parseLeadingDouble("1e400", consumed)));
    EXPECT_EQ(consumed, 5u);
    EXPECT_TRUE(std::isinf(parseLeadingDouble("-inf", consumed)));
    EXPECT_TRUE(std::isnan(parseLeadingDouble("nan", consumed)));
}

TEST(FamilyToolsTest, WholeDoubleToInt32TruncatesAndRejectsWhatDoesNotFit) {
    EXPECT_EQ(parseWholeDoubleToInt32("1.9"), 1);
    EXPECT_EQ(parseWholeDoubleToInt32("-1.9"), -1);
    EXPECT_EQ(parseWholeDoubleToInt32(" 640"), 640);
    EXPECT_EQ(parseWholeDoubleToInt32("2147483647"), 2147483647);
    // "1 " fails on the trailing blank, "1e10" and "-3e9" fail on range, and the inf and nan texts
    // fail as not finite.
    for (const char* bad : {"", "1 ", "x", "1e10", "-3e9", "inf", "-inf", "nan", "2147483648"})
        EXPECT_FALSE(parseWholeDoubleToInt32(bad).has_value()) << bad;
}

TEST(FamilyToolsTest, IndexParsesLikeStoi) {
    EXPECT_EQ(parseIndexLikeStoi("12"), 12);
    EXPECT_EQ(parseIndexLikeStoi("12abc"), 12);
    EXPECT_EQ(parseIndexLikeStoi("  -3"), -3);
    EXPECT_EQ(parseIndexLikeStoi("+4"), 4);
    EXPECT_EQ(parseIndexLikeStoi("-2147483648"), INT32_MIN);
    // The twenty-digit text is rejected by the early stop in the digit loop, without overflowing
    // the int64 accumulator.
    for (const char* bad : {"", "abc", "-", " x1", "2147483648", "-2147483649", "99999999999999999999"})
        EXPECT_FALSE(parseIndexLikeStoi(bad).has_value()) << bad;
}

TEST(FamilyToolsTest, FactoryRejectsIndicesOutsideItsTable) {
    auto model = std::make_shared<ProjectInfosXML>();
    // A row with no reader is enough, because only the index check runs; -1 and 1 both lie outside
    // a table of one row.
    const FamilyTagRow rows[] = {{"<A ", "</A>", kObjectIDPrefix, 3, nullptr}};
    for (int index : {-1, 1}) {
        try {
            makeFamilyTagProcessed(model, index, rows, 1);
            // Reached only if makeFamilyTagProcessed returned instead of throwing.
            ADD_FAILURE() << index;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Getting XML Infos - ID unknown");
        }
    }
}

TEST(FamilyToolsTest, FindInLineAgreesWithStringFind) {
    const char* lines[] = {"", "<", "<<", "\t\t<Title>a</Title>", "<Ti<Title>", "ab<Title", "x<Title>",
                           "<Title></Title><Title>", "\t<Media ObjectUID=\"u\" >", "a/>", "<a<a<ab",
                           // Longer than the 16-byte steps of the search: markers across and at their edges.
                           "xxxxxxxxxxxxxxx<Title>yyyyyyyyyyyyyyyyy</Title>",
                           "\t\t\t<Components ObjectRef=\"8\"/>\t\t<Title>a</Title>",
                           "<a<a<a<a<a<a<a<a<a<a<a<a<a<a<a<ab", "0123456789abcde\"/>0123456789abcde</Title"};
    const char* patterns[] = {"", "<", "<T", "<Title>", "</Title>", "/>", "<a<ab", "b", "<Title><", "\"/>"};
    for (std::string_view line : lines) {
        for (std::string_view pattern : patterns) {
            // Start positions go one past the end: find from size() with an empty pattern returns
            // size(), and from size() + 1 it returns npos, and findInLine must match both.
            for (size_t from = 0; from <= line.size() + 1; ++from) {
                SCOPED_TRACE(std::string(line) + " | " + std::string(pattern) + " | " + std::to_string(from));
                EXPECT_EQ(findInLine(line, pattern, from), line.find(pattern, from));
            }
        }
    }
}

// The family readers remember the last record they filled; a new model that reuses the same
// identifiers (and possibly the same address) must get records of its own.
TEST(FamilyToolsTest, ElementRecordNeverReachesAnotherModel) {
    std::shared_ptr<MediaXMLInfos> oldRecord;
    const qvUtf8String id("m1");
    for (int round = 0; round < 3; ++round) {
        // A new model each round, while oldRecord keeps the previous round's record alive after
        // its model is gone.
        auto infos = std::make_shared<ProjectInfosXML>();
        auto record = elementRecord<MediaXMLInfos>(infos, infos->mediasInfos, id).shared();
        ASSERT_TRUE(record);
        // The same identifier in a new model must get a new record, not the one remembered from
        // the previous round.
        EXPECT_NE(record, oldRecord) << "round " << round;
        // The second call takes the remembered entry and must give the record already in the map.
        EXPECT_EQ(elementRecord<MediaXMLInfos>(infos, infos->mediasInfos, id).shared(), record);
        EXPECT_EQ(infos->mediasInfos.at(id), record);
        // An empty identifier gives an empty RecordRef, with no entry made.
        EXPECT_FALSE(elementRecord<MediaXMLInfos>(infos, infos->mediasInfos, qvUtf8String()));
        oldRecord = record;  // outlives its model
    }

    // Two models alive side by side, read in turn.
    auto first = std::make_shared<ProjectInfosXML>();
    auto second = std::make_shared<ProjectInfosXML>();
    auto a = elementRecord<MediaXMLInfos>(first, first->mediasInfos, id).shared();
    auto b = elementRecord<MediaXMLInfos>(second, second->mediasInfos, id).shared();
    EXPECT_NE(a, b);
    EXPECT_EQ(second->mediasInfos.at(id), b);
    // Going back to the first model after reading the second must still find the first model's own
    // record.
    EXPECT_EQ(elementRecord<MediaXMLInfos>(first, first->mediasInfos, id).shared(), a);
}

// Elements in the orders a project may hold them, with references made between them (by a reader
// that remembers what it found, and by one that does not): each gets the record the map holds
// under its identifier, and the map holds each identifier once.
TEST(FamilyToolsTest, RememberedRecordsAreTheMapsRecordsInAnyOrder) {
    // kElement reads through elementRecord, kReference through getOrCreateMedia without any
    // memory, and kRememberedReference through rememberedRecord with its own site.
    enum Kind { kElement, kReference, kRememberedReference };
    struct Step {
        const char* id;
        Kind kind;
    };
    // Only a tag type: it gives rememberedRecord a memory separate from the one
    // elementRecord<MediaXMLInfos> keeps under MediaXMLInfos.
    struct TestSite;
    // The orders include references made before their elements, identifiers met out of order,
    // repeated identifiers, and a site that jumps back and forth so the jump cache is used.
    const std::vector<std::vector<Step>> orders = {
        {{"1", kElement}, {"2", kElement}, {"3", kElement}, {"4", kElement}},
        {{"1", kElement},
         {"5", kReference},
         {"3", kReference},
         {"2", kElement},
         {"3", kElement},
         {"4", kElement},
         {"5", kElement}},
        {{"1", kElement},
         {"2", kReference},
         {"3", kReference},
         {"4", kReference},
         {"5", kReference},
         {"6", kReference},
         {"7", kElement},
         {"2", kElement}},
        {{"1", kElement},
         {"2", kRememberedReference},
         {"3", kRememberedReference},
         {"4", kRememberedReference},
         {"5", kRememberedReference},
         {"6", kRememberedReference},
         {"7", kElement},
         {"2", kElement},
         {"3", kElement}},
        {{"9", kElement}, {"10", kElement}, {"11", kElement}, {"8", kElement}, {"100", kElement}, {"99", kElement}},
        {{"30", kElement}, {"30", kElement}, {"20", kElement}, {"30", kElement}, {"10", kElement}},
        // A site that jumps back and forth over more entries than it walks.
        {{"1", kReference},
         {"2", kReference},
         {"3", kReference},
         {"4", kReference},
         {"5", kReference},
         {"6", kReference},
         {"1", kRememberedReference},
         {"9", kRememberedReference},
         {"1", kRememberedReference},
         {"9", kRememberedReference},
         {"7", kElement},
         {"1", kRememberedReference},
         {"8", kRememberedReference},
         {"9", kRememberedReference}},
        {{"b", kRememberedReference},
         {"b", kRememberedReference},
         {"a", kRememberedReference},
         {"c", kReference},
         {"d", kRememberedReference},
         {"b", kElement},
         {"c", kRememberedReference}},
    };
    for (const auto& order : orders) {
        // A fresh model for each order, while the thread_local memories carry over from earlier
        // orders and tests, so every order starts with memories of a model that is gone.
        auto infos = std::make_shared<ProjectInfosXML>();
        std::set<std::string> expected;
        for (const Step& step : order) {
            const qvUtf8String id(step.id);
            expected.insert(id);
            std::shared_ptr<MediaXMLInfos> record;
            if (step.kind == kElement)
                record = elementRecord<MediaXMLInfos>(infos, infos->mediasInfos, id).shared();
            else if (step.kind == kReference)
                record = getOrCreateMedia(infos->mediasInfos, id);
            else
                record = rememberedRecord<MediaXMLInfos, TestSite>(infos, infos->mediasInfos, id).shared();
            ASSERT_TRUE(record);
            // Whichever path creates the record, its ObjectID must be the key it is stored under.
            EXPECT_EQ(record->ObjectID, id);
            EXPECT_EQ(infos->mediasInfos.at(id), record) << id;
        }
        std::set<std::string> keys;
        for (const auto& entry : infos->mediasInfos)
            keys.insert(entry.first);
        // The key set must equal the identifiers used, so no lookup path added a stray or
        // duplicate entry.
        EXPECT_EQ(keys, expected);
    }
}
