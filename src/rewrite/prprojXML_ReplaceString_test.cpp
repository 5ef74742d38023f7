/*
 * Tests for the string replacement of project XML. They check fixed input and output pairs,
 * compare many line shapes with PlainReplacement (a simple whole-document model), and check
 * refused texts, inputs that are not XML, stream failures and log lines. Most cases go through the
 * fixture's `copy`, which runs the file-to-file replaceStringByAnother on files in a scratch
 * folder. LineShapesGiveThePlainReplacement also drives StringReplacementCopy with blocks that an
 * XmlWellFormedness check has passed, cut at several sizes, and expects the same bytes as the
 * file-to-file copy.
 */
#include "rewrite/prprojXML_ReplaceString.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/scratch_testkit.h"
#include "prproj/prprojXML_WellFormedness.h"
#include "rewrite/rewrite_testkit.h"

namespace {

using namespace std::string_literals;

// One table row: the input XML, the search text and its replacement, whether the
// reversed-separator variants apply, and the exact bytes expected in the output file.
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
    // On any error it returns "<error>", which no case expects as XML output, so a failed copy can
    // never pass as a match; `outcome` lets a case read the error message as well.
    std::string copy(const std::string& input, const std::string& search, const std::string& replacement, bool reversed,
                     QvResult* outcome = nullptr) {
        const std::string out = scratch.path("out.xml");
        QvResult result = replaceStringByAnother(scratch.write("in.xml", input), out, search, replacement, reversed);
        if (outcome) *outcome = result;
        // The output is read only on success, since a refused text returns before any output file
        // is opened (RefusedTextsWriteNothing checks that out.xml never appears).
        return result.error ? std::string("<error>") : readWholeFile(out);
    }

    ScratchFolder scratch{"wf_rewrite_"};
};

