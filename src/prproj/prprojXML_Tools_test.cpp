/*
 * Checks the line tools against their stated behaviour, case by case, and the TagLine shortcuts
 * against plain searches over the same text. LoggedTest starts the logger at TRACE before each
 * test, and takeLog() parses only the lines written since its previous call, so a test calls
 * takeLog() once to clear and again to see what one call logged. The numeric checks run every
 * input under both throwOnError settings and assert the result, the untouched output, the
 * exception text and the level and function of the last log line. The TagLine tests sweep lines,
 * markers and every start offset, past the end included. The last test pins the vocabulary tables.
 */
#include "prproj/prprojXML_Tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging.h"
#include "core/qvLogging_testkit.h"
#include "prproj/prprojXML_Vocabulary.h"

namespace {

// The text of the std::out_of_range that `call` throws; empty when it throws none.
template <typename Call>
std::string outOfRangeText(Call call) {
    // Only std::out_of_range is caught here (NumberOutOfRange derives from it); a
    // std::runtime_error from the call leaves this helper and fails the calling test.
    try {
        call();
    } catch (const std::out_of_range& error) {
        return error.what();
    }
    // Reached only when the call returned normally; its result is discarded.
    return "";
}

// One parsed log line: unit has its padding trimmed and function has the space after its bar
// removed.
struct LogLine {
    std::string level;
    std::string unit;
    std::string function;
    std::string message;
};

// Runs the real logger at TRACE in a temporary application-data folder and reads back its lines.
class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log file can already hold lines from earlier tests, so skip_ records their count and
        // takeLog() starts after them.
        initLogging(qvLogLevels::TRACE, "Wrenfold_tools.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
        skip_ = readLines(logPath()).size();
    }
    std::string logPath() const { return env_.logFolder() + "/Wrenfold_tools.log"; }

    // Lines logged since the last call, parsed as micros|LEVEL|thread|cpu|unit| function|message.
    std::vector<LogLine> takeLog() {
        // The whole file is reread on each call; skip_ decides which of its lines are new.
        std::vector<std::string> lines = readLines(logPath());
        std::vector<LogLine> parsed;
        for (size_t i = skip_; i < lines.size(); ++i) {
            std::vector<std::string> fields;
            size_t start = 0;
            // Only the first six bars split fields, so a message that holds "|" stays whole:
            // "1|INFO|7|2|prprojXML_Tools   | ReplaceAll|a|b" gives level "INFO", unit
            // "prprojXML_Tools", function "ReplaceAll", message "a|b".
            for (int f = 0; f < 6; ++f) {
                size_t bar = lines[i].find('|', start);
                if (bar == std::string::npos) break;
                fields.push_back(lines[i].substr(start, bar - start));
                start = bar + 1;
            }
            // A line with fewer than six bars carries no header and is dropped rather than merged
            // into the message before it.
            if (fields.size() < 6) continue;  // a continuation of a multi-line message
            // find_last_not_of gives npos on an all-space field, and npos + 1 wraps to 0, so such
            // a unit becomes empty instead of throwing.
            std::string unit = fields[4].substr(0, fields[4].find_last_not_of(' ') + 1);
            parsed.push_back({fields[1], unit, fields[5].substr(1), lines[i].substr(start)});
        }
        // Moving skip_ to the end makes a bare takeLog() call the way to forget everything logged
        // so far.
        skip_ = lines.size();
        return parsed;
    }

    // Constructed before SetUp() runs, so logFolder() already names the temporary folder when the
    // logger starts.
    TempAppDataEnv env_;
    size_t skip_ = 0;
};

using ToolsTest = LoggedTest;

