/*
 * Tests how qvUtf8String walks its bytes and what every method then sees. The walk goes from the
 * first byte, one code point per lead byte, and stops at a NUL or an invalid lead byte; a code
 * point cut off at the end leaves the text with no code points at all. Counting, offsets, search,
 * edits, split and join, number parsing and conversions are each checked against that walk in
 * table-driven cases, so the expected values show which bytes a method reads and which it keeps.
 * Conversions between UTF-8, UTF-16, UTF-32, wide, BSTR and ANSI strings, and the Utf8Char
 * single-character type, are checked too.
 */
#include "core/qvUtf8String.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/qvComTypes_testkit.h"

using namespace std::string_literals;

namespace {

// "héllo": é is the two bytes C3 A9.
const std::string kHello = "h\xC3\xA9llo";

// Copies a Utf8Char's bytes into a std::string so EXPECT_EQ can compare them with byte literals
// and print them on failure.
std::string bytesOf(const Utf8Char& c) { return std::string(c.begin(), c.end()); }

// ------------------------------------------------------------ the walk

struct CountCase {
    // Streamed into each failing expectation so the broken row is named.
    const char* name;
    std::string bytes;
    // Expected number of code points; isEmpty() is expected true exactly when this is zero.
    size_t charCount;
};

// Counts stop where the walk stops. The "following bytes are not checked" row shows that a lead
// byte only needs enough bytes after it: C3 then 'A' counts as one code point though 'A' is no
// continuation byte.
TEST(Utf8WalkTest, CharCountFollowsTheLeadBytes) {
    // Trace: "ab\xFF cd" counts a and b and then stops at FF, giving 2. "ab\xC3" needs two bytes
    // from C3 but only one remains, so the whole text counts 0, not 2.
    const CountCase cases[] = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"two-byte code point", kHello, 5},
        {"four-byte code point", "a\xF0\x9F\x98\x80", 2},
        {"cut last code point", "ab\xC3", 0},
        {"cut four-byte code point", "a\xF0\x9F\x98", 0},
        {"invalid lead ends the walk",
         "ab\xFF"
         "cd",
         2},
        {"continuation byte cannot lead",
         "ab\x80"
         "cd",
         2},
        {"0xF8 cannot lead",
         "\xF8"
         "abc",
         0},
        {"leading invalid byte",
         "\xFF"
         "abc",
         0},
        {"NUL ends the walk", "ab\0cd"s, 2},
        {"following bytes are not checked",
         "\xC3"
         "A",
         1},
        // Long enough for the eight-bytes-at-a-time path.
        {"long ascii", "abcdefghijklmnopq", 17},
        {"long ascii with NUL", "abcdefghij\0klmnopqrs"s, 10},
        {"long ascii with invalid byte", "abcdefghi\xFFjklmnopq", 9},
        {"long ascii then cut code point", "abcdefghijklmnop\xE2\x82", 0},
    };
    for (const CountCase& c : cases) {
        const qvUtf8String text(c.bytes);
        EXPECT_EQ(text.charCount(), c.charCount) << c.name;
        // isEmpty() follows the code-point count, not the byte length: "ab\xC3" has three bytes
        // yet is empty.
        EXPECT_EQ(text.isEmpty(), c.charCount == 0) << c.name;
    }
}

// byteOffsetOf returns where the index-th code point starts and 0 when there is no such code
// point, so 0 also stands for "none". charAt gives an empty Utf8Char in the same cases.
TEST(Utf8WalkTest, ByteOffsetOfAndCharAt) {
    struct Case {
        std::string bytes;
        size_t index;
        size_t offset;
        std::string charAt;
    };
    // In kHello, index 2 ('l') starts at byte 3 because é fills bytes 1 and 2. In the last row the
    // four-byte code point puts 'b' at byte 5.
    const Case cases[] = {
        {kHello, 0, 0, "h"},
        {kHello, 1, 1, "\xC3\xA9"},
        {kHello, 2, 3, "l"},
        {kHello, 4, 5, "o"},
        {kHello, 5, 0, ""},  // index == charCount
        {kHello, 9, 0, ""},
        {"ab\xFF"
         "cd",
         2, 0, ""},
        {"ab\0cd"s, 3, 0, ""},
        {"ab\xC3", 2, 0, ""},  // never reads past the bytes
        {"a\xF0\x9F\x98\x80"
         "b",
         2, 5, "b"},
    };
    for (const Case& c : cases) {
        const qvUtf8String text(c.bytes);
        EXPECT_EQ(text.byteOffsetOf(c.index), c.offset) << c.bytes << " @" << c.index;
        EXPECT_EQ(bytesOf(text.charAt(c.index)), c.charAt) << c.bytes << " @" << c.index;
    }
}