TEST_F(ReplaceStringTest, LinesAreCopiedWithTheReplacementsMade) {
    const std::string windowsLine = "\t<FilePath>C:\\old\\a.mov</FilePath>\n";
    const std::string slashLine = "\t<FilePath>C:/old/a.mov</FilePath>\n";
    const std::string root = "<R>\n";
    const std::string rootEnd = "</R>\n";
    // Worked example for the "both separators" row: the variants are "a\b\c" (every "/" turned)
    // and "a/b/c" (every "\" turned), applied after the search text itself. So "a/b\c" becomes
    // "X/Y\Z", "a\b\c" becomes "X\Y\Z", "a/b/c" becomes "X/Y/Z", and "a\b/c", which matches none
    // of the three, stays.
    const CopyCase cases[] = {
        {"slash search leaves backslash paths", root + windowsLine + slashLine + rootEnd, "C:/old", "D:/new", false,
         root + windowsLine + "\t<FilePath>D:/new/a.mov</FilePath>\n" + rootEnd},
        {"reversed option catches both spellings", root + windowsLine + slashLine + rootEnd, "C:/old", "D:/new", true,
         root + "\t<FilePath>D:\\new\\a.mov</FilePath>\n\t<FilePath>D:/new/a.mov</FilePath>\n" + rootEnd},
        {"backslash search, slash variant", root + windowsLine + slashLine + rootEnd, "C:\\old", "D:\\new", true,
         root + "\t<FilePath>D:\\new\\a.mov</FilePath>\n\t<FilePath>D:/new/a.mov</FilePath>\n" + rootEnd},
        {"both separators: each variant turns all of them", "<P>a/b\\c a\\b/c a\\b\\c a/b/c</P>\n", "a/b\\c", "X/Y\\Z",
         true, "<P>X/Y\\Z a\\b/c X\\Y\\Z X/Y/Z</P>\n"},
        {"three occurrences", root + "<A>x</A><B>x</B><C>x</C>\n" + rootEnd, "x", "yy", false,
         root + "<A>yy</A><B>yy</B><C>yy</C>\n" + rootEnd},
        {"empty replacement removes", "<P>C:/old/a</P>\n", "C:/old/", "", false, "<P>a</P>\n"},
        {"empty search changes nothing", "<P>a</P>\n", "", "z", true, "<P>a</P>\n"},
        {"carriage returns stay", "<R>\r\n<P>a</P>\r\n<Q>a</Q>\r\n</R>\r\n", "a", "b", false,
         "<R>\r\n<P>b</P>\r\n<Q>b</Q>\r\n</R>\r\n"},
        {"a last line without line feed gets one", "<R><P>a</P>\n<Q>a</Q></R>", "a", "b", false,
         "<R><P>b</P>\n<Q>b</Q></R>\n"},
        {"empty lines and an empty input", "\n\n", "a", "b", false, "\n\n"},
        {"nothing", "", "a", "b", false, ""},
        {"a search text holding a line feed never matches", "<P>a\nb</P>\n", "a\nb", "c", false, "<P>a\nb</P>\n"},
        {"a bare ampersand is escaped", "<P>C:/old/a</P>\n", "C:/old", "D:/R&D", true, "<P>D:/R&amp;D/a</P>\n"},
        {"entities and references stay", "<P>C:/old</P>\n", "C:/old", "&amp;&lt;&#38;&#x26;&bogus;", false,
         "<P>&amp;&lt;&#38;&#x26;&amp;bogus;</P>\n"},
        // Search texts that start or end with a character of markup: an occurrence that starts in
        // a tag is left, and one that starts inside it, in the text, is replaced.
        {"'>>' from the tag's end into the text", "<T>>>x</T>\n", ">>", "Y", false, "<T>Yx</T>\n"},
        {"'>>' in an attribute, the tag's end and the text", "<T a=\">>\">>>>x</T>\n", ">>", "Y", false,
         "<T a=\">>\">Y>x</T>\n"},
        {"'>' alone, raw and escaped", "<T a=\"1\">>x&gt;</T>\n", ">", "]", false, "<T a=\"1\">]x]</T>\n"},
        {"'<' first: only its escaped form is text", "<T>&lt;x<x/></T>\n", "<x", "Y", false, "<T>Y<x/></T>\n"},
        {"'&' first: found escaped", "<T>&amp;b&lt;b</T>\n", "&b", "Y", false, "<T>Y&lt;b</T>\n"},
        {"'<' last: the raw one runs into a tag", "<T>x<y/>x&lt;</T>\n", "x<", "Y", false, "<T>x<y/>Y</T>\n"},
        {"the reversed variant from the tag's end", "<T>\\>\\>x</T>\n", ">/>", "=", true, "<T>\\=x</T>\n"},
    };
    // SCOPED_TRACE adds the case name to any failure, so a failing row can be identified among the
    // others.
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copy(c.input, c.search, c.replacement, c.reversed), c.expected);
    }
}

// The input grows until it reaches 9 MiB, nine times the 1 MiB read size, so many lines are cut by
// a block's end and wait for the next block as an unfinished line.
TEST_F(ReplaceStringTest, ReplacementsAcrossReadBlocksAreAllMade) {
    // More than two read blocks of lines, every third one holding the old folder in one spelling.
    std::string input = "<R>\n", expected = "<R>\n";
    for (int i = 0; input.size() < (size_t(9) << 20); ++i) {
        const std::string n = std::to_string(i);
        switch (i % 3) {
            case 0:
                // Every third line uses the backslash spelling, which only the "\" variant made by
                // the reversed option matches; the replacement for it is "E:\a b".
                input += "\t\t<FilePath>C:\\old\\" + n + ".mov</FilePath>\n";
                expected += "\t\t<FilePath>E:\\a b\\" + n + ".mov</FilePath>\n";
                break;
            case 1:
                input += "\t\t<ActualMediaFilePath>C:/old/" + n + "</ActualMediaFilePath>\n";
                expected += "\t\t<ActualMediaFilePath>E:/a b/" + n + "</ActualMediaFilePath>\n";
                break;
            default:
                // These lines hold "C:" but not "C:/old", so they must come out unchanged.
                input += "\t\t<Name>clip " + n + " C:</Name>\n";
                expected += "\t\t<Name>clip " + n + " C:</Name>\n";
        }
    }
    input += "</R>\n";
    expected += "</R>\n";
    // EXPECT_TRUE on == keeps gtest from printing both strings, each of several megabytes, when
    // they differ.
    EXPECT_TRUE(copy(input, "C:/old", "E:/a b", true) == expected);
}

