/*
 * Tests the streaming XML check and xmlTextFault. Helpers feed a document whole or in pieces and
 * collect the verdict, the fault's line and the character-data runs, with the runs moved to
 * whole-document offsets. A fixed table checks which documents pass or fail. Random documents,
 * some cut from inflated shared projects and some built from markup then edited, must give the
 * same outcome however they are cut. They are also compared against the reference check from the
 * testkit, which is plugged into outcomeOf as its template argument.
 */
#include "prproj/prprojXML_WellFormedness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "prproj/prprojXML_Inflater.h"
#include "prproj/prprojXML_WellFormedness_testkit.h"

namespace {

using namespace std::string_literals;
using Fault = XmlWellFormedness::Fault;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// The fault of the whole document, fed in pieces of `piece` bytes (0: at once).
Fault faultOf(const std::string& xml, size_t piece = 0) {
    // With piece 0 the document is fed once, even when empty. With a piece size, an empty document
    // is never fed, and finish() still reports Unfinished.
    XmlWellFormedness check;
    if (piece == 0) {
        check.feed(xml);
    } else {
        // substr clamps the last piece, so 10 bytes in pieces of 7 are fed as 7 then 3.
        for (size_t at = 0; at < xml.size(); at += piece)
            check.feed(std::string_view(xml).substr(at, piece));
    }
    return check.finish();
}

// The root end tag follows inner directly, so inner must close whatever it opens, or the case
// fails as Markup.
std::string project(const std::string& inner) {
    return kDeclaration + "<PremiereData Version=\"3\">\n" + inner + "</PremiereData>\n";
}

// ' a0="0" a1="1"...'
std::string manyAttributes(int count) {
    // For count 3 this gives ' a0="0" a1="1" a2="2"', where names and values follow the index, so
    // no name repeats.
    std::string attributes;
    for (int k = 0; k < count; ++k)
        attributes += " a" + std::to_string(k) + "=\"" + std::to_string(k) + "\"";
    return attributes;
}

// Cut short example: the declaration takes 40 bytes and the root start tag 27, so substr(0, 60)
// stops inside the attribute name Version. A tag left open at the end counts as Unfinished, not
// Markup.
TEST(XmlWellFormedness, DocumentsTheReaderTakesAndRefuses) {
    const struct {
        const char* name;
        std::string xml;
        Fault fault;
    } cases[] = {
        {"a project",
         project("\t<Media ObjectUID=\"m\" ClassID='c' Version=\"1\">\n\t\t<Title>a &amp; b &#233;"
                 "&#x1F600;</Title>\n\t\t<Empty/>\n\t\t<E a=\"&lt;&quot;\" />\n\t</Media>\n"),
         Fault::None},
        {"no declaration, BOM, comments and instructions around the root",
         "\xEF\xBB\xBF<!-- a <b> -->\n<?pi x?><P>\n</P \t>\n<!-- end -->\n<?pi?>\n", Fault::None},
        {"document type with an internal subset", "<!DOCTYPE P [<!ENTITY e \"x\">]>\n<P>&e;</P>", Fault::None},
        {"text that is not UTF-8, control characters, '>' and ']' in text and values",
         project("<T a=\"]]>\xe9\">caf\xe9 \x01 a > b ]] ] > x]]</T>\n"), Fault::None},
        {"CDATA and a comment with single dashes", project("<T><![CDATA[<a> & ]] ]]></T><!-- - a - -->"), Fault::None},
        {"a NUL in text", project("<T>a\0b</T>"s), Fault::NulByte},
        {"a NUL in a tag", project("<T\0>a</T>"s), Fault::NulByte},
        {"a NUL after the root", project("") + std::string(1, '\0'), Fault::NulByte},
        {"a tag that does not close", project("<T>a</U>\n"), Fault::Markup},
        {"a broken start tag", project("<T Version=\"1>\n</T>\n"), Fault::Markup},
        {"a quote missing", project("<T Version=1>\n</T>\n"), Fault::Markup},
        {"attributes without a blank between", project("<T a=\"1\"b=\"2\"/>"), Fault::Markup},
        {"an attribute twice", project("<T a=\"1\" a=\"2\"/>"), Fault::Markup},
        {"twenty attributes", project("<T" + manyAttributes(20) + "/>"), Fault::None},
        {"twenty attributes, then the first again", project("<T" + manyAttributes(20) + " a0='x'/>"), Fault::Markup},
        {"'<' in a value", project("<T a=\"<\"/>"), Fault::Markup},
        {"'<' then '>' in a value", project("<T a=\"x<>\"/>"), Fault::Markup},
        {"'<' then '>' in a value in apostrophes", project("<T a='x<>'/>"), Fault::Markup},
        {"a bare '&' then '>' in a value", project("<T a=\"a & b>\"/>"), Fault::Markup},
        {"a bare '&' in a value in apostrophes", project("<T a='a & b'/>"), Fault::Markup},
        {"a NUL then '>' in a value", project("<T a=\"x\0>\"/>"s), Fault::NulByte},
        {"a bare '&'", project("<T>a & b</T>"), Fault::Markup},
        {"an unknown entity", project("<T>&nbsp;</T>"), Fault::Markup},
        {"a reference to NUL", project("<T>&#0;</T>"), Fault::Markup},
        {"a reference to U+FFFF", project("<T a=\"&#xFFFF;\"/>"), Fault::Markup},
        {"']]>' in text", project("<T>a]]>b</T>"), Fault::Markup},
        {"'--' in a comment", project("<!-- a -- b -->"), Fault::Markup},
        {"a name that is not UTF-8", project("<T\xff>a</T\xff>"), Fault::Markup},
        {"a name starting with a digit", project("<1T/>"), Fault::Markup},
        {"text after the root", project("") + "x\n", Fault::Markup},
        {"a second root", project("") + "<P/>\n", Fault::Markup},
        {"a second document", project("") + project(""), Fault::Declaration},
        {"a declaration not at the start", "\n" + project(""), Fault::Declaration},
        {"a declaration after a comment", "<!-- a -->" + project(""), Fault::Declaration},
        {"a second declaration inside the root", project(kDeclaration), Fault::Declaration},
        {"a declaration in capitals", "<?XML version=\"1.0\"?><P/>", Fault::Declaration},
        {"a declaration of UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><P/>", Fault::Declaration},
        {"a declaration of an unknown encoding", "<?xml version=\"1.0\" encoding=\"UTFx8\"?><P/>", Fault::Declaration},
        {"a declaration of utf-8, lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><P/>", Fault::None},
        {"a declaration without version", "<?xml encoding=\"UTF-8\"?><P/>", Fault::Declaration},
        {"a version that is not a number", "<?xml version=\"1.ncodin0\"?><P/>", Fault::Declaration},
        {"standalone maybe", "<?xml version=\"1.0\" standalone=\"maybe\"?><P/>", Fault::Declaration},
        {"a declaration longer than any", "<?xml version=\"1.0\"" + std::string(600, ' ') + "?><P/>",
         Fault::Declaration},
        {"a processing instruction whose target starts with xml", "<?xml-stylesheet href=\"a\"?><P/>", Fault::None},
        {"CDATA outside the root", "<![CDATA[x]]><P/>", Fault::Markup},
        {"text before the root", "x<P/>", Fault::Markup},
        {"cut short", project("<T>a</T>").substr(0, 60), Fault::Unfinished},
        {"cut inside a comment", "<P/><!-- a", Fault::Unfinished},
        {"empty", "", Fault::Unfinished},
        {"blanks only", " \n\t", Fault::Unfinished},
        {"declaration only", kDeclaration, Fault::Unfinished},
        {"another element closes last", kDeclaration + "<P>\n<M>\n</M>\n</M>\n \n", Fault::Markup},
        {"an inner element left open", "<a><b></a>", Fault::Markup},
        {"an element closed that is not open", project("<T></U></T>\n"), Fault::Markup},
    };
    for (const auto& c : cases) {
        // Pieces of 1 cut every name, reference, value and declaration at each byte, so a verdict
        // that depended on where a feed ends would show up here.
        for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(faultOf(c.xml, piece), c.fault);
        }
    }
}