// start and count are in code points, and count is clipped to what remains. A start at or past the
// end, or a zero count, gives an empty result, and no byte past the walk's end is returned:
// "ab\0cd" from 1 gives just "b".
TEST(Utf8WalkTest, SubString) {
    struct Case {
        std::string bytes;
        size_t start;
        size_t count;
        std::string expected;
    };
    // npos as count means "to the end of the walked text".
    const size_t all = qvUtf8String::npos;
    const Case cases[] = {
        {kHello, 1, all, "\xC3\xA9llo"},
        {kHello, 1, 2, "\xC3\xA9l"},
        {kHello, 0, all, kHello},
        {kHello, 5, 1, ""},
        {kHello, 1, 0, ""},
        {kHello, 3, 99, "lo"},
        {"ab\xFF"
         "cd",
         0, all, "ab"},
        {"ab\0cd"s, 1, all, "b"},
        {"ab\xC3", 0, 1, ""},  // no code points at all
        {"", 0, all, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvUtf8String(c.bytes).subString(c.start, c.count), c.expected)
            << c.bytes << " from " << c.start << " count " << c.count;
    }
}

// ----------------------------------------------------------- searching

TEST(Utf8SearchTest, IndexOfAndLastIndexOf) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string needle;
        size_t from;
        // Code-point index of the first match at or after from, or -1 when none.
        int64_t indexOf;
        // lastIndexOf is called without a from, so this column does not depend on the from field.
        int64_t lastIndexOf;
    };
    // Matches count only when they start at a code point inside the walked part. "\xA9" sits
    // inside é, and "cd" lies after a NUL or invalid byte, so neither is found. A needle holding
    // the NUL still matches at 1, because its bytes may run past the walk's end. An empty needle
    // matches at from only while from is below charCount, and lastIndexOf gives -1 for it.
    const Case cases[] = {
        {"first l", kHello, "l", 0, 2, 3},
        {"from the second l", kHello, "l", 3, 3, 3},
        {"multi-byte needle", kHello, "\xC3\xA9", 0, 1, 1},
        {"missing", kHello, "x", 0, -1, -1},
        {"empty needle inside", kHello, "", 2, 2, -1},
        {"empty needle at charCount", kHello, "", 5, -1, -1},
        {"from past the end", kHello, "o", 7, -1, 4},
        {"match inside a code point", kHello, "\xA9", 0, -1, -1},
        {"match after NUL", "ab\0cd"s, "cd", 0, -1, -1},
        {"needle holds NUL", "ab\0cd"s, "b\0c"s, 0, 1, 1},
        {"match after invalid byte",
         "ab\xFF"
         "cd",
         "cd", 0, -1, -1},
        {"from beyond invalid byte",
         "ab\xFF"
         "cd",
         "a", 4, -1, 0},
        {"from beyond cut code point", "ab\xC3", "", 5, -1, -1},
        {"text ends before from", "ab\0cd"s, "", 4, -1, -1},
        {"four-byte code points", "\xF0\x9F\x98\x80x\xF0\x9F\x98\x80x", "x", 0, 1, 3},
    };
    for (const Case& c : cases) {
        const qvUtf8String text(c.bytes);
        EXPECT_EQ(text.indexOf(qvUtf8String(c.needle), c.from), c.indexOf) << c.name;
        EXPECT_EQ(text.lastIndexOf(qvUtf8String(c.needle)), c.lastIndexOf) << c.name;
    }
}