// The replacement made the plain way, for comparison: the whole document classified byte by byte
// again for every replacement, each replacement made over the whole document (no line holds a
// line feed of a search text, so lines change on their own), occurrences taken from the left.
class PlainReplacement {
public:
    // Builds the same list of replacements as the copy, in the same order: the search text, then
    // its "/"→"\" variant, then its "\"→"/" variant, each made over the whole document in turn. A
    // final line feed is added first, because the copy ends every line it writes with one.
    static std::string of(std::string xml, const std::string& search, const std::string& replacement, bool reversed) {
        if (!xml.empty() && xml.back() != '\n') xml += '\n';
        if (search.empty()) return xml;
        std::vector<std::pair<std::string, std::string>> list{{search, replacement}};
        for (const auto& [from, to] : {std::pair{'/', '\\'}, std::pair{'\\', '/'}}) {
            if (reversed && search.find(from) != std::string::npos) {
                std::string s = search, r = replacement;
                std::replace(s.begin(), s.end(), from, to);
                std::replace(r.begin(), r.end(), from, to);
                list.emplace_back(s, r);
            }
        }
        for (const auto& [s, r] : list)
            xml = replaced(xml, s, r);
        return xml;
    }

private:
    // What each byte is: markup (or outside the root element), character data, or the "&" and
    // name of a reference (its ";" is character data).
    enum Kind : char { Markup, Text, Reference };
    // Openers and closers of markup whose whole span, text included, counts as Markup: comments,
    // CDATA sections and processing instructions.
    static constexpr std::pair<const char*, const char*> kMarks[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};

    // Classifies the bytes in one walk over a well-formed document. A tag is scanned to a ">"
    // outside quotes. "</" lowers the depth, "/>" leaves it unchanged, and any other tag raises
    // it. Bytes between tags count as Text only while depth > 0. A reference runs from "&" up to,
    // but not including, its ";", so in "a&amp;b" the "&amp" is Reference while the ";" and "b"
    // are Text.
    static std::vector<Kind> kinds(const std::string& xml) {
        std::vector<Kind> kind(xml.size(), Markup);
        int depth = 0;
        for (size_t i = 0; i < xml.size();) {
            size_t end = i + 1;
            for (const auto& [open, close] : kMarks)
                if (xml.compare(i, std::strlen(open), open) == 0) end = xml.find(close, i) + std::strlen(close);
            if (end == i + 1 && xml[i] == '<') {
                for (char quote = 0; xml[end] != '>' || quote; ++end)
                    if (xml[end] == '"' || xml[end] == '\'') quote = quote == xml[end] ? 0 : quote ? quote : xml[end];
                ++end;
                depth += xml[i + 1] == '/' ? -1 : xml[end - 2] == '/' ? 0 : 1;
            } else if (end == i + 1 && depth > 0) {
                if (xml[i] == '&') end = xml.find(';', i);
                std::fill(kind.begin() + long(i), kind.begin() + long(end), xml[i] == '&' ? Reference : Text);
            }
            i = end;
        }
        return kind;
    }