// Covers an empty value, a missing start, a missing end, an end that occurs only before the start
// (the end is searched after the start), the first of two pairs, an attribute end marker absent
// when the attribute is last, and multi-byte text.
TEST_F(ToolsTest, getStringBetweenTakesTheFirstStartAndTheFirstEndAfterIt) {
    const struct {
        std::string line, start, end, expected;
    } cases[] = {
        {"\t\t<Name>Clip 1</Name>", "<Name>", "</Name>", "Clip 1"},
        {"\t\t<Name></Name>", "<Name>", "</Name>", ""},
        {"\t\t<Title>x</Title>", "<Name>", "</Name>", ""},
        {"\t\t<Name>no end", "<Name>", "</Name>", ""},
        {"</Name>before<Name>after", "<Name>", "</Name>", ""},
        {"<a>1</a><a>2</a>", "<a>", "</a>", "1"},
        {"\t<Media ObjectUID=\"9f3c-11\" ClassID=\"x\">", "ObjectUID=\"", "\" ", "9f3c-11"},
        {"\t<Media ObjectUID=\"9f3c-11\">", "ObjectUID=\"", "\" ", ""},
        {"<Name>h\xc3\xa9llo \xe6\x97\xa5</Name>", "<Name>", "</Name>", "h\xc3\xa9llo \xe6\x97\xa5"},
        // An invalid byte stays in the value instead of ending the text there.
        {"<Name>a\xff"
         "b</Name>",
         "<Name>", "</Name>",
         "a\xff"
         "b"},
    };
    // The qvUtf8String result is converted to std::string so that values holding an invalid byte
    // compare byte for byte.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(getStringBetween(c.line, c.start, c.end)), c.expected) << c.line;

    // Clears the log so that exactly the one TRACE line of the next call is seen, written even for
    // an empty value ("Found <Name> : ").
    takeLog();
    getStringBetween("<Name></Name>", "<Name>", "</Name>");
    std::vector<LogLine> log = takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, "TRACE");
    EXPECT_EQ(log[0].unit, "prprojXML_Tools");
    EXPECT_EQ(log[0].function, "getStringBetween");
    EXPECT_EQ(log[0].message, "Found <Name> : ");
}

// Neither an empty value nor a missing start marker touches `out`, so the sentinel "keep" must
// survive both calls.
TEST_F(ToolsTest, checkTagStringLeavesTheOutputAloneWhenEmptyOrMissing) {
    std::string out = "keep";
    EXPECT_FALSE(checkTagString("<Name></Name>", "<Name>", "</Name>", out));
    EXPECT_FALSE(checkTagString("<Title>x</Title>", "<Name>", "</Name>", out));
    EXPECT_EQ(out, "keep");
    // A qvUtf8String is passed where std::string& is taken; the value comes back with "&amp;"
    // still escaped, since checkTagString does not unescape.
    qvUtf8String text;
    EXPECT_TRUE(checkTagString("<Name>A &amp; B</Name>", "<Name>", "</Name>", text));
    EXPECT_EQ(std::string(text), "A &amp; B");
}

// The cases the header lists for the typed checks; Fraction, Unparsable and NotInt behave alike
// and are only told apart by their messages.
enum class Outcome { Value, Empty, Fraction, Unparsable, NotInt, OutOfRange };