// The const char* overloads take the needle only up to its first NUL, while a qvUtf8String needle
// uses all its bytes. For "c\0x", the text needle needs three bytes not present in "abcabc", but
// the C string searches just "c" and finds it at index 2.
TEST(Utf8SearchTest, CStringNeedleEndsAtItsNul) {
    const qvUtf8String text("abcabc");
    EXPECT_EQ(text.indexOf("ca"), 2);
    // From index 2, the first "bc" is the second one, at index 4.
    EXPECT_EQ(text.indexOf("bc", 2), 4);
    EXPECT_EQ(text.lastIndexOf("ab"), 3);
    EXPECT_EQ(text.indexOf(qvUtf8String("c\0x"s)), -1);  // all bytes of a text needle
    EXPECT_EQ(text.indexOf("c\0x"), 2);                  // a C string stops at NUL
}

// contains does not mirror indexOf on every row. "cd" after an invalid byte counts as contained,
// though indexOf gives -1 there, while "cd" after a NUL does not. A text with no code points, or
// one starting with an invalid byte, contains nothing, not even an empty needle.
TEST(Utf8SearchTest, Contains) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string needle;
        bool expected;
    };
    const Case cases[] = {
        {"empty needle", "abc", "", true},
        {"empty text", "", "", false},
        {"inside", kHello, "\xC3\xA9l", true},
        {"missing", kHello, "L", false},
        {"after an invalid byte still counts",
         "ab\xFF"
         "cd",
         "cd", true},
        {"after NUL does not", "ab\0cd"s, "cd", false},
        {"needle cut at its NUL", "abc", "bc\0zz"s, true},
        {"cut text has no code points", "ab\xC3", "a", false},
        {"text starting with invalid byte",
         "\xFF"
         "abc",
         "abc", false},
    };
    for (const Case& c : cases) {
        const qvUtf8String text(c.bytes);
        EXPECT_EQ(text.contains(qvUtf8String(c.needle)), c.expected) << c.name;
        // Both overloads must agree on each row, so for contains even the text needle "bc\0zz"
        // counts only up to its NUL, unlike indexOf above.
        EXPECT_EQ(text.contains(c.needle.c_str()), c.expected) << c.name;
    }
}

// equals compares the receiver's bytes with the argument's bytes up to the argument's first NUL.
// So "abc" equals "abc\0d" but not the reverse, and "ab" does not equal "abc", which shows it is
// not a prefix test.
TEST(Utf8SearchTest, EqualsComparesBytesUpToTheOthersNul) {
    EXPECT_TRUE(qvUtf8String("abc").equals(qvUtf8String("abc")));
    EXPECT_FALSE(qvUtf8String("abc").equals(qvUtf8String("ABC")));
    EXPECT_TRUE(qvUtf8String("abc").equals(qvUtf8String("abc\0d"s)));
    EXPECT_FALSE(qvUtf8String("abc\0d"s).equals(qvUtf8String("abc")));
    EXPECT_FALSE(qvUtf8String("ab").equals(qvUtf8String("abc")));
}

// --------------------------------------------------------------- edits