    // Escapes the same way escapeCharacterData does: "<" and ">" always, and a "&" unless it
    // starts a predefined entity or a numeric reference.
    static std::string escaped(const std::string& text) {
        static const std::regex reference("^&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);");
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '<')
                out += "&lt;";
            else if (text[i] == '>')
                out += "&gt;";
            else if (text[i] == '&' && !std::regex_search(text.substr(i), reference))
                out += "&amp;";
            else
                out += text[i];
        }
        return out;
    }

    // Both forms are tried at each place, the escaped one first, and escaping never shortens a
    // text. An occurrence counts as text when none of its bytes is Markup and it neither begins
    // right after a Reference byte nor ends on one. For example, "amp" in "&amp;" starts after the
    // Reference byte "&" and is left. On a miss it moves one byte on, so overlapping candidates
    // are still found; after a replacement it moves to the occurrence's end.
    static std::string replaced(const std::string& xml, const std::string& search, const std::string& replacement) {
        // A search text holding a line feed never matches, matching what LineCopier does when it
        // drops such forms.
        if (search.find('\n') != std::string::npos) return xml;
        const std::vector<Kind> kind = kinds(xml);
        const std::string forms[] = {escaped(search), search};  // the longer first where both start
        std::string out;
        size_t copied = 0;
        for (size_t at = 0; at < xml.size();) {
            const std::string* form = nullptr;
            for (const std::string& f : forms)
                if (!form && xml.compare(at, f.size(), f) == 0) form = &f;
            if (!form) {
                ++at;
                continue;
            }
            const size_t end = at + form->size();
            const bool inText =
                std::none_of(kind.begin() + long(at), kind.begin() + long(end), [](Kind k) { return k == Markup; }) &&
                (at == 0 || kind[at - 1] != Reference) && kind[end - 1] != Reference;
            if (!inText) {
                ++at;  // one that starts inside it may be character data
                continue;
            }
            out += xml.substr(copied, at - copied) + escaped(replacement);
            copied = end;
            at = end;
        }
        return out + xml.substr(copied);
    }
};