TEST_F(ToolsTest, checkTagInt64ForEachInputAndFlag) {
    const struct {
        const char* value;
        Outcome outcome;
        int64_t expected;
    } cases[] = {
        {"42", Outcome::Value, 42},
        {"-7", Outcome::Value, -7},
        {"007", Outcome::Value, 7},
        {"-0", Outcome::Value, 0},
        // Eighteen digits are added up directly, more go through the library's conversion.
        {"999999999999999999", Outcome::Value, 999999999999999999},
        {"-999999999999999999", Outcome::Value, -999999999999999999},
        {"0000000000000000000000042", Outcome::Value, 42},
        {"1000000000000000000", Outcome::Value, 1000000000000000000},
        // Eight digits at a time, then one at a time: runs of 8, 9, 16 and 17 digits, and a
        // byte just outside the digits anywhere in a run of eight.
        {"12345678", Outcome::Value, 12345678},
        {"-90000001", Outcome::Value, -90000001},
        {"123456789", Outcome::Value, 123456789},
        {"1234567890123456", Outcome::Value, 1234567890123456},
        {"74172672000000", Outcome::Value, 74172672000000},
        {"98765432109876543", Outcome::Value, 98765432109876543},
        {"1234567:", Outcome::NotInt, 0},
        {"/2345678", Outcome::NotInt, 0},
        {"1234\xb9"
         "678",
         Outcome::NotInt, 0},
        {"12345678901234:6", Outcome::NotInt, 0},
        {"12345678.0", Outcome::Value, 12345678},
        {"3.0", Outcome::Value, 3},
        {"-2.", Outcome::Value, -2},
        {"9223372036854775807", Outcome::Value, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", Outcome::Value, std::numeric_limits<int64_t>::min()},
        {"", Outcome::Empty, 0},
        {"3.5", Outcome::Fraction, 0},
        {"1.2.3", Outcome::Unparsable, 0},
        {".", Outcome::Unparsable, 0},
        {"-.", Outcome::Unparsable, 0},
        // Whole but outside int64: not converted (no undefined behaviour).
        {"9223372036854775808.0", Outcome::Unparsable, 0},
        {"-99999999999999999999999.0", Outcome::Unparsable, 0},
        {"+5", Outcome::NotInt, 0},
        {" 5", Outcome::NotInt, 0},
        {"1e5", Outcome::NotInt, 0},
        {"-", Outcome::NotInt, 0},
        {"abc", Outcome::NotInt, 0},
        {"1,5", Outcome::NotInt, 0},
        {"9223372036854775808", Outcome::OutOfRange, 0},
        {"-9223372036854775809", Outcome::OutOfRange, 0},
    };
    // A sentinel distinct from every expected value, so an output left unchanged cannot pass for a
    // parsed one.
    const int64_t untouched = 1234;
    for (const auto& c : cases) {
        // Every input is run with and without throwOnError, since only the failing kinds depend on
        // the flag.
        for (bool throwOnError : {false, true}) {
            SCOPED_TRACE(std::string(c.value) + (throwOnError ? " throwing" : " not throwing"));
            const std::string line = std::string("\t\t<InPoint>") + c.value + "</InPoint>";
            int64_t out = untouched;
            // Captured by reference, so `out` can be checked after the call and outOfRangeText()
            // can invoke the same call.
            auto call = [&] { return checkTagInt64(line, "<InPoint>", "</InPoint>", out, throwOnError); };
            // Clears the log before each call, so the default branch reads only this call's lines.
            takeLog();
            switch (c.outcome) {
                case Outcome::Value:
                    EXPECT_TRUE(call());
                    EXPECT_EQ(out, c.expected);
                    break;
                case Outcome::Empty:
                    EXPECT_FALSE(call());
                    EXPECT_EQ(out, untouched);
                    break;
                // Out of range throws whatever the flag, and the text has no " at line N" because
                // no reading loop has added a line number.
                case Outcome::OutOfRange:
                    EXPECT_EQ(outOfRangeText(call), "Number out of range in <InPoint>");
                    EXPECT_EQ(out, untouched);
                    break;
                // Fraction, Unparsable and NotInt: the last log line is the failure, at ERR when
                // throwing and WARN otherwise, under the public function name though the
                // string_view overload was called.
                default: {
                    if (throwOnError) {
                        EXPECT_THROW(call(), std::runtime_error);
                    } else {
                        // Without throwOnError a bad value still returns true with `out`
                        // unchanged, so the result alone does not reveal the failure.
                        EXPECT_TRUE(call());
                    }
                    EXPECT_EQ(out, untouched);
                    std::vector<LogLine> log = takeLog();
                    ASSERT_FALSE(log.empty());
                    EXPECT_EQ(log.back().level, throwOnError ? "ERR" : "WARN");
                    EXPECT_EQ(log.back().function, "checkTagInt64");
                    break;
                }
            }
        }
    }
}

// Both checks give the same message for each kind of failure; each message ends with the whole
// line.
TEST_F(ToolsTest, numberErrorsCarryTheirMessages) {
    const struct {
        const char* value;
        std::string message;
    } cases[] = {
        {"3.5", "Got Value after <F> but it should be an Int and is a Double with decimal ! Line : <F>3.5</F>"},
        {"1.2.3", "Got Value after <F> but it is a Double impossible to parse ! Value 1.2.3 - Line : <F>1.2.3</F>"},
        {"x1", "Got Value after <F> but it is not an int ! Line : <F>x1</F>"},
    };
    for (const auto& c : cases) {
        const std::string line = std::string("<F>") + c.value + "</F>";
        int64_t signedOut = 0;
        uint64_t unsignedOut = 0;
        // Called with throwOnError, so each failing value must throw; reaching the next line means
        // no exception.
        try {
            checkTagInt64(line, "<F>", "</F>", signedOut, true);
            ADD_FAILURE() << "no exception for " << c.value;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        try {
            checkTagUInt64(line, "<F>", "</F>", unsignedOut);
            ADD_FAILURE() << "no exception for " << c.value;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // The log order is a Found and an ERR line for each of the two calls, so size - 3 is the
        // checkTagInt64 ERR line and back() is the checkTagUInt64 one.
        std::vector<LogLine> log = takeLog();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 3].message, c.message);  // [Found, ERR, Found, ERR]
        EXPECT_EQ(log.back().message, c.message);
        EXPECT_EQ(log.back().function, "checkTagUInt64");
        EXPECT_EQ(log.back().level, "ERR");
    }
}

// Trace of "-1": it is parsed as an integer and negated modulo 2^64, giving 18446744073709551615.
// "-0.0" reads as 0, yet "-1.0" counts as unparsable, and values above the int64 range up to 2^64
// - 1 are accepted.
TEST_F(ToolsTest, checkTagUInt64AlwaysThrowsAndWrapsNegativeIntegers) {
    const struct {
        const char* value;
        Outcome outcome;
        uint64_t expected;
    } cases[] = {
        {"42", Outcome::Value, 42},
        {"3.0", Outcome::Value, 3},
        {"-1", Outcome::Value, std::numeric_limits<uint64_t>::max()},
        {"-999999999999999999", Outcome::Value, uint64_t(0) - 999999999999999999u},
        {"10000000000000000000", Outcome::Value, 10000000000000000000u},
        {"-0.0", Outcome::Value, 0},
        {"18446744073709551615", Outcome::Value, std::numeric_limits<uint64_t>::max()},
        {"", Outcome::Empty, 0},
        {"3.5", Outcome::Fraction, 0},
        {"-1.0", Outcome::Unparsable, 0},
        {"18446744073709551616.0", Outcome::Unparsable, 0},
        {"1e5", Outcome::NotInt, 0},
        {"18446744073709551616", Outcome::OutOfRange, 0},
        {"-18446744073709551616", Outcome::OutOfRange, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string line = std::string("<FrameRate>") + c.value + "</FrameRate>";
        // A sentinel that no expected value equals, checked for every outcome that is not Value.
        uint64_t out = 99;
        auto call = [&] { return checkTagUInt64(line, "<FrameRate>", "</FrameRate>", out); };
        switch (c.outcome) {
            case Outcome::Value:
                EXPECT_TRUE(call());
                EXPECT_EQ(out, c.expected);
                break;
            case Outcome::Empty:
                EXPECT_FALSE(call());
                break;
            case Outcome::OutOfRange:
                EXPECT_EQ(outOfRangeText(call), "Number out of range in <FrameRate>");
                break;
            default:
                EXPECT_THROW(call(), std::runtime_error);
                break;
        }
        // Empty is included, so an empty value must also leave `out` alone.
        if (c.outcome != Outcome::Value) {
            EXPECT_EQ(out, 99u);
        }
    }
}

TEST_F(ToolsTest, checkTagBoolAcceptsOnlyTheTwoLowerCaseWords) {
    bool out = false;
    EXPECT_TRUE(checkTagBool("<IsStill>true</IsStill>", "<IsStill>", "</IsStill>", out));
    EXPECT_TRUE(out);
    EXPECT_TRUE(checkTagBool("<IsStill>false</IsStill>", "<IsStill>", "</IsStill>", out));
    EXPECT_FALSE(out);

    // Setting `out` to true first shows that an empty value neither clears it nor logs above
    // TRACE.
    out = true;
    takeLog();
    EXPECT_FALSE(checkTagBool("<IsStill></IsStill>", "<IsStill>", "</IsStill>", out));
    EXPECT_TRUE(out);
    for (const LogLine& line : takeLog())
        EXPECT_EQ(line.level, "TRACE") << line.message;

    // Case, digits, other words and a leading space are all refused, so the value is neither
    // trimmed nor case-folded.
    for (const char* value : {"True", "1", "yes", " true"}) {
        const std::string line = std::string("<IsStill>") + value + "</IsStill>";
        try {
            checkTagBool(line, "<IsStill>", "</IsStill>", out);
            ADD_FAILURE() << "no exception for " << value;
        } catch (const std::runtime_error& e) {
            // The thrown text says "bool" while the logged text, checked below, says "boolean";
            // both end with the full line.
            EXPECT_EQ(e.what(), "Got Value after <IsStill> but it is not a bool ! Line : " + line);
        }
        std::vector<LogLine> log = takeLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().level, "ERR");
        EXPECT_EQ(log.back().function, "checkTagBool");
        EXPECT_EQ(log.back().message, "Got Value after <IsStill> but it is not a boolean ! Line : " + line);
        EXPECT_TRUE(out);
    }
}

// Trace of "aaa" with "a" -> "aa": after each replacement the search resumes past the inserted
// "aa", so the result is six a's and the call ends. With "abb" and "ab" -> "a", the "a" and the
// following "b" form a new "ab" that is not replaced again.
TEST_F(ToolsTest, ReplaceAllNeverSearchesInsertedText) {
    const struct {
        std::string subject, from, to, expected;
        bool replaced;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa", true},
        {"abb", "ab", "a", "ab", true},
        {"abc", "x", "y", "abc", false},
        {"abc", "", "y", "abc", false},
        {"C:/old/old.mov", "old", "new", "C:/new/new.mov", true},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9", "e", "ete", true},
        {"a\xff"
         "bab",
         "b", "c",
         "a\xff"
         "cac",
         true},
    };
    for (const auto& c : cases) {
        std::string subject = c.subject;
        EXPECT_EQ(ReplaceAll(subject, c.from, c.to), c.replaced) << c.subject;
        EXPECT_EQ(subject, c.expected);
    }
    // An empty `from` replaces nothing and returns false, yet still logs at INFO; the double space
    // in the message is that empty text.
    takeLog();
    std::string subject = "abc";
    ReplaceAll(subject, "", "z");
    std::vector<LogLine> log = takeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, "INFO");
    EXPECT_EQ(log[0].function, "ReplaceAll");
    EXPECT_EQ(log[0].message, "Replacing :  by : z");
}