TEST(Utf8EditTest, ReplaceString) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string from;
        std::string to;
        // Expected return of replaceString: true when at least one occurrence was replaced.
        bool replaced;
        std::string expected;
    };
    // After each replacement the search resumes past the inserted text, so "aaa" with a→aa ends as
    // six a's instead of looping. Matches never overlap: "aaaa" with aa→b gives "bb". An empty
    // search text changes nothing and returns false.
    const Case cases[] = {
        {"shrinking", "abb", "ab", "a", true, "ab"},
        {"resumes after the insertion", "aaa", "a", "aa", true, "aaaaaa"},
        {"nothing found", "abc", "x", "y", false, "abc"},
        {"empty search text", "abc", "", "y", false, "abc"},
        {"no overlaps", "aaaa", "aa", "b", true, "bb"},
        {"multi-byte", kHello, "\xC3\xA9", "e", true, "hello"},
        {"to empty", "a,b,c", ",", "", true, "abc"},
        {"whole text", "abc", "abc", "", true, ""},
        // The walk stops at the invalid byte: later occurrences stay, and
        // the bytes after it are kept, not dropped.
        {"bytes after an invalid byte are kept",
         "a-b\xFF"
         "c-d",
         "-", "+", true,
         "a+b\xFF"
         "c-d"},
        {"bytes after NUL are kept", "a-b\0-"s, "-", "+", true, "a+b\0-"s},
    };
    for (const Case& c : cases) {
        qvUtf8String text(c.bytes);
        EXPECT_EQ(text.replaceString(qvUtf8String(c.from), qvUtf8String(c.to)), c.replaced) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// replaceChar swaps each occurrence of one Utf8Char for another. The replacement may be empty,
// which deletes, or hold several code points; an empty from changes nothing.
TEST(Utf8EditTest, ReplaceChar) {
    // One Utf8Char holding two code points, so the last row can check that a replacement
    // containing from is not matched again.
    Utf8Char twoAs('a');
    twoAs.appendBytes("a");
    Utf8Char eAcute;
    // Built from bytes, since Utf8Char('\xE9') becomes U+FFFD, as tested further down.
    eAcute.appendBytes("\xC3\xA9");
    struct Case {
        const char* name;
        std::string bytes;
        Utf8Char from;
        Utf8Char to;
        std::string expected;
    };
    const Case cases[] = {
        {"separators", "a\\b\\c", '\\', '/', "a/b/c"},
        {"same from and to", "a\\b", '\\', '\\', "a\\b"},
        {"empty to deletes", "a,b,", ',', Utf8Char(), "ab"},
        {"empty from changes nothing", "abc", Utf8Char(), 'x', "abc"},
        {"multi-byte", kHello, eAcute, 'e', "hello"},
        {"to holding from ends", "aaa", 'a', twoAs, "aaaaaa"},
    };
    for (const Case& c : cases) {
        qvUtf8String text(c.bytes);
        text.replaceChar(c.from, c.to);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// Only separators that are whole code points before the walk's end are removed. A comma taken as
// the second byte after C3, or one lying after an invalid byte or NUL, stays, and a trailing cut
// code point is kept while the commas before it still go. The last row mixes ASCII, a two-byte
// code point and adjacent commas in a longer text.
TEST(Utf8EditTest, RemoveChar) {
    Utf8Char eAcute;
    eAcute.appendBytes("\xC3\xA9");
    struct Case {
        std::string bytes;
        Utf8Char c;
        std::string expected;
    };
    const Case cases[] = {
        {",a,,b,", ',', "ab"},
        {"\xC3\xA9,\xC3\xA9", eAcute, ","},
        {"abc", Utf8Char(), "abc"},
        {"a,\xFF,b", ',', "a\xFF,b"},                             // the bytes after the walk's end stay
        {"a,b,\xC3", ',', "ab\xC3"},                              // ends on a cut code point
        {"abc", ',', "abc"},                                      // none at all
        {"\xC3,a,b", ',', "\xC3,ab"},                             // the first inside a code point
        {"a\xFF,b", ',', "a\xFF,b"},                              // the first after the walk's end
        {std::string("a\0,b", 4), ',', std::string("a\0,b", 4)},  // a NUL ends the walk
        {"0123456789,abcdefgh\xC3\xA9,,z", ',', "0123456789abcdefgh\xC3\xA9z"},
    };
    for (const Case& c : cases) {
        qvUtf8String text(c.bytes);
        text.removeChar(c.c);
        EXPECT_EQ(text, c.expected) << c.bytes;
    }
}

// Keeps only printable ASCII. Tab, NUL, both bytes of é and 0x7F are dropped, and unlike the walk,
// the NUL does not end processing: the 'd' after it stays.
TEST(Utf8EditTest, RemoveNonPrintableKeepsOnlyPrintableAscii) {
    qvUtf8String text("ab\tc\0d\xC3\xA9~\x7F"s);
    text.removeNonPrintable();
    EXPECT_EQ(text, "abcd~");
}

// Lowers code point by code point, including non-ASCII such as É and Σ, and replaces malformed
// bytes with U+FFFD. Everything from a NUL on is dropped, and code points without a lower-case
// form stay as they are.
TEST(Utf8EditTest, ToLower) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"\xC3\x89"
         "COLE",
         "\xC3\xA9"
         "cole"},  // ÉCOLE
        {"A\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},                                     // malformed becomes U+FFFD
        {"AB\0CD"s, "ab"},                         // dropped after NUL
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ -> σα, one to one
        {"\xE2\x82\xAC 1", "\xE2\x82\xAC 1"},      // no lower-case form
        {"", ""},
    };
    for (const Case& c : cases) {
        qvUtf8String text(c.bytes);
        text.toLower();
        EXPECT_EQ(text, c.expected) << c.bytes;
    }
}

// ASCII text is lowered and converted without ICU, exactly as ICU does it.
TEST(Utf8EditTest, AsciiAsIcuHasIt) {
    // Each single ASCII byte from 1 to 0x7F must lower to what u_tolower gives. 0 is left out
    // because a NUL would end the text.
    for (char32_t cp = 1; cp < 0x80; ++cp) {
        qvUtf8String text(std::string(1, static_cast<char>(cp)));
        text.toLower();
        EXPECT_EQ(text, std::string(1, static_cast<char>(u_tolower(static_cast<UChar32>(cp))))) << int(cp);
    }
    std::string ascii;
    // Builds every non-NUL ASCII byte once, for the round-trip check below.
    for (int b = 1; b < 0x80; ++b)
        ascii.push_back(static_cast<char>(b));
    // Sized to the byte count because each ASCII byte becomes exactly one UTF-16 unit;
    // u_strFromUTF8 then fills it.
    std::u16string expected(ascii.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(expected.data(), static_cast<int32_t>(expected.size()), &length, ascii.data(),
                  static_cast<int32_t>(ascii.size()), &status);
    // Stops the test if ICU itself failed, since the comparisons below would then mean nothing.
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(utf8ToU16String(ascii.c_str()), expected);
    EXPECT_EQ(u16ToUtf8(expected.c_str()), ascii);
}

// ---------------------------------------------------- split and join

TEST(Utf8SplitTest, KeepsEmptyPieces) {
    using Pieces = std::vector<std::string>;
    struct Case {
        std::string bytes;
        const char* delimiters;
        Pieces expected;
    };
    // Each delimiter code point splits, so n delimiters give n+1 pieces, empty ones included:
    // ",a,,b," has 4 commas and gives 5 pieces. An empty text, or one with no code points, gives
    // no pieces rather than one empty piece, and an empty delimiter string leaves the text whole.
    const Case cases[] = {
        {"a,b", ",", {"a", "b"}},
        {",a,,b,", ",", {"", "a", "", "b", ""}},
        {",", ",", {"", ""}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"a\xC3\xA9"
         "b",
         "\xC3\xA9",
         {"a", "b"}},
        {"a,b\xFF,c", ",", {"a", "b"}},  // the rest after an invalid byte is dropped
        {"a,b\xC3", ",", {}},            // a cut text has no pieces
        {"a,b", "", {"a,b"}},
    };
    for (const Case& c : cases) {
        // The C-string delimiters form a set of code points: ",;" splits on either, and a
        // multi-byte é counts as one delimiter.
        const std::vector<qvUtf8String> pieces = qvUtf8String(c.bytes).split(c.delimiters);
        EXPECT_EQ(Pieces(pieces.begin(), pieces.end()), c.expected) << c.bytes;
    }
}

TEST(Utf8SplitTest, DelimiterSetMatchesWholeCodePoints) {
    const std::set<Utf8Char> delimiters = {Utf8Char(','), Utf8Char(';')};
    const auto pieces = qvUtf8String("1;2,3").split(delimiters);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2], "3");
}