// Concatenates `times` copies of `text`, for building long lines.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Line shapes that once cost a walk back over the line per occurrence, and the places where an
// occurrence is not character data: the copy equals the plain replacement, whether it reads the
// XML itself or takes it from a check in blocks cut anywhere.
TEST_F(ReplaceStringTest, LineShapesGiveThePlainReplacement) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    const std::string as(3000, 'a');
    const std::string gts(3000, '>');
    const std::string paths = "C:\\old\\a C:/old/b C:\\old/c <i n=\"C:/old\">C:/old</i>";
    const struct {
        const char* name;
        std::string input;
        std::string search;
        std::string replacement;
        bool reversed;
    } cases[] = {
        {"one long line, many occurrences", head + "<R><T>" + repeated("false ", 6000) + "</T></R>\n", "false ", "T",
         false},
        {"many elements on one line", "<R>" + repeated("<a x=\"x\">x</a><b/>", 3000) + "</R>", "x", "yy", false},
        {"occurrences at the line's ends", "<R>ab\nab<a>ab</a>ab\nab</R>\n", "ab", "c&d", false},
        {"one line at both ends", "<R>ab" + repeated("-ab", 2000) + "</R>", "ab", "", false},
        {"references cut", "<R>" + repeated("&amp;amp&amp; &#38;#38;&lt;lt; &gt;;", 500) + "</R>\n", "amp", "A", false},
        {"an ampersand and its entity", "<R>" + repeated("&amp;&lt; &#38;", 500) + "</R>\n", "&", "and", false},
        {"a reference's end", "<R>" + repeated("a&gt;;b ", 500) + "</R>\n", ";b", "X", false},
        {"escaped search text", "<R>" + repeated("<p>a&gt;b a>b</p>", 1000) + "</R>\n", "a>b", "a<b", false},
        {"separators turned both ways", "<R>" + repeated(paths, 1000) + "</R>\n", "C:/old", "D:/R&D", true},
        {"a backslash search", "<R>" + repeated(paths, 1000) + "</R>\n", "C:\\old", "D:\\new", true},
        {"both separators", "<R>" + repeated("a/b\\c a\\b/c a\\b\\c a/b/c ", 800) + "</R>\n", "a/b\\c", "X/Y\\Z", true},
        {"a replacement making the next variant's text", "<R>" + repeated("a/b ", 800) + "</R>\n", "a/b", "a\\b\\b",
         true},
        {"markup of every kind",
         "<R a=\"C:/old\"><!-- C:/old --><![CDATA[C:/old]]><?p C:/old?>C:/old<x y='C:/old'/>"
         "\n<y\n z=\"C:/old\">C:/old\nC:/old</y></R>\n",
         "C:/old", "D:/new", false},
        {"a search text across markup", "<R>" + repeated("<a>fal</a>se fal&lt;/a&gt;se ", 900) + "</R>\n", "fal</a>se",
         "T", false},
        {"overlapping candidates", "<R>" + repeated("aaaaa\n", 700) + "</R>\n", "aa", "b", false},
        // Search texts that a search comparing from one end at each place reads whole at every byte.
        {"one other byte before a run", "<R>" + as + "b" + as + "</R>\n", "b" + as.substr(0, 700), "X", false},
        {"one other byte after a run", "<R>" + as + "b" + as + "</R>\n", as.substr(0, 700) + "b", "X", false},
        {"a repeating search text", "<R>" + repeated("ab", 2000) + "c" + repeated("ab", 500) + "</R>\n",
         repeated("ab", 300) + "c", "X", false},
        {"occurrences overlapping their period", "<R>" + repeated("abab", 800) + "a</R>\n", "ababa", "X", false},
        {"a search text longer than its lines", "<R>\n<a>ab</a>\n" + repeated("<b>" + as + "</b>\n", 3) + "</R>\n",
         as.substr(0, 900), "X", false},
        {"escaped forms overlapping", "<R>" + repeated("a&gt;a>a&gt;a&gt;a>a ", 300) + "</R>\n", "a>a", "b", false},
        {"repeating separators both ways", "<R>" + repeated("a/a/a/a\\a\\a\\", 400) + "</R>\n", "a/a/a/", "X/", true},
        // Occurrences that start in markup, with another starting inside them in character data.
        {"'>>' from tags into text", "<R>" + repeated("<T>>>x</T><T a=\">>\">>>>x</T>", 300) + "</R>\n", ">>", "Y",
         false},
        {"a search text of '>' over a line of them", "<R a=\"" + gts + "\">" + gts + "</R>\n", gts.substr(0, 40), "G",
         false},
        {"'<' first", "<R>" + repeated("&lt;x<x/>&lt;x&lt;x ", 300) + "</R>\n", "<x", "Y", false},
        {"'&' first", "<R>" + repeated("&amp;b&lt;b&amp;amp;b ", 300) + "</R>\n", "&b", "Y", false},
        {"'<' last", "<R>" + repeated("x<y/>x&lt;xx&lt; ", 300) + "</R>\n", "x<", "Y", false},
        {"variants from tags into text", "<R>" + repeated("<T>\\>\\>x</T><T>/>/>x</T>", 300) + "</R>\n", ">/>", "=",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = PlainReplacement::of(c.input, c.search, c.replacement, c.reversed);
        // The plain result of an empty search is the input with a final line feed. A case must
        // differ from it, so that every row really replaces something.
        EXPECT_NE(expected, PlainReplacement::of(c.input, "", "", false)) << "a case that replaces nothing";
        EXPECT_TRUE(copy(c.input, c.search, c.replacement, c.reversed) == expected);
        // Block sizes of 1, 7 and 4096 bytes, and the whole input at once. Small sizes cut lines,
        // tags, references and occurrences at every place, testing the unfinished-line and
        // clipRuns paths.
        for (size_t piece : {size_t(1), size_t(7), size_t(4096), c.input.size()}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const std::string out = scratch.path("copy.xml");
            {
                // Each block is fed to the check first and then to the copy with the runs it
                // found, in the order an inflate's pass would use.
                StringReplacementCopy copy(out, c.search, c.replacement, c.reversed);
                XmlWellFormedness check;
                std::vector<XmlWellFormedness::TextRun> runs;
                for (size_t at = 0; at < c.input.size(); at += piece) {
                    const std::string_view block = std::string_view(c.input).substr(at, piece);
                    runs.clear();
                    check.feed(block, &runs);
                    copy.checked(block, runs);
                }
                // The inputs are well-formed, so the check must end without a fault before the
                // copy's finish is trusted.
                ASSERT_EQ(check.finish(), XmlWellFormedness::Fault::None);
                ASSERT_FALSE(copy.finish().error);
            }
            // The braces have ended the copy's life by now. Because finish set finished_, its
            // destructor left the file in place, and the file can be read.
            EXPECT_TRUE(readWholeFile(out) == expected);
        }
    }
}