// A document with its fault and the line of the fault (0 with none), fed whole and in pieces.
struct FaultAtLine {
    const char* name;
    std::string xml;
    Fault fault;
    // Stays 0 when there is no fault, because faultLine() is only set by a fault.
    size_t line;
};

void expectFaultsAtLines(const std::vector<FaultAtLine>& cases, std::initializer_list<size_t> pieces) {
    for (const FaultAtLine& c : cases) {
        for (size_t piece : pieces) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            XmlWellFormedness check;
            // Piece 0 becomes one step of the whole size. A step larger than the document, such as
            // 4096, also feeds it once.
            const size_t step = piece == 0 ? c.xml.size() : piece;
            for (size_t at = 0; at < c.xml.size(); at += step)
                check.feed(std::string_view(c.xml).substr(at, step));
            EXPECT_EQ(check.finish(), c.fault);
            EXPECT_EQ(check.faultLine(), c.line);
        }
    }
}

// A tag of thousands of attributes looks each name up once; a name given twice is still found,
// wherever the two stand, and the names of one tag do not carry over to the next.
TEST(XmlWellFormedness, FindsAnAttributeGivenTwiceAmongMany) {
    const std::string many = manyAttributes(20000);
    expectFaultsAtLines(
        {
            {"20,000 names", project("<T" + many + "/>\n"), Fault::None, 0},
            {"the first again, last", project("<T" + many + "\n a0='x'/>\n"), Fault::Markup, 4},
            {"the last again, first", project("<T a19999='x'\n" + many + "/>\n"), Fault::Markup, 4},
            {"the seventeenth again, eighteenth", project("<T" + manyAttributes(17) + "\n a16='x'/>\n"), Fault::Markup,
             4},
            {"the sixteenth again, seventeenth", project("<T" + manyAttributes(16) + "\n a15='x'/>\n"), Fault::Markup,
             4},
            {"one in the middle again, after the rest", project("<T" + many + "\n a10000='x'/>\n"), Fault::Markup, 4},
            {"the same names in the next tag", project("<T" + many + "/>\n<U" + many + ">\n</U>\n"), Fault::None, 0},
            {"a name of the tag before, after many",
             project("<T" + many + " z='1'/>\n<U" + many + "\n z='1' z='2'/>\n"), Fault::Markup, 5},
        },
        {0, 7, 4096});
}