// "&amp;lt;" becomes "&lt;" when "&amp;" is decoded first, then "<"; "&amp;amp;" decodes only once
// to "&amp;". Other entities, numeric ones included, stay as written.
TEST_F(ToolsTest, unescapeXMLEntitiesDecodesAmpersandFirst) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"&amp;lt;", "<"},
        {"a &lt;b&gt; &amp; c", "a <b> & c"},
        {"&quot;&apos;&#38;", "&quot;&apos;&#38;"},
        {"&amp;amp;", "&amp;"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        unescapeXMLEntities(text);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// A bare integer, negative too, becomes empty. A ".." with no parent is kept ("a/../../b" ->
// "../b"), and the parent of a ".." is dropped within a UNC path. The "//./?/z" -> "z" case shows
// the long-path prefix is looked for only after "/./" has collapsed. "x/y?/z//?" is unchanged
// because the prefix counts only at the start. A lone "&" is not an entity.
TEST_F(ToolsTest, processMediaPathNormalisesPathsReadFromTheXml) {
    const struct {
        std::string path, expected;
    } cases[] = {
        {"C:\\Media\\..\\Clips\\a.mov", "C:/Clips/a.mov"},
        {"C:/Media/./a.mov", "C:/Media/a.mov"},
        {"\\\\?\\C:\\x\\y.mov", "C:/x/y.mov"},
        {"12345", ""},
        {"-12", ""},
        {"../a", "../a"},
        {"a/../../b", "../b"},
        {"/a/b/../../c", "/c"},
        {"\\\\server\\share\\clip.mov", "//server/share/clip.mov"},
        {"\\\\server\\share\\x\\..\\clip.mov", "//server/share/clip.mov"},
        {"\\\\?\\UNC\\server\\share\\clip.mov", "//server/share/clip.mov"},
        {"C:\\A&amp;B\\&lt;c&gt;.mov", "C:/A&B/<c>.mov"},
        {"/Volumes/Media/clip.mov", "/Volumes/Media/clip.mov"},
        {"C:\\M\xff\\a.mov", "C:/M\xff/a.mov"},
        {"", ""},
        {"a\\.\\b\\c.mov", "a/b/c.mov"},
        {"a\\.b\\.c\\d..e.mov", "a/.b/.c/d..e.mov"},
        {".\\a/.", "./a/."},
        {"//./?/z", "z"},
        {"x/y?/z//?", "x/y?/z//?"},
        {"q&\\..\\r", "r"},
        {"D:/A&amp;amp;B/../c", "D:/c"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        processMediaPath(path);
        EXPECT_EQ(path, c.expected) << c.path;
    }

    // For a path with "..", processMediaPath warns three times; the "Before" line already shows
    // forward slashes, so separators turn before the ".." step.
    takeLog();
    std::string path = "C:\\Media\\..\\Clips\\a.mov";
    processMediaPath(path);
    std::vector<std::string> warnings;
    for (const LogLine& line : takeLog()) {
        if (line.level == "WARN" && line.function == "processMediaPath") warnings.push_back(line.message);
    }
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"MediaPath need to be processed because contain ..",
                                        "  - Before : C:/Media/../Clips/a.mov", "  - After : C:/Clips/a.mov"}));
}