// Puts the char between each pair of pieces. Empty pieces keep their separators, and each piece
// contributes only up to its own NUL.
TEST(Utf8SplitTest, JoinStrings) {
    EXPECT_EQ(joinStrings({}, ';'), "");
    EXPECT_EQ(joinStrings({qvUtf8String("a"), qvUtf8String(""), qvUtf8String("b")}, ';'), "a;;b");
    EXPECT_EQ(joinStrings({qvUtf8String("a\0x"s), qvUtf8String("b")}, ','), "a,b");
    // split and join are inverse on a single delimiter.
    const qvUtf8String text(",a,,b,");
    // This holds because split keeps empty pieces: the five pieces of ",a,,b," join back with four
    // commas.
    EXPECT_EQ(joinStrings(text.split(","), ','), text);
}

// ------------------------------------------------------------- numbers

TEST(Utf8NumberTest, IsIntegerAndIsNumber) {
    struct Case {
        std::string bytes;
        bool integer;
        // Expected isNumber(true); isNumber(false) is expected to equal isInteger.
        bool numberWithDot;
    };
    // isInteger takes an optional leading '-' then digits only. isNumber(true) also accepts dots
    // anywhere and in any number, so a lone "." passes while a lone "-" does not; exponents,
    // commas, '+' and spaces fail both. Only the walked part is checked, so "12\xFF x" is an
    // integer.
    const Case cases[] = {
        {"-12", true, true},
        {"-", false, false},
        {"+1", false, false},
        {" 1", false, false},
        {"1.0", false, true},
        {"1.2.3", false, true},
        {".", false, true},
        {"-.5", false, true},
        {"", false, false},
        {"1e3", false, false},
        {"1,5", false, false},
        {"12\xC3\xA9", false, false},
        {"--1", false, false},
        {"12\xFF"
         "x",
         true, true},             // the walk ends at 0xFF
        {"1\xC3", false, false},  // cut: no code points
    };
    for (const Case& c : cases) {
        const qvUtf8String text(c.bytes);
        EXPECT_EQ(text.isInteger(), c.integer) << c.bytes;
        EXPECT_EQ(text.isNumber(true), c.numberWithDot) << c.bytes;
        EXPECT_EQ(text.isNumber(false), c.integer) << c.bytes;
    }
}