// A wrong element closing is found at its end tag's line, whatever follows it; a declaration that
// is not one is named by the line where it starts.
TEST(XmlWellFormedness, WrongEndTagsAndDeclarationsAtTheirLines) {
    expectFaultsAtLines(
        {
            {"the root closed with an inner element open", kDeclaration + "<P>\n<M>\n</P>\n", Fault::Markup, 4},
            {"the same, then more elements", kDeclaration + "<P>\n<M>\n</P>\n<Q/>\n</M>\n", Fault::Markup, 4},
            {"an end tag cut across lines", kDeclaration + "<P>\n<M>\n</Q\n>\n</M></P>\n", Fault::Markup, 4},
            {"a declaration over two lines", "<?xml version=\"1.0\"\n encoding=\"UTF-16\"?>\n<P/>\n",
             Fault::Declaration, 1},
            {"a declaration on the third line", "\n\n<?xml version=\"1.0\"?>\n<P/>\n", Fault::Declaration, 3},
            {"a declaration after the root's start", kDeclaration + "<P>\n\t<?xml version=\"1.0\"?>\n</P>\n",
             Fault::Declaration, 3},
        },
        {0, 1, 5});
}

// Each line is fed on its own and the runs are cleared in between, so offsets are relative to that
// line. The declaration gives no run because runs begin inside the root. References stay inside a
// run, tags split runs, and the comment and the CDATA section adjacent to each other leave no
// empty run between them.
TEST(XmlWellFormedness, FaultLinesAndTextRuns) {
    XmlWellFormedness check;
    std::vector<XmlWellFormedness::TextRun> runs;
    const std::string lines[] = {kDeclaration, "<P a=\"x\">\n", "\t<T>a &amp; b</T><U/>c\n",
                                 "\t<!-- x --><![CDATA[y]]>z\n"};
    std::vector<std::vector<std::string>> texts;
    for (const std::string& line : lines) {
        runs.clear();
        check.feed(line, &runs);
        texts.emplace_back();
        for (const auto& run : runs)
            texts.back().push_back(line.substr(run.from, run.to - run.from));
    }
    EXPECT_EQ(texts, (std::vector<std::vector<std::string>>{{}, {"\n"}, {"\t", "a &amp; b", "c\n"}, {"\t", "z\n"}}));
    check.feed("<T>a</V>\n");
    EXPECT_EQ(check.fault(), Fault::Markup);
    EXPECT_EQ(check.faultLine(), 5u);
    check.feed("</P>\n");
    EXPECT_EQ(check.finish(), Fault::Markup);
}