// "a&gt;" becoming "a&amp;gt;" shows that an existing entity is escaped again; "&" is escaped
// first, so the "&" of "&lt;" and "&gt;" is not doubled.
TEST_F(ToolsTest, prepareMediaPathForXMLTurnsSeparatorsThenEscapes) {
    const struct {
        std::string path;
        bool toBackslashes;
        std::string expected;
    } cases[] = {
        {"C:/A&B/c.mov", true, "C:\\A&amp;B\\c.mov"},
        {"C:\\a<b>\\c.mov", false, "C:/a&lt;b&gt;/c.mov"},
        {"a&gt;", false, "a&amp;gt;"},
        {"//server/share/x.mov", true, "\\\\server\\share\\x.mov"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        prepareMediaPathForXML(path, c.toBackslashes);
        EXPECT_EQ(path, c.expected) << c.path;
    }
}

// Empty fields and empty keyframes are skipped, leading spaces are accepted, and a field without
// "," is used whole. Only the part before the first "," counts ("9,1:2,5,6" -> 9). "1e400"
// overflows to infinity and is dropped with "inf" and "nan", and "4x" is dropped for not
// converting completely.
TEST_F(ToolsTest, getKeyframesTimesKeepsTheTimesThatConvertWhole) {
    const struct {
        std::string keyframes;
        std::vector<double> expected;
    } cases[] = {
        {"0,1;100,2;", {0, 100}},
        {"", {}},
        {",5;200,1", {200}},
        {";;50,1;;", {50}},
        {"abc,1;300,2", {300}},
        {"1.5,1", {1.5}},
        {"  7,1", {7}},
        {"12", {12}},
        {"9,1:2,5,6", {9}},
        {"1e400,1;inf,2;nan,3;-inf,4;4x,5", {}},
        {"-25,1;914457600000000,0.5", {-25, 914457600000000.0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getKeyframesTimes(c.keyframes), c.expected) << c.keyframes;
}

// A TagLine must give exactly the answer of a search over the line, from every place of it and
// past its end, for markers with and without a leading "<", near the end of the line, and on
// lines with more "<" than it notes; a marker prepared once is held where it is found, and a set
// of markers is ruled out only as each of them is.
TEST(TagLineTest, findAnswersAsFindInLine) {
    // Nine "<" before "<Name>" and eleven in all, more than the eight TagLine notes, so finds on
    // this line take the plain search path.
    const std::string manyOpens = "<a><b><c><d><e><f><g><h><i><Name>x</Name>";
    // "" and "<" check lines with no pair after "<"; "<<Name>>" checks a "<" directly followed by
    // another.
    const std::vector<std::string> lines = {
        "",
        "<",
        "\t\t<Name>Motion</Name>",
        "\t\t\t<Components ObjectRef=\"8\"/>",
        "\t\t\t<Clip Index=\"0\" ObjectRef=\"5\"/>",
        "\t<Name>a<Name>b</Name><Nam",
        "no markers here < just text <",
        "<<Name>>",
        "\t\t<StartKeyframeValue Encoding=\"base64\"/>",
        manyOpens,
        manyOpens + "<Start>1</Start>",
        // Longer lines, with few and with many "<".
        std::string(70, ' ') + "<Name>far</Name><Clip ",
        manyOpens + manyOpens + "<StartKeyframeValue Encoding=\"base64\"/>",
    };
    // "", "<" and "Name" cannot be pair-tested, so they exercise the fallback paths of find() and
    // holds().
    const std::vector<std::string> patterns = {
        "",
        "<",
        "<N",
        "<Name>",
        "</Name>",
        "<Nam",
        "<Clip ",
        "<Components ObjectRef=\"",
        "ObjectRef=\"",
        "\"/>",
        "/>",
        "<Start>",
        "<i>",
        "<<",
        "<StartKeyframeValue ",
        "Name",
        // Markers whose bytes after "<" follow no "<" of most lines, or only at the line's end.
        "<Na",
        "<Nx>",
        "<Cli",
        "<b>",
        "<<Name>>x",
        // Markers that differ from one a line holds in a single byte, near their start, in their
        // middle or at their end, of the sizes whose bytes are compared a word or two at a time.
        "<Nbme>",
        "<Name<",
        "</Namf>",
        "<Clip Index=\"1\"",
        "<Components ObjectRef=x",
        "<Components ObjectSef=\"",
        "\"0\" ObjectRef=\"5\"/",
    };
    // The patterns include markers without a leading "<", which set untested_, so this set keeps
    // every line, as the next check asserts.
    TagLine::MarkerSet all;
    for (const std::string& pattern : patterns)
        all.add(pattern);
    for (const std::string& text : lines) {
        const TagLine line(text);
        EXPECT_EQ(line.text(), text);
        EXPECT_TRUE(line.mayHoldAny(all)) << "line: " << text;
        for (const std::string& pattern : patterns) {
            EXPECT_EQ(line.find(pattern), findInLine(text, pattern)) << "line: " << text << " pattern: " << pattern;
            // A set of one marker is ruled out as the marker alone, never when the line holds it.
            TagLine::MarkerSet one;
            one.add(pattern);
            EXPECT_EQ(line.mayHoldAny(one), line.mayHold(pattern)) << "line: " << text << " pattern: " << pattern;
            if (findInLine(text, pattern) != std::string_view::npos) {
                EXPECT_TRUE(line.mayHold(pattern)) << "line: " << text << " pattern: " << pattern;
            }
            // holds() uses the pair bit worked out once in the Marker, and must agree with
            // findInLine whether or not it can use it.
            EXPECT_EQ(line.holds(TagLine::Marker(pattern)), findInLine(text, pattern) != std::string_view::npos)
                << "line: " << text << " marker: " << pattern;
            // From runs to size + 1: for an empty pattern findInLine returns `from` while it is at
            // most the size, so size gives size and size + 1 gives npos.
            for (size_t from = 0; from <= text.size() + 1; ++from)
                EXPECT_EQ(line.find(pattern, from), findInLine(text, pattern, from))
                    << "line: " << text << " pattern: " << pattern << " from: " << from;
        }
    }
}

// A value between two markers is the same read from a TagLine as from its text, the end marker
// being searched for after the start marker only.
// A reader's constant set, made at compile time, rules a line out as the same markers added one
// by one do; a marker that the pair bits cannot rule out keeps every line.
TEST(TagLineTest, constantMarkerSetsAnswerAsSetsBuiltByAdding) {
    // Built at compile time through the constexpr constructor, and compared below with the same
    // markers added one by one.
    static constexpr TagLine::MarkerSet kTags{"<ClipID>", "<InPoint>", "</TrackItem>"};
    // "ObjectRef=\"" has no leading "<", so this set keeps every line, the empty line included.
    static constexpr TagLine::MarkerSet kWithReference{"<Name>", "ObjectRef=\""};
    TagLine::MarkerSet tags;
    for (const char* marker : {"<ClipID>", "<InPoint>", "</TrackItem>"})
        tags.add(marker);
    const struct {
        std::string text;
        bool mayHoldTag;
    } cases[] = {
        {"\t\t\t<ClipID>00000000-0005</ClipID>", true},
        {"\t\t\t<InPoint>0</InPoint>", true},
        {"\t\t\t</TrackItem>", true},
        {"\t\t\t<OutPoint>0</OutPoint>", false},
        {"\t\t\t<Node Version=\"1\">", false},
        {"\t\t\t<Source ObjectRef=\"1003\"/>", false},
        {"", false},
    };
    for (const auto& [text, mayHoldTag] : cases) {
        const TagLine line(text);
        EXPECT_EQ(line.mayHoldAny(kTags), mayHoldTag) << text;
        EXPECT_EQ(line.mayHoldAny(tags), mayHoldTag) << text;
        EXPECT_TRUE(line.mayHoldAny(kWithReference)) << text;
    }
}

// Includes an empty end marker, a "<" end marker, nested names and a value that holds "/>". On the
// last line the end "\"/>" is searched after "ObjectRef=\"", which leaves the value "/>".
TEST(TagLineTest, valuesBetweenMarkersAsOnTheText) {
    const std::vector<std::string> lines = {
        "\t\t<Name>Motion</Name>",
        "\t\t</Name><Name>after a closing tag</Name>",
        "\t\t<Name>no end",
        "\t\t<Name></Name>",
        "<Name><Name>x</Name></Name>",
        "<a><b><c><d><e><f><g><h><i><Name>many opens</Name>",
        "\t\t\t<Clip Index=\"0\" ObjectRef=\"5\"/>",
        "\t\t\t<Clip ObjectRef=\"/>\"/>",
    };
    const std::vector<std::pair<std::string, std::string>> markers = {
        {"<Name>", "</Name>"}, {"<Name>", "<"}, {"ObjectRef=\"", "\"/>"}, {"<Clip ", "\"/>"}, {"<Name>", ""}};
    for (const std::string& text : lines) {
        const TagLine line(text);
        for (const auto& [start, end] : markers)
            EXPECT_EQ(getViewBetween(line, start, end), getViewBetween(std::string_view(text), start, end))
                << "line: " << text << " markers: " << start << " " << end;
    }
}

// "maybe" makes checkTagBool throw, and the message built from a TagLine must hold the whole line
// and match the one built from its text.
TEST_F(ToolsTest, checksOnATagLineReadAndFailAsOnItsText) {
    const std::string text = "\t\t<Start>12</Start><Bypass>maybe</Bypass><Name>Clip 1</Name>";
    const TagLine line(text);
    int64_t start = 0;
    EXPECT_TRUE(checkTagInt64(line, "<Start>", "</Start>", start));
    EXPECT_EQ(start, 12);
    std::string name;
    EXPECT_TRUE(checkTagString(line, "<Name>", "</Name>", name));
    EXPECT_EQ(name, "Clip 1");
    EXPECT_EQ(getStringBetween(line, "<Name>", "</Name>"), getStringBetween(text, "<Name>", "</Name>"));
    bool bypass = false;
    std::string fromLine;
    std::string fromText;
    try {
        checkTagBool(line, "<Bypass>", "</Bypass>", bypass);
    } catch (const std::runtime_error& error) {
        fromLine = error.what();
    }
    try {
        checkTagBool(std::string_view(text), "<Bypass>", "</Bypass>", bypass);
    } catch (const std::runtime_error& error) {
        fromText = error.what();
    }
    EXPECT_THAT(fromLine, ::testing::HasSubstr(text));
    EXPECT_EQ(fromLine, fromText);
}

// Checks the still-image extensions in order, the blend-mode table's size, absent keys and a few
// names, and the three entities in the order they are iterated.
TEST(ProjectVocabulary, tablesHoldTheDocumentedEntries) {
    EXPECT_EQ(stillImageExtensions,
              (std::vector<std::string>{"psd", "prtl", "gif", "bmp", "rle", "cr2", "dng", "nef", "orf", "jpg", "jpeg",
                                        "png", "tif", "tiff", "dpx", "ari"}));

    EXPECT_EQ(blendModeNames.size(), 27u);
    for (int missing : {-1, 2, 8, 14, 22, 27, 32})
        EXPECT_EQ(blendModeNames.count(missing), 0u) << missing;
    EXPECT_EQ(blendModeNames.at(0), "Normal");
    EXPECT_EQ(blendModeNames.at(12), "Linear Dodge (Add)");
    EXPECT_EQ(blendModeNames.at(25), "Substract");
    EXPECT_EQ(blendModeNames.at(31), "Luminosity");

    std::vector<std::string> keys;
    for (const auto& entry : xmlEntities)
        keys.push_back(entry.first + "=" + entry.second);
    EXPECT_EQ(keys, (std::vector<std::string>{"&amp;=&", "&gt;=>", "&lt;=<"}));
}

}  // namespace
