#include "rewrite/prprojXML_ReplaceString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"
#include "rewrite/rewrite_testkit.h"

namespace {

using namespace std::string_literals;

struct CopyCase {
    const char* name;
    std::string input;
    std::string search;
    std::string replacement;
    bool reversed;
    std::string expected;
};

class ReplaceStringTest : public ::testing::Test {
protected:
    std::string copy(const std::string& input, const std::string& search, const std::string& replacement, bool reversed,
                     QvResult* outcome = nullptr) {
        const std::string out = scratch.path("out.xml");
        QvResult result = replaceStringByAnother(scratch.write("in.xml", input), out, search, replacement, reversed);
        if (outcome) *outcome = result;
        return result.error ? std::string("<error>") : readWholeFile(out);
    }

    ScratchFolder scratch{"wf_rewrite_"};
};

TEST_F(ReplaceStringTest, LinesAreCopiedWithTheReplacementsMade) {
    const std::string windowsLine = "\t<FilePath>C:\\old\\a.mov</FilePath>\n";
    const std::string slashLine = "\t<FilePath>C:/old/a.mov</FilePath>\n";
    const CopyCase cases[] = {
        {"slash search leaves backslash paths", windowsLine + slashLine, "C:/old", "D:/new", false,
         windowsLine + "\t<FilePath>D:/new/a.mov</FilePath>\n"},
        {"reversed option catches both spellings", windowsLine + slashLine, "C:/old", "D:/new", true,
         "\t<FilePath>D:\\new\\a.mov</FilePath>\n\t<FilePath>D:/new/a.mov</FilePath>\n"},
        {"backslash search, slash variant", windowsLine + slashLine, "C:\\old", "D:\\new", true,
         "\t<FilePath>D:\\new\\a.mov</FilePath>\n\t<FilePath>D:/new/a.mov</FilePath>\n"},
        {"both separators: each variant turns all of them", "a/b\\c a\\b/c a\\b\\c a/b/c\n", "a/b\\c", "X/Y\\Z", true,
         "X/Y\\Z a\\b/c X\\Y\\Z X/Y/Z\n"},
        {"three occurrences", "<A>x</A><B>x</B><C>x</C>\n", "x", "yy", false, "<A>yy</A><B>yy</B><C>yy</C>\n"},
        {"empty replacement removes", "<P>C:/old/a</P>\n", "C:/old/", "", false, "<P>a</P>\n"},
        {"empty search changes nothing", "<P>a</P>\n", "", "z", true, "<P>a</P>\n"},
        {"carriage returns stay", "<P>a</P>\r\n<Q>a</Q>\r\n", "a", "b", false, "<P>b</P>\r\n<Q>b</Q>\r\n"},
        {"a last line without line feed gets one", "<P>a</P>\n<Q>a</Q>", "a", "b", false, "<P>b</P>\n<Q>b</Q>\n"},
        {"empty lines and an empty input", "\n\n", "a", "b", false, "\n\n"},
        {"nothing", "", "a", "b", false, ""},
        {"a search text holding a line feed never matches", "a\nb\n", "a\nb", "c", false, "a\nb\n"},
        {"the line before a NUL only", "<P>x\0x</P>\n<Q>x</Q>\n"s, "x", "y", false, "<P>y\0y</P>\n<Q>y</Q>\n"s},
        {"a match only after a NUL", "<P>\0x</P>\n"s, "x", "y", false, "<P>\0x</P>\n"s},
        {"a bare ampersand is escaped", "<P>C:/old/a</P>\n", "C:/old", "D:/R&D", true, "<P>D:/R&amp;D/a</P>\n"},
        {"entities and references stay", "<P>C:/old</P>\n", "C:/old", "&amp;&lt;&#38;&#x26;&bogus;&#0;", false,
         "<P>&amp;&lt;&#38;&#x26;&amp;bogus;&amp;#0;</P>\n"},
        {"a tag where the search holds one", "<Old>1</Old>\n", "<Old>", "<New>", false, "<New>1</Old>\n"},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copy(c.input, c.search, c.replacement, c.reversed), c.expected);
    }
}

TEST_F(ReplaceStringTest, ReplacementsAcrossReadBlocksAreAllMade) {
    // More than two read blocks of lines, every third one holding the old folder in one spelling.
    std::string input, expected;
    for (int i = 0; input.size() < (size_t(9) << 20); ++i) {
        const std::string n = std::to_string(i);
        switch (i % 3) {
            case 0:
                input += "\t\t<FilePath>C:\\old\\" + n + ".mov</FilePath>\n";
                expected += "\t\t<FilePath>E:\\a b\\" + n + ".mov</FilePath>\n";
                break;
            case 1:
                input += "\t\t<ActualMediaFilePath>C:/old/" + n + "</ActualMediaFilePath>\n";
                expected += "\t\t<ActualMediaFilePath>E:/a b/" + n + "</ActualMediaFilePath>\n";
                break;
            default:
                input += "\t\t<Name>clip " + n + " C:</Name>\n";
                expected += "\t\t<Name>clip " + n + " C:</Name>\n";
        }
    }
    EXPECT_EQ(copy(input, "C:/old", "E:/a b", true), expected);
}

TEST_F(ReplaceStringTest, RefusedReplacementsWriteNothing) {
    const struct {
        const char* name;
        std::string search;
        std::string replacement;
    } cases[] = {
        {"a tag opened", "C:/old", "D:/<x>"},
        {"a line feed", "C:/old", "D:/a\nb"},
        {"a carriage return", "C:/old", "D:/a\rb"},
        {"an escape character", "C:/old", "D:/a\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(checkReplacementText(c.search, c.replacement).error);
        QvResult outcome;
        EXPECT_EQ(copy("<P>C:/old</P>\n", c.search, c.replacement, true, &outcome), "<error>");
        EXPECT_FALSE(std::filesystem::exists(scratch.path("out.xml")));
    }
    EXPECT_FALSE(checkReplacementText("C:/old", "D:/a\tb & c > d").error);
}

TEST_F(ReplaceStringTest, StreamFailuresAreReported) {
    QvResult outcome;
    const std::string in = scratch.write("in.xml", "<P>a</P>\n");
    outcome = replaceStringByAnother(scratch.path("missing.xml"), scratch.path("o.xml"), "a", "b", false);
    EXPECT_EQ(outcome.messageText(), "Impossible to open in XML Stream");
    outcome = replaceStringByAnother(in, scratch.path("no/such/o.xml"), "a", "b", false);
    EXPECT_EQ(outcome.messageText(), "Impossible to open out XML Stream");
    outcome = replaceStringByAnother(in, "/dev/full", "a", "b", false);
    EXPECT_EQ(outcome.messageText(), "Impossible to write Output XML Stream");
}

TEST_F(ReplaceStringTest, InfoLoggingShowsTheVariantsOfEveryLine) {
    RewriteLog log;
    EXPECT_EQ(copy("<P>C:/old/a</P>\n<Q>none</Q>\n", "C:/old", "D:/new", true), "<P>D:/new/a</P>\n<Q>none</Q>\n");
    // Two lines, each making the search and replacement variants; one line replaced.
    const std::vector<std::string> lines = log.take("Replacing : ");
    const auto count = [&lines](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("Replacing : / by : \\"), 4);
    EXPECT_EQ(count("Replacing : C:/old by : D:/new"), 1);
}

}  // namespace