// What a check finds in a document fed in pieces: the fault, its line, and the text runs placed in
// the whole document, a run cut by a piece's end joined to its rest; with faultAfterPiece, the
// fault known after each piece too.
struct Outcome {
    Fault fault;
    size_t line;
    std::vector<std::pair<size_t, size_t>> runs;
    // The defaulted == compares fault, line and every run, so two checks agree only when all three
    // match.
    bool operator==(const Outcome&) const = default;
};

// Check defaults to the check under test. Passing the reference type runs the same cuts through
// it. Cuts must be increasing, because each piece runs from the previous cut to the next.
template <class Check = XmlWellFormedness>
Outcome outcomeOf(std::string_view xml, const std::vector<size_t>& cuts,
                  std::vector<Fault>* faultAfterPiece = nullptr) {
    Check check;
    Outcome outcome{};
    std::vector<XmlWellFormedness::TextRun> runs;
    size_t from = 0;
    for (size_t k = 0; k <= cuts.size(); ++k) {
        const size_t to = k < cuts.size() ? cuts[k] : xml.size();
        runs.clear();
        check.feed(xml.substr(from, to - from), &runs);
        for (const auto& run : runs) {
            // Joins a run cut by a piece boundary. "abc" cut after "ab" gives [0,2), then [0,1) in
            // the second piece with from 2, that is [2,3), which join into [0,3). This makes the
            // list the same for any cuts.
            if (!outcome.runs.empty() && outcome.runs.back().second == from + run.from)
                outcome.runs.back().second = from + run.to;
            else
                outcome.runs.emplace_back(from + run.from, from + run.to);
        }
        // Recording fault() after every piece also compares when the fault becomes known, not only
        // the final verdict.
        if (faultAfterPiece != nullptr) faultAfterPiece->push_back(check.fault());
        from = to;
    }
    outcome.fault = check.finish();
    outcome.line = check.faultLine();
    return outcome;
}