// Each row is refused by checkReplacementText itself and by replaceStringByAnother, which returns
// before any file is opened. A carriage return is refused in a replacement even though XML allows
// it, because refusedText rejects every byte below 0x20 except tab there.
TEST_F(ReplaceStringTest, RefusedTextsWriteNothing) {
    const struct {
        const char* name;
        std::string search;
        std::string replacement;
    } cases[] = {
        {"a line feed", "C:/old", "D:/a\nb"},
        {"a carriage return", "C:/old", "D:/a\rb"},
        {"an escape character", "C:/old", "D:/a\x1b"},
        {"a replacement that is not UTF-8", "C:/old", "D:/caf\xe9"},
        {"U+FFFF", "C:/old", "D:/a\xef\xbf\xbf"},
        {"a reference to NUL", "C:/old", "D:/&#0;"},
        {"a reference to a control character", "C:/old", "D:/&#x1B;"},
        {"a search text that is not UTF-8", "C:/caf\xe9", "D:/new"},
        {"a search text with a control character", "C:/\x01", "D:/new"},
        {"a search text with a reference to NUL", "C:/&#0;", "D:/new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(checkReplacementText(c.search, c.replacement).error);
        QvResult outcome;
        EXPECT_EQ(copy("<P>C:/old</P>\n", c.search, c.replacement, true, &outcome), "<error>");
        EXPECT_FALSE(std::filesystem::exists(scratch.path("out.xml")));
    }
    // Accepted: a tab, a bare "&", ">" and "<e>" (escaped later), a character reference, and
    // multi-byte UTF-8.
    EXPECT_FALSE(checkReplacementText("C:/old", "D:/a\tb & c > d <e> &#233; \xc3\xa9").error);
}

// Only character data changes: the markup of the project stays as it was, whatever the texts.
TEST_F(ReplaceStringTest, ReplacementsChangeCharacterDataOnly) {
    // The root element carries a Version attribute, so the "Version" row also shows that attribute
    // names in the head are never replaced.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";
    const std::string body =
        "\t<Media ObjectUID=\"m\" Version=\"1\">\n\t\t<FilePath>D:/Tom &amp; Jerry/a.mov</FilePath>\n"
        "\t\t<!-- Version / comment -->\n\t\t<Title>Version 1 &gt; 0</Title>\n\t</Media>\n";
    const std::string xml = head + body + "</PremiereData>\n";
    // Replaces each occurrence of `from` in the body only, resuming after the inserted text. The
    // head and the root's end tag therefore stay exactly as they were in every expected output.
    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = body;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return head + text + "</PremiereData>\n";
    };
    const CopyCase cases[] = {
        {"'>' doubled: only the escaped one in text", xml, ">", ">>", false, edited("&gt; 0", "&gt;&gt; 0")},
        {"a name that is also text; ']]>' escaped", xml, "Version", "]]>", false,
         edited("<Title>Version", "<Title>]]&gt;")},
        {"the declaration", xml, "encoding=\"UTF-8\"", "encoding=\"UTF-16\"", false, xml},
        {"attributes", xml, "=\"", " x=\"", false, xml},
        {"separators in closing tags and comments", xml, "/", "\\", true,
         edited("D:/Tom &amp; Jerry/a", "D:\\Tom &amp; Jerry\\a")},
        {"a search text found escaped", xml, "D:/Tom & Jerry", "E:/Tom & Jerry", false,
         edited("D:/Tom &amp; Jerry", "E:/Tom &amp; Jerry")},
        {"a search text inside a reference", xml, "amp", "x", false, xml},
        {"a search text that is a tag", xml, "<Title>", "<Name>", false, xml},
        {"a replacement holding a tag", xml, "Jerry", "<b>", false, edited("Jerry", "&lt;b&gt;")},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = copy(c.input, c.search, c.replacement, c.reversed);
        EXPECT_EQ(out, c.expected);
        XmlWellFormedness check;
        // The output is checked again, so that replacements such as "]]>" or "<b>" are shown to be
        // escaped enough to keep the document well-formed.
        check.feed(out);
        EXPECT_EQ(check.finish(), XmlWellFormedness::Fault::None);
    }
}