// Leading spaces and a '+' are accepted. Out-of-range values are clamped to the int limits and
// still report success, while trailing characters or no digits at all report failure. out is
// written in every row: 0 when no digits are read, else the leading number.
TEST(Utf8NumberTest, ToIntClampsTo32BitsAndAlwaysWritesOut) {
    struct Case {
        std::string bytes;
        bool ok;
        int out;
    };
    const Case cases[] = {
        {"42", true, 42},
        {" 42", true, 42},
        {"42 ", false, 42},
        {"", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
        {"+7", true, 7},
        {"-2147483648", true, std::numeric_limits<int>::min()},
        {"2147483648", true, std::numeric_limits<int>::max()},
        {"99999999999", true, std::numeric_limits<int>::max()},
        {"-99999999999999999999999", true, std::numeric_limits<int>::min()},
        {"12abc", false, 12},
        {"1.5", false, 1},
        {"7\0junk"s, true, 7},
    };
    for (const Case& c : cases) {
        // A sentinel that no row expects, so each row proves out was overwritten.
        int out = 12345;
        EXPECT_EQ(qvUtf8String(c.bytes).toInt(out), c.ok) << c.bytes;
        EXPECT_EQ(out, c.out) << c.bytes;
    }
}

// "0x10" parses as 16 and a comma ends the number. "inf", "Infinity" and overflow set out to +inf
// but return false, while the negative forms return true; "nan" is accepted in either letter case.
TEST(Utf8NumberTest, ToDouble) {
    struct Case {
        std::string bytes;
        bool ok;
        double out;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"1e3", true, 1000.0},  {" 2.5", true, 2.5},      {"1,5", false, 1.0},   {"0x10", true, 16.0},
        {"inf", false, inf},    {"Infinity", false, inf}, {"1e999", false, inf}, {"-inf", true, -inf},
        {"-1e999", true, -inf}, {"", false, 0.0},         {"x", false, 0.0},
    };
    for (const Case& c : cases) {
        double out = 12345.0;
        EXPECT_EQ(qvUtf8String(c.bytes).toDouble(out), c.ok) << c.bytes;
        EXPECT_EQ(out, c.out) << c.bytes;
    }
    double out = 0;
    EXPECT_TRUE(qvUtf8String("nan").toDouble(out));
    EXPECT_TRUE(std::isnan(out));
    EXPECT_TRUE(qvUtf8String("NAN").toDouble(out));
}