// The check reads runs of text, values and names many bytes at a time: fed in two pieces cut at
// every place, or whole, it must find what it finds fed one byte at a time. Documents are drawn
// from project-like lines, then some of their bytes are changed to markup characters, so that
// faults fall at every kind of place.
TEST(XmlWellFormedness, PiecesCutAnywhereReadAsOneByteAtATime) {
    // Brackets, comments, CDATA, processing instructions, references, quotes and long text are
    // spread across these lines, so random changes land on each kind of place.
    const std::vector<std::string> lines = {
        "\t<Media ObjectUID=\"00000000-0001\" ClassID='7a5c103e' Version=\"27\">\n",
        "\t\t<Title>A000_C000_100000_R00.mov &amp; caf\xc3\xa9 &#233;&#x1F600;</Title>\n",
        "\t\t<ImporterPrefs Encoding=\"base64\">AQAAAAAA+kYCAAAAAgAAAAAAAAAAAHpEAACAPgAAAAA=\n\t\t</ImporterPrefs>\n",
        "\t\t<E a=\"&lt;x&quot;\" b='\"' \xc3\xa9t\xc3\xa9=\"1\"/>\n",
        "\t<![CDATA[<a> & ]] ]]><!-- a - b --><?pi body?>\n",
        "\t<T>a > b ]] ]x</T \t>\n",
        "\t<Media.Name-2:x>text with many bytes before its end, to cross blocks</Media.Name-2:x>\n",
        "\t</Media>\n",
    };
    const std::string marks = "<>&;\"'/=!?-] \n\xff\x80";
    // A fixed seed makes every round, and any failure printed below, repeat the same way.
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        std::string inner;
        for (size_t count = 2 + random() % 5; count > 0; --count)
            inner += lines[random() % lines.size()];
        std::string xml = project(inner);
        // Every third round keeps the document as drawn, so agreement is also checked on documents
        // with no changes.
        const size_t changes = round % 3 == 0 ? 0 : random() % 3;
        for (size_t k = 0; k < changes; ++k) {
            const char mark = random() % 20 == 0 ? '\0' : marks[random() % marks.size()];
            // Positions start after kDeclaration, so the declaration itself is never changed. The
            // one-in-twenty NUL above leads to NulByte faults.
            xml[kDeclaration.size() + random() % (xml.size() - kDeclaration.size())] = mark;
        }
        std::vector<size_t> everyByte;
        // Cuts at 1 to size-1 feed one byte per piece. That outcome is the one the whole feed and
        // every two-piece cut must match.
        for (size_t at = 1; at < xml.size(); ++at)
            everyByte.push_back(at);
        const Outcome expected = outcomeOf(xml, everyByte);
        ASSERT_EQ(outcomeOf(xml, {}), expected) << "round " << round << ", whole:\n" << xml;
        for (size_t cut = 1; cut < xml.size(); ++cut)
            ASSERT_EQ(outcomeOf(xml, {cut}), expected) << "round " << round << ", cut at " << cut << ":\n" << xml;
    }
}

// An empty string stands for an unreadable project: the file did not open, or inflating did not
// end as Done. The caller drops such projects.
std::string inflated(const std::filesystem::path& project) {
    std::string xml;
    std::FILE* file = std::fopen(project.c_str(), "rb");
    if (file == nullptr) return xml;
    const InflateOutcome outcome = inflateProject(file, [&](const char* data, size_t size) {
        xml.append(data, size);
        return true;
    });
    std::fclose(file);
    return outcome.status == InflateStatus::Done ? xml : std::string();
}

// The XML of the shared projects (WF_SHARED_FIXTURES in the environment says where, when set).
std::vector<std::string> sharedProjectXml() {
    const char* fromEnvironment = std::getenv("WF_SHARED_FIXTURES");
    // The environment variable wins over the WF_SHARED_FIXTURES macro. The projects sit in its
    // prproj folder. If there is no such folder the list is empty, and DocumentMaker then only
    // builds documents.
    const std::filesystem::path folder =
        std::filesystem::path(fromEnvironment != nullptr ? fromEnvironment : WF_SHARED_FIXTURES) / "prproj";
    std::vector<std::filesystem::path> projects;
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".prproj") projects.push_back(entry.path());
    // Sorting fixes the order of directory entries, so a seed gives the same documents on each
    // run.
    std::sort(projects.begin(), projects.end());
    std::vector<std::string> xml;
    for (const auto& project : projects)
        if (std::string bytes = inflated(project); !bytes.empty()) xml.push_back(std::move(bytes));
    return xml;
}

// Documents for the check to read: pieces of real projects, and documents made of every kind of
// markup the check knows, then edited at random, so that faults fall at every kind of place.
class DocumentMaker {
public:
    DocumentMaker(uint32_t seed, std::vector<std::string> projects) : random_(seed) {
        for (std::string& xml : projects)
            projects_.push_back(linesOf(std::move(xml)));
    }