// The line copy follows the markup from the start: an input that is not XML stops it.
TEST_F(ReplaceStringTest, InputsThatAreNotXmlAreRefused) {
    // The messages are those of markupFault, with the line number reported by the check.
    const struct {
        const char* name;
        std::string input;
        std::string message;
    } cases[] = {
        {"a NUL byte", "<P>\nx\0x</P>\n"s, "XML holds a NUL byte at line 2"},
        {"text outside the root", "<P>x</P>\nx\n", "XML is not well-formed at line 2"},
        {"a broken tag", "<P>\n<Q a=\"1>x</Q>\n</P>\n", "XML is not well-formed at line 2"},
        {"a declaration not at the start", "\n<?xml version=\"1.0\"?>\n<P/>\n",
         "XML declaration is not valid at line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QvResult outcome;
        EXPECT_EQ(copy(c.input, "x", "y", false, &outcome), "<error>");
        EXPECT_EQ(outcome.messageText(), c.message);
    }
}

TEST_F(ReplaceStringTest, StreamFailuresAreReported) {
    QvResult outcome;
    const std::string in = scratch.write("in.xml", "<P>a</P>\n");
    // A FIFO is refused at once, never waited on.
    ASSERT_EQ(::mkfifo(scratch.path("fifo.xml").c_str(), 0600), 0);
    // A missing file, a FIFO and a directory must each fail at opening the input, before any
    // output is created.
    for (const std::string& bad : {scratch.path("missing.xml"), scratch.path("fifo.xml"), scratch.root()}) {
        outcome = replaceStringByAnother(bad, scratch.path("o.xml"), "a", "b", false);
        EXPECT_EQ(outcome.messageText(), "Impossible to open in XML Stream") << bad;
    }
    outcome = replaceStringByAnother(in, scratch.path("no/such/o.xml"), "a", "b", false);
    EXPECT_EQ(outcome.messageText(), "Impossible to open out XML Stream");
    // /dev/full opens but fails every write. The failure shows only once finish flushes, through
    // output_.fail().
    outcome = replaceStringByAnother(in, "/dev/full", "a", "b", false);
    EXPECT_EQ(outcome.messageText(), "Impossible to write Output XML Stream");
}

// With INFO enabled and two replacements in the list, LineCopier handles every line on its own, so
// both lines pass through replaceInLine.
TEST_F(ReplaceStringTest, InfoLoggingShowsTheVariantsOfEveryLine) {
    RewriteLog log;
    EXPECT_EQ(copy("<R><P>C:/old/a</P>\n<Q>none</Q></R>\n", "C:/old", "D:/new", true),
              "<R><P>D:/new/a</P>\n<Q>none</Q></R>\n");
    // Two lines, each making the search and replacement variants; one line replaced.
    const std::vector<std::string> lines = log.take("Replacing : ");
    const auto count = [&lines](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // Two lines, and for each the search text and the replacement get their "/" turned into "\": 2
    // × 2 = 4 such lines. Only the first line holds "C:/old", so only it logs the actual
    // replacement.
    EXPECT_EQ(count("Replacing : / by : \\"), 4);
    EXPECT_EQ(count("Replacing : C:/old by : D:/new"), 1);

    // Occurrences in markup are counted in one line, the run over.
    EXPECT_EQ(copy("<R a=\"C:/old\"><!-- C:/old -->C:/old<?p C:/old?></R>\n", "C:/old", "D:/new", false),
              "<R a=\"C:/old\"><!-- C:/old -->D:/new<?p C:/old?></R>\n");
    const std::vector<std::string> left = log.take("inside markup");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].ends_with("|Occurrences left as they were inside markup : 3")) << left[0];

    // Occurrences that overlap one counted are not counted again: two in the attribute, one from
    // the tag's end, while the one starting inside that, in the text, is replaced.
    EXPECT_EQ(copy("<R a=\">>>>\">>>x</R>\n", ">>", "Y", false), "<R a=\">>>>\">Yx</R>\n");
    const std::vector<std::string> overlapping = log.take("inside markup");
    ASSERT_EQ(overlapping.size(), 1u);
    EXPECT_TRUE(overlapping[0].ends_with("|Occurrences left as they were inside markup : 3")) << overlapping[0];
}

}  // namespace