TEST(Utf8NumberTest, DoubleToString) {
    struct Case {
        double value;
        int precision;
        const char* expected;
    };
    const Case cases[] = {
        {3.14159, 2, "3.14"},
        {12.7, 0, "13"},
        {-0.25, 2, "-0.25"},
        {1234567.891, 2, "1234567.89"},
        {0.0, 2, "0.00"},
        {2.5, 0, "2"},
        {1e20, 0, "100000000000000000000"},
        // Rounded to zero: no sign.
        {-0.4, 0, "0"},
        {-0.001, 2, "0.00"},
        {-0.0, 0, "0"},
        {-0.5, 0, "0"},
        {-0.6, 0, "-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doubleToString(c.value, c.precision), c.expected) << c.value << " / " << c.precision;
    }
    // -1e308 has 309 integer digits, so the sign, digits, dot and two decimals make 1 + 309 + 1 +
    // 2 = 313 characters.
    EXPECT_EQ(doubleToString(-1e308, 2).size(), 313u);  // no truncation at the extremes
}

// --------------------------------------------------------- conversions

TEST(Utf8ConversionTest, CodePoints) {
    const char32_t withSurrogate[] = {0x41, 0xD800, 0};
    const char32_t tooLarge[] = {0x41, 0x110000, 0};
    const char32_t smiley[] = {0x41, 0x1F600, 0};
    // One bad code point, here a surrogate, empties the whole result instead of being skipped or
    // replaced.
    EXPECT_EQ(u32ToUtf8(withSurrogate), "");
    EXPECT_EQ(u32ToUtf8(tooLarge), "");
    EXPECT_EQ(u32ToUtf8(smiley), "A\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8ToU32String("a\xF0\x9F\x98\x80"), U"a\U0001F600");
    EXPECT_EQ(utf8ToU32String("a\xFF"
                              "b"),
              U"a\uFFFDb");
    // The three bytes encode a surrogate, and each becomes its own U+FFFD between 'a' and 'b', for
    // 1 + 3 + 1 = 5.
    EXPECT_EQ(utf8ToU32String("a\xED\xA0\x80"
                              "b")
                  .size(),
              5u);  // an encoded surrogate is malformed
    EXPECT_EQ(utf8ToU32String(""), U"");
}

TEST(Utf8ConversionTest, Utf16AndWide) {
    EXPECT_EQ(utf8ToU16String("h\xC3\xA9\xF0\x9F\x98\x80"), u"h\u00E9\U0001F600");
    // A code point cut at the end becomes a single U+FFFD.
    EXPECT_EQ(utf8ToU16String("a\xC3"), u"a\uFFFD");
    // The lone low surrogate cannot be decoded and is written as U+FFFD.
    const char16_t unpaired[] = {u'a', 0xDC00, u'b', 0};
    EXPECT_EQ(u16ToUtf8(unpaired),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(qvUtf8String(std::u16string(u"x\u00E9")), "x\xC3\xA9");
    EXPECT_EQ(qvUtf8String(kHello).toU16String(), u"h\u00E9llo");

    EXPECT_EQ(qvUtf8String(kHello).toWString(), L"h\u00E9llo");
    EXPECT_EQ(qvUtf8String(std::wstring(L"h\u00E9llo")), kHello);
    // The count limits the conversion to the first three wide characters.
    EXPECT_EQ(qvUtf8String(L"abcdef", 3), "abc");
    // A wide string is taken only up to its first NUL.
    EXPECT_EQ(qvUtf8String(std::wstring(L"ab\0cd", 5)), "ab");
    const wchar_t badWide[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
    // The surrogate and the out-of-range value each become one U+FFFD.
    EXPECT_EQ(wideToUtf8(badWide), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    qvUtf8String assigned;
    assigned = L"\u00E9";
    EXPECT_EQ(assigned, "\xC3\xA9");
    EXPECT_EQ(ansiToUtf8("abc"), "abc");
    // ASCII passes through unchanged; 0xFF becomes U+FFFD.
    EXPECT_EQ(ansiToUtf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(Utf8ConversionTest, SystemStrings) {
    BSTR text = nullptr;
    utf8ToBSTR(text, kHello.c_str());
    ASSERT_NE(text, nullptr);
    // Counts UTF-16 units: h, é, l, l, o.
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(bstrToUtf8(text), kHello);
    EXPECT_EQ(bstrToUtf8String(text), kHello);
    SysFreeString(text);

    BSTR empty = nullptr;
    utf8ToBSTR(empty, "");
    ASSERT_NE(empty, nullptr);  // an empty string, not a null one
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(bstrToUtf8(empty), "");
    SysFreeString(empty);

    BSTR none = nullptr;
    // A null BSTR converts to an empty string.
    EXPECT_EQ(bstrToUtf8(none), "");
}

// ------------------------------------------ Utf8Char, construction, operators

TEST(Utf8CharTest, FromCharAndComparison) {
    EXPECT_TRUE(Utf8Char(',') == ',');
    EXPECT_EQ(bytesOf(Utf8Char(',')), ",");
    // A NUL char makes an empty Utf8Char.
    EXPECT_TRUE(Utf8Char('\0').empty());
    EXPECT_EQ(bytesOf(Utf8Char('\xE9')), "\xEF\xBF\xBD");  // a lone high byte is not UTF-8
    Utf8Char eAcute;
    eAcute.appendBytes("\xC3\xA9");
    EXPECT_FALSE(eAcute == 'e');
    EXPECT_EQ(qvUtf8String(kHello).charAt(1), eAcute);
    // Converts implicitly from char and is strictly ordered, so the set keeps one of the two
    // commas.
    const std::set<Utf8Char> set = {',', ',', ';'};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Utf8StringTest, ConstructionAndAssignment) {
    // npos as length means up to the first NUL; an explicit 5 keeps the NUL and all bytes after
    // it.
    EXPECT_EQ(qvUtf8String("ab\0cd", qvUtf8String::npos), "ab");
    EXPECT_EQ(qvUtf8String("ab\0cd", 5), "ab\0cd"s);
    // A null pointer makes an empty text.
    EXPECT_EQ(qvUtf8String(static_cast<const char*>(nullptr)), "");

    qvUtf8String source("moved");
    qvUtf8String target(std::move(source));
    EXPECT_EQ(target, "moved");
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): documented
    source = std::move(target);
    EXPECT_TRUE(target.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.toStdString(), "moved");
}

// When the right operand is a qvUtf8String, the result ends at the first NUL of the joined bytes:
// "x" + withNul gives "xab", and withNul + "x" gives "ab". With a std::string, C string, char or
// Utf8Char on the right, the left text's bytes are kept whole.
TEST(Utf8StringTest, OperatorsStopAtNulOnlyForTexts) {
    const qvUtf8String withNul("ab\0cd"s);
    struct Case {
        const char* name;
        std::string result;
        std::string expected;
    };
    qvUtf8String appended("x");
    appended += withNul;
    qvUtf8String appendedBytes("x");
    appendedBytes += std::string("ab\0cd"s);
    const Case cases[] = {
        {"+= text", appended, "xab"},
        {"+= bytes", appendedBytes, "xab\0cd"s},
        {"text + text", qvUtf8String("x") + withNul, "xab"},
        {"NUL text + text", withNul + qvUtf8String("x"), "ab"},
        {"text + std::string", withNul + std::string("\0z"s), "ab\0cd\0z"s},
        {"text + C string", withNul + "z", "ab\0cdz"s},
        {"text + Utf8Char", qvUtf8String("x") + Utf8Char('y'), "xy"},
        {"C string + text", "z" + withNul, "zab"},
        {"std::string + text", std::string("z\0y"s) + qvUtf8String("x"), "z"},
        {"text + char", qvUtf8String("x") + 'y', "xy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
}

// operator< puts "a" before "b" as a std::map key, and std::hash<qvUtf8String> equals
// std::hash<std::string> for the same bytes.
TEST(Utf8StringTest, ServesAsAnOrderedKey) {
    std::map<qvUtf8String, int> byName = {{qvUtf8String("b"), 2}, {qvUtf8String("a"), 1}};
    EXPECT_EQ(byName.begin()->first, "a");
    EXPECT_EQ(std::hash<qvUtf8String>()(qvUtf8String("k")), std::hash<std::string>()("k"));
}

}  // namespace