    std::string next() {
        // When projects are present, half the documents are project pieces. Zero to two edits
        // follow, and an empty document is left as it is.
        std::string xml = !projects_.empty() && pick(2) == 0 ? projectPiece() : made();
        for (size_t edits = pick(3); edits > 0 && !xml.empty(); --edits)
            edit(xml);
        return xml;
    }

    // Where to cut the document into pieces: nowhere, a few places, or every byte of a stretch.
    std::vector<size_t> cuts(size_t size) {
        std::vector<size_t> at;
        // Cuts lie in [1, size-1], so a document under 2 bytes has no place to cut.
        if (size < 2) return at;
        if (pick(4) == 0) {
            // One time in four, a stretch of one to 64 consecutive cuts, clipped at size. With
            // size 10 and from 8, the cuts are 8 and 9. Otherwise zero to seven random cuts,
            // sorted and made unique, as outcomeOf needs.
            const size_t from = 1 + pick(size - 1);
            for (size_t k = from; k < std::min(size, from + 1 + pick(64)); ++k)
                at.push_back(k);
        } else {
            for (size_t count = pick(8); count > 0; --count)
                at.push_back(1 + pick(size - 1));
            std::sort(at.begin(), at.end());
            at.erase(std::unique(at.begin(), at.end()), at.end());
        }
        return at;
    }

private:
    struct Project {
        std::string xml;
        // Offsets are the tab that opens each line, so a slice between two entries holds whole
        // elements.
        std::vector<size_t> elements;  // where each element right inside the root begins, then the root's end tag
    };

    static Project linesOf(std::string xml) {
        Project project{std::move(xml), {}};
        // Only lines that open with a tab and then "<" count, and end tags ("\n\t</") are skipped,
        // so project files are assumed to indent direct children by one tab.
        for (size_t at = project.xml.find("\n\t<"); at != std::string::npos; at = project.xml.find("\n\t<", at + 1))
            if (project.xml[at + 3] != '/') project.elements.push_back(at + 1);
        // The last entry is the root end tag. With no children found it is the only entry, and
        // projectPiece then keeps just the prefix and the root end tag.
        project.elements.push_back(project.xml.rfind("</"));
        return project;
    }

    // pick(0) gives 0 instead of a modulo by zero.
    size_t pick(size_t count) { return count == 0 ? 0 : random_() % count; }

    // The declaration and the root's start tag of a project, a few of the elements inside its root,
    // and the root's end tag.
    std::string projectPiece() {
        const Project& project = projects_[pick(projects_.size())];
        const std::vector<size_t>& at = project.elements;
        const size_t first = pick(at.size() - 1);
        size_t last = std::min(at.size() - 1, first + 1 + pick(6));
        while (last > first + 1 && at[last] - at[first] > 8000)
            --last;
        // The prefix runs up to the first child, so it keeps the declaration and the root start
        // tag. The suffix starts at the root end tag.
        return project.xml.substr(0, at.front()) + project.xml.substr(at[first], at[last] - at[first]) +
               project.xml.substr(at.back());
    }

    std::string oneOf(std::initializer_list<const char*> texts) { return *(texts.begin() + pick(texts.size())); }

    std::string name() {
        // The names include '.', '-', ':', digits, non-ASCII bytes and long names, so the scanning
        // of names meets each of these, whole or cut.
        return oneOf({"a", "Media", "Title", "T", "_x", "x:y", "a.b-c", "N2", "\xc3\xa9t\xc3\xa9",
                      "ContentAndMetadataState", "project.icon.view.grid.order.of.the.items",
                      "Column.PropertyText.Label", "A0123456789abcde"});
    }

    std::string text() {
        std::string text;
        // Zero to three parts, which may include CDATA, a comment, a processing instruction,
        // references, "]]" without ">" and a lone non-UTF-8 byte. These are character data or
        // markup allowed inside an element.
        for (size_t parts = pick(4); parts > 0; --parts)
            text +=
                oneOf({"\n\t\t", "5292000", "a &amp; b", "&#233;&#x1F600;", " > ", "]]", "]", "caf\xc3\xa9", "\xe9",
                       "\"'", "AQAAAAAA+kYCAAAAAgAAAAAAAAAAAHpEAACAPgAAAAA=AQAAAAAA+kYCAAAAAgAAAAAAAAAAAHpEAACAPgAA",
                       "<![CDATA[<a> & ]] ]]]>", "<!-- c - d -->", "<?pi body ?>", "&lt;&gt;&quot;&apos;"});
        return text;
    }

    std::string attributes() {
        std::string tag;
        // One tag in eight gets 14 to 19 attributes and the rest get zero to three, so both short
        // and longer name lists are exercised.
        const size_t count = pick(8) == 0 ? 14 + pick(6) : pick(4);
        for (size_t k = 0; k < count; ++k) {
            tag += oneOf({" ", "\t", "\n ", "  "});
            // Now and then a name already given in the tag.
            const size_t named = k > 0 && pick(10) == 0 ? pick(k) : k;
            tag += pick(6) == 0 ? name() : "a" + std::to_string(named);
            tag += oneOf({"=", " = ", "\t="});
            const char quote = pick(2) == 0 ? '"' : '\'';
            // Some of these values, like "x<>", "a & b>" and "&nbsp;/>", are refused according to
            // the table above. "a]]>b" and "> x" are allowed.
            tag += quote +
                   oneOf({"", "1", "00000000-0001-4000-8000-000000000001", "a &amp; b", "'\"", "> x", "\xc3\xa9",
                          "&#x41;", "a]]>b", "", "1", "x<>", "a & b>", "&nbsp;/>"}) +
                   quote;
        }
        return tag;
    }

    void element(std::string& xml, int depth) {
        const std::string tag = name();
        xml += "<" + tag + attributes();
        // Tags deeper than 3 are always empty, so at most five levels nest (depth 0 to 4).
        if (depth > 3 || pick(4) == 0) {
            xml += oneOf({"/>", " />"});
            return;
        }
        xml += ">" + text();
        for (size_t children = pick(4); children > 0; --children) {
            element(xml, depth + 1);
            xml += text();
        }
        // The end tag repeats the start tag's name. Some forms put blanks or a line feed before
        // ">".
        xml += "</" + tag + oneOf({">", ">", " >", "\n>"});
    }

    std::string made() {
        // An empty string is listed twice, so two documents in three start without the byte-order
        // mark.
        std::string xml = oneOf({"", "", "\xEF\xBB\xBF"});
        xml += oneOf({"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n", "<?xml version='1.0'?>", "",
                      "<?xml version=\"1.0\" encoding=\"latin1\" standalone=\"yes\"?>"});
        // The internal-subset document type lets any entity name go, according to the header, so
        // inserted "&e;" references are judged differently after it.
        xml += oneOf({"", "\n", "<!-- before -->\n", "<?pi x?>", "<!DOCTYPE P [<!ENTITY e \"x\">]>\n",
                      "<!DOCTYPE P SYSTEM \"p.dtd\">"});
        element(xml, 0);
        xml += oneOf({"", "\n", "\n<!-- after -->\n", "<?pi?> \n"});
        return xml;
    }

    void edit(std::string& xml) {
        const size_t at = pick(xml.size());
        switch (pick(5)) {
            case 0:
                // The index goes into the char array of the literal, not a C string, so the
                // embedded NUL at index 15 is one of the 22 bytes it can pick.
                xml[at] = "<>&;\"'/=!?-] \n\t\0\xff\x80\xc3#x["[pick(22)];
                break;
            case 4: {
                // A byte of the markup itself, changed or gone.
                const size_t mark = xml.find_first_of("<>=\"'/ ", at);
                if (mark == std::string::npos) break;
                if (pick(2) == 0)
                    xml.erase(mark, 1);
                else
                    xml[mark] = "<>=\"'/ xa\t"[pick(10)];
                break;
            }
            case 1:
                xml.insert(at, oneOf({"<",     ">",   "&",    "/",    "\"",   "'",   "=",      " ",
                                      "\n",    "<a>", "</a>", "/>",   "<!--", "-->", "]]>",    "<![CDATA[",
                                      "&amp;", "&#",  "\xc3", "\xff", "<?",   "?>",  "<?xml ", "<!DOCTYPE x>",
                                      "&e;"}));
                // The NUL goes in at the same place, so it lands before the token just inserted.
                if (pick(8) == 0) xml.insert(at, 1, '\0');
                break;
            case 2:
                // erase clamps at the end, so an edit near the end removes fewer bytes.
                xml.erase(at, 1 + pick(8));
                break;
            default:
                // Copies up to 32 bytes starting at at to a random place, which can repeat tags,
                // attributes or declarations.
                xml.insert(pick(xml.size()), xml.substr(at, 1 + pick(32)));
                break;
        }
    }

    std::mt19937 random_;
    std::vector<Project> projects_;
};

// The check reads the usual tags a whole tag at a time; the one it replaced read every byte in
// turn. On any document, cut anywhere, both must come to the same verdict, on the same line, with
// the same runs of character data. WF_MARKUP_DOCUMENTS sets how many documents are read.
TEST(XmlWellFormedness, ReadsEveryDocumentAsTheByteAtATimeCheck) {
    const char* wanted = std::getenv("WF_MARKUP_DOCUMENTS");
    // Defaults to 3000 documents.
    const size_t documents = wanted != nullptr ? std::strtoull(wanted, nullptr, 10) : 3000;
    // With seed 48 and the sorted project list, the documents repeat from run to run.
    DocumentMaker maker(48, sharedProjectXml());
    size_t faulty = 0;
    for (size_t k = 0; k < documents; ++k) {
        const std::string xml = maker.next();
        const std::vector<size_t> cuts = maker.cuts(xml.size());
        std::vector<Fault> expectedFaults;
        std::vector<Fault> faults;
        const Outcome expected = outcomeOf<markupReference::ReferenceWellFormedness>(xml, cuts, &expectedFaults);
        faulty += expected.fault != Fault::None ? 1 : 0;
        const Outcome outcome = outcomeOf(xml, cuts, &faults);
        // Comparing the per-piece faults too requires the two checks to find a fault at the same
        // piece.
        ASSERT_TRUE(outcome == expected && faults == expectedFaults)
            << "document " << k << " of " << xml.size() << " bytes: fault " << static_cast<int>(outcome.fault)
            << " on line " << outcome.line << ", expected " << static_cast<int>(expected.fault) << " on line "
            << expected.line << (xml.size() < 4000 ? ":\n" + xml : std::string());
    }
    // Both kinds, many of each.
    EXPECT_GT(faulty, documents / 10);
    // With 3000 documents, faulty must be above 300 and below 2700.
    EXPECT_LT(faulty, documents - documents / 10);
}

TEST(XmlTextFault, TextsXmlCannotHold) {
    // Tab, carriage return and line feed are allowed, while a NUL or byte 0x1f is refused as a
    // control character. The last three cases differ only in their final byte.
    EXPECT_EQ(xmlTextFault("D:/caf\xc3\xa9\t\r\n/\xf0\x9f\x8e\xa5"), "");
    EXPECT_EQ(xmlTextFault("D:/caf\xe9"), "is not valid UTF-8");
    EXPECT_EQ(xmlTextFault(std::string("a\0b", 3)), "holds a control character");
    EXPECT_EQ(xmlTextFault("a\x1f"), "holds a control character");
    EXPECT_EQ(xmlTextFault("a\xef\xbf\xbf"), "holds a character XML forbids");
    EXPECT_EQ(xmlTextFault("a\xef\xbf\xbe"), "holds a character XML forbids");
    EXPECT_EQ(xmlTextFault("a\xef\xbf\xbd"), "");
}

}  // namespace
