#include "prproj/prprojXML_TagProcessed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "prproj/prprojXML_ProjectInfosXML.h"
#include "prproj/prprojXML_Tools.h"
#include "platform/scratch_testkit.h"
#include "platform/inputFile.h"

namespace fs = std::filesystem;

namespace {

// The size estimates that choose each way of splitting the input into lines: unknown (on a
// thread of its own, ahead of the processors, unless the pass writes its lines out) and small (on
// the calling thread).
struct Splitting {
    const char* name;
    long long sizeEstimate;
};
const Splitting kSplittings[] = {{"read ahead", -1}, {"read inline", 0}};

void PrintTo(const Splitting& splitting, std::ostream* out) { *out << splitting.name; }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProcessorSpec {
    int kind;
    std::string begin, end, prefix, suffix;
};

const ProcessorSpec kMedia{1, "<Media ", "</Media>", "ObjectUID=\"", "\" "};

// Where the line readers below record their calls (a reader is a plain function).
std::vector<std::string>* readerCalls = nullptr;

std::string callText(int kind, const qvUtf8String& objectID, bool isBegin, int lineCounter, std::string_view line) {
    return std::to_string(kind) + "|" + std::string(objectID) + "|" + (isBegin ? "B" : "-") + "|" +
           std::to_string(lineCounter) + "|" + std::string(line);
}

// A line reader that records its calls as the callbacks do, and drops the lines holding "<Drop>".
void recordingReader(const std::shared_ptr<ProjectInfosXML>&, int kind, const TagLine& line,
                     const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool& removeLine) {
    readerCalls->push_back(callText(kind, objectID, isBegin, lineCounter, line.text()));
    ++lineCounter;
    if (line.find("<Drop>") != std::string_view::npos) removeLine = true;
}

// Records every callback call as "kind|id|B or -|lineCounter on entry|line" and counts the
// element's lines in lineCounter, so that the reader's resets show. A processor made as a line
// reader (asReaders) records the same way. Each test runs with both ways of splitting the input.
class ReaderTest : public ::testing::TestWithParam<Splitting> {
protected:
    ReaderTest() { readerCalls = &calls_; }
    ~ReaderTest() override { readerCalls = nullptr; }

    std::vector<TagProcessed> makeProcessors(const std::vector<ProcessorSpec>& specs,
                                             const std::vector<bool>& asReaders = {}) {
        std::vector<TagProcessed> processors;
        for (size_t i = 0; i < specs.size(); ++i) {
            const ProcessorSpec& spec = specs[i];
            if (i < asReaders.size() && asReaders[i]) {
                processors.emplace_back(infos_, spec.kind, spec.begin, spec.end, spec.prefix, spec.suffix,
                                        &recordingReader);
                continue;
            }
            processors.emplace_back(infos_, spec.kind, spec.begin, spec.end, spec.prefix, spec.suffix,
                                    [this](std::shared_ptr<ProjectInfosXML> infos, int kind, qvUtf8String& line,
                                           const qvUtf8String& objectID, bool isBegin, int& lineCounter, bool&) {
                                        EXPECT_EQ(infos, infos_);
                                        calls_.push_back(callText(kind, objectID, isBegin, lineCounter, line));
                                        ++lineCounter;
                                    });
        }
        return processors;
    }

    // Runs one pass over `xml` (written to a file); output goes to `outputName` when given.
    QvResult run(const std::string& xml, std::vector<TagProcessed>& processors, const std::string& outputName = "",
                 std::vector<float>* progress = nullptr) {
        {
            std::ofstream file(dir_ / "input.xml", std::ios::binary);
            file << xml;
        }
        platform::InputFile input;
        (void)input.open((dir_ / "input.xml").string());
        std::ofstream output;
        if (!outputName.empty()) output.open(dir_ / outputName, std::ios::binary);
        return pass(input, static_cast<float>(xml.size()), output, processors, [progress](float value) {
            if (progress != nullptr) progress->push_back(value);
        });
    }

    // processPrProjXMLFile, which splits a file as small as these on the calling thread, or the
    // same steps with an unknown size, the input then split on a thread of its own.
    QvResult pass(platform::InputFile& input, float totalSize, std::ofstream& output,
                  std::vector<TagProcessed>& processors, const std::function<void(float)>& progress) {
        if (GetParam().sizeEstimate >= 0) return processPrProjXMLFile(input, totalSize, output, processors, progress);
        platform::InputFileBuffer buffer(input);
        buffer.pubseekpos(0);
        return readPrProjXML(
            buffer, output.is_open() ? &output : nullptr, processors,
            [&](long long position) {
                progress(static_cast<float>(position) / totalSize);
                return 0LL;
            },
            GetParam().sizeEstimate);
    }

    std::shared_ptr<ProjectInfosXML> infos_ = std::make_shared<ProjectInfosXML>();
    std::vector<std::string> calls_;
    ScratchFolder scratch_{"prproj_reader_"};
    fs::path dir_ = scratch_.root();
};

TEST_P(ReaderTest, offersOneTabLinesAndTheLineAfterATakenLine) {
    const std::string xml = readFile(fs::path(WF_SOURCE_DIR) / "tests/fixtures/prproj_reader/offering_rule.xml");
    ASSERT_FALSE(xml.empty());
    std::vector<TagProcessed> processors = makeProcessors({kMedia});
    ASSERT_FALSE(run(xml, processors).error);
    // m2 stands two tabs deep but follows a taken closing line; m3 follows an untaken line.
    EXPECT_EQ(calls_, (std::vector<std::string>{
                          "1|m1|B|0|\t<Media ObjectUID=\"m1\" ClassID=\"c\">",
                          "1|m1|-|1|\t\t<Title>First</Title>",
                          "1|m1|-|2|\t</Media>",
                          "1|m2|B|0|\t\t<Media ObjectUID=\"m2\" ClassID=\"c\">",
                          "1|m2|-|1|\t\t</Media>",
                      }));
}

TEST_P(ReaderTest, takingRules) {
    const ProcessorSpec mediaByID{2, "<Media ", "</Media>", "ObjectID=\"", "\" "};
    const ProcessorSpec masterClip{3, "<MasterClip ", "</MasterClip>", "ObjectUID=\"", "\" "};
    const ProcessorSpec param{4, "<Param ", "</Param>", "ObjectID=\"", "\" "};
    const ProcessorSpec chain{5, "<Chain ", "</Chain>", "ObjectID=\"", "\" "};
    // Takes any line with "<" and, its identifier being empty, consumes it without a call.
    const ProcessorSpec anyTag{6, "<", "</>", "<", ""};
    // A chain whose param element comes and goes while the chain is open.
    const std::string nestedParam =
        "\t<Chain ObjectID=\"c1\" ClassID=\"x\">\n"
        "\t\t<Param ObjectID=\"p1\" ClassID=\"y\">\n"
        "\t\t\t<Value>1</Value>\n"
        "\t\t</Param>\n"
        "\t\t<Other>2</Other>\n"
        "\t</Chain>\n";
    const std::vector<std::string> nestedParamCalls = {"5|c1|B|0|\t<Chain ObjectID=\"c1\" ClassID=\"x\">",
                                                       "4|p1|B|0|\t\t<Param ObjectID=\"p1\" ClassID=\"y\">",
                                                       "4|p1|-|1|\t\t\t<Value>1</Value>",
                                                       "4|p1|-|2|\t\t</Param>",
                                                       "5|c1|-|1|\t\t<Other>2</Other>",
                                                       "5|c1|-|2|\t</Chain>"};
    // a and b with `count` processors between them whose element never occurs.
    const auto apart = [](const ProcessorSpec& a, const ProcessorSpec& b, size_t count) {
        std::vector<ProcessorSpec> specs(count + 2, ProcessorSpec{7, "<Filler ", "</Filler>", "ObjectID=\"", "\" "});
        specs.front() = a;
        specs.back() = b;
        return specs;
    };
    const struct {
        const char* name;
        std::vector<ProcessorSpec> processors;
        std::string xml;
        std::vector<std::string> calls;
    } cases[] = {
        {"a self-closing line never opens, but is an inside line",
         {kMedia, masterClip},
         "\t<Media ObjectUID=\"r0\" Path=\"a/b//c/\"/>\n"
         "\t<Media ObjectUID=\"r1\" ClassID=\"c\"/>\n"
         "\t<MasterClip ObjectUID=\"mc\" ClassID=\"c\">\n"
         "\t\t<Media ObjectUID=\"r2\" />\n"
         "\t</MasterClip>\n",
         {"3|mc|B|0|\t<MasterClip ObjectUID=\"mc\" ClassID=\"c\">", "3|mc|-|1|\t\t<Media ObjectUID=\"r2\" />",
          "3|mc|-|2|\t</MasterClip>"}},
        {"an empty identifier consumes the line; the next line is offered",
         {kMedia, mediaByID},
         "\t<Media ObjectID=\"7\" ClassID=\"c\">\n"
         "\t\t<Media ObjectUID=\"n1\" ClassID=\"c\">\n"
         "\t\t</Media>\n"
         "\t<Media ObjectUID=\"no-suffix\">\n"
         "\t</Media>\n",
         {"1|n1|B|0|\t\t<Media ObjectUID=\"n1\" ClassID=\"c\">", "1|n1|-|1|\t\t</Media>"}},
        {"an earlier processor takes a line before a later one that is inside",
         {param, chain},
         nestedParam,
         nestedParamCalls},
        {"the same with 70 processors between them", apart(param, chain, 70), nestedParam, nestedParamCalls},
        {"a taken closing line offers the next one, which may open another element; an untaken one does not",
         {kMedia, chain},
         "\t<Media ObjectUID=\"m\" ClassID=\"c\">\n"
         "\t</Media>\n"
         "\t\t<Chain ObjectID=\"c1\" ClassID=\"x\">\n"
         "\t\t\t<Value>1</Value>\n"
         "\t\t</Chain>\n"
         "\t\t<Other>2</Other>\n"
         "\t\t<Chain ObjectID=\"c2\" ClassID=\"x\">\n",
         {"1|m|B|0|\t<Media ObjectUID=\"m\" ClassID=\"c\">", "1|m|-|1|\t</Media>",
          "5|c1|B|0|\t\t<Chain ObjectID=\"c1\" ClassID=\"x\">", "5|c1|-|1|\t\t\t<Value>1</Value>",
          "5|c1|-|2|\t\t</Chain>"}},
        {"an inside processor placed earlier keeps the line and the later one never opens",
         {chain, param},
         "\t<Chain ObjectID=\"c1\" ClassID=\"x\">\n"
         "\t\t<Param ObjectID=\"p1\" ClassID=\"y\">\n"
         "\t\t</Param>\n"
         "\t</Chain>\n",
         {"5|c1|B|0|\t<Chain ObjectID=\"c1\" ClassID=\"x\">", "5|c1|-|1|\t\t<Param ObjectID=\"p1\" ClassID=\"y\">",
          "5|c1|-|2|\t\t</Param>", "5|c1|-|3|\t</Chain>"}},
        {"one-line element stays open; a nested one of the same name restarts and ends it",
         {kMedia},
         "\t<Media ObjectUID=\"a\" ClassID=\"c\"><Title>x</Title></Media>\n"
         "\t\t<Title>y</Title>\n"
         "\t\t<Media ObjectUID=\"b\" ClassID=\"c\">\n"
         "\t\t</Media>\n"
         "\t\t<Tail>z</Tail>\n"
         "\t</Media>\n",
         {"1|a|B|0|\t<Media ObjectUID=\"a\" ClassID=\"c\"><Title>x</Title></Media>", "1|a|-|1|\t\t<Title>y</Title>",
          "1|b|B|0|\t\t<Media ObjectUID=\"b\" ClassID=\"c\">", "1|b|-|1|\t\t</Media>"}},
        {"lines shorter than two bytes are always offered",
         {kMedia, anyTag},
         "<\n"
         "\t\t\t<Media ObjectUID=\"d\" ClassID=\"c\">\n"
         "\t\t\t</Media>\n"
         "text\n"
         "<<\n"
         "\t\t\t<Media ObjectUID=\"e\" ClassID=\"c\">\n",
         {"1|d|B|0|\t\t\t<Media ObjectUID=\"d\" ClassID=\"c\">", "1|d|-|1|\t\t\t</Media>"}},
        {"each element gets its own identifier, of the size of the last one or not",
         {kMedia},
         "\t<Media ObjectUID=\"ab\" ClassID=\"c\">\n\t</Media>\n"
         "\t<Media ObjectUID=\"cd\" ClassID=\"c\">\n\t</Media>\n"
         "\t<Media ObjectUID=\"e\" ClassID=\"c\">\n\t</Media>\n"
         "\t<Media ObjectUID=\"\" ClassID=\"c\">\n\t</Media>\n"
         "\t<Media ObjectUID=\"fgh\" ClassID=\"c\">\n\t</Media>\n"
         "\t<Media ObjectUID=\"ij\" ClassID=\"c\">\n\t</Media>\n",
         {"1|ab|B|0|\t<Media ObjectUID=\"ab\" ClassID=\"c\">", "1|ab|-|1|\t</Media>",
          "1|cd|B|0|\t<Media ObjectUID=\"cd\" ClassID=\"c\">", "1|cd|-|1|\t</Media>",
          "1|e|B|0|\t<Media ObjectUID=\"e\" ClassID=\"c\">", "1|e|-|1|\t</Media>",
          "1|fgh|B|0|\t<Media ObjectUID=\"fgh\" ClassID=\"c\">", "1|fgh|-|1|\t</Media>",
          "1|ij|B|0|\t<Media ObjectUID=\"ij\" ClassID=\"c\">", "1|ij|-|1|\t</Media>"}},
        {"empty and one-byte lines inside an element reach its callback, CR kept",
         {kMedia},
         "\t<Media ObjectUID=\"m\" ClassID=\"c\">\r\n"
         "\n"
         "x\n"
         "\t</Media>\r\n",
         {"1|m|B|0|\t<Media ObjectUID=\"m\" ClassID=\"c\">\r", "1|m|-|1|", "1|m|-|2|x", "1|m|-|3|\t</Media>\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls_.clear();
        std::vector<TagProcessed> processors = makeProcessors(c.processors);
        QvResult result = run(c.xml, processors);
        EXPECT_FALSE(result.error);
        EXPECT_EQ(calls_, c.calls);
    }
}

// The reader finds the processor that takes a line without trying every one; on random lines it
// must pick the same one as trying each processor's update() in vector order.
TEST_P(ReaderTest, picksTheSameProcessorAsTryingEachInTurn) {
    const std::vector<ProcessorSpec> pool = {
        kMedia,
        {2, "<Media ", "</Media>", "ObjectID=\"", "\" "},
        {3, "<Chain ", "</Chain>", "ObjectID=\"", "\" "},
        {4, "<MediaSource ", "</MediaSource>", "ObjectID=\"", "\" "},
        {5, "<", "</>", "ObjectID=\"", "\""},
        {6, "Chain", "End", "ObjectUID=\"", "\" "},
        {7, "<Media", "</Chain>", "ObjectUID=\"", "\" "},
        // Starts of a tag followed by more text, one of them sharing its start with kMedia.
        {8, "<Markers ObjectID=", "</Markers>", "ObjectID=\"", "\" "},
        {9, "<Media ObjectUID=", "</Media>", "ObjectUID=\"", "\" "},
        {10, "<Markers ", "</Markers>", "ObjectID=\"", "\" "},
        {11, "< x", "</>", "ObjectID=\"", "\""},
    };
    const std::vector<std::string> pieces = {
        "<Media ",
        "<MediaSource ",
        "<Chain ",
        "</Media>",
        "</Chain>",
        "</MediaSource>",
        "/>",
        "ObjectUID=\"u1\" ",
        "ObjectID=\"7\" ",
        "ObjectUID=\"\" ",
        "<",
        "x",
        " ",
        "End",
        "\r",
        "<<Media ",
        "ClassID=\"c\">",
        // Names that stop short of a pattern, run past the longest one or end without a blank.
        "<Med ",
        "<MediaSourceAndMore ",
        "<Media\t",
        "<Chain",
        "<Markers ",
        "<Markers ObjectID=\"9\" ",
        "<Markers Object",
        "< x",
    };
    std::mt19937 random(11);
    std::mt19937 readerChoice(5);  // apart, so that the rounds' texts stay those of random
    for (int round = 0; round < 400; ++round) {
        std::vector<ProcessorSpec> specs;
        const size_t count = 1 + random() % 6;
        for (size_t i = 0; i < count; ++i)
            specs.push_back(pool[random() % pool.size()]);
        // Line readers (given the line where it was read, "<" noted) beside callbacks (given a copy).
        std::vector<bool> asReaders;
        for (size_t i = 0; i < count; ++i)
            asReaders.push_back(readerChoice() % 2 == 0);
        std::vector<std::string> lines;
        for (int i = 0; i < 40; ++i) {
            std::string line(random() % 4, '\t');
            const size_t parts = random() % 5;
            for (size_t k = 0; k < parts; ++k)
                line += pieces[random() % pieces.size()];
            lines.push_back(line);
        }
        std::string xml;
        for (const std::string& line : lines)
            xml += line + "\n";

        calls_.clear();
        std::vector<TagProcessed> reference = makeProcessors(specs, asReaders);
        bool prevLineTaken = false;
        for (const std::string& text : lines) {
            qvUtf8String line(text);
            bool removeLine = false;
            if (prevLineTaken || text.size() < 2 || (text[0] == '\t' && text[1] != '\t')) {
                prevLineTaken = false;
                for (TagProcessed& processor : reference) {
                    if (processor.update(line, removeLine)) {
                        prevLineTaken = true;
                        break;
                    }
                }
            }
        }
        const std::vector<std::string> expected = calls_;

        calls_.clear();
        std::vector<TagProcessed> processors = makeProcessors(specs, asReaders);
        ASSERT_FALSE(run(xml, processors).error);
        ASSERT_EQ(calls_, expected) << "round " << round << ":\n" << xml;
        for (size_t i = 0; i < processors.size(); ++i) {
            EXPECT_EQ(processors[i].inside, reference[i].inside);
            EXPECT_EQ(std::string(processors[i].currentObjectID), std::string(reference[i].currentObjectID));
        }
    }
}

TEST_P(ReaderTest, emptyIdentifierLeavesTheProcessorStateButItsIdentifier) {
    std::vector<TagProcessed> processors = makeProcessors({kMedia});
    ASSERT_FALSE(run("\t<Media ObjectUID=\"a\" ClassID=\"c\">\n\t\t<Media ObjectUID=\"\" ClassID=\"c\">\n"
                     "\t\t<Title>t</Title>\n",
                     processors)
                     .error);
    EXPECT_TRUE(processors[0].inside);
    EXPECT_EQ(std::string(processors[0].currentObjectID), "");
    EXPECT_EQ(calls_, (std::vector<std::string>{"1|a|B|0|\t<Media ObjectUID=\"a\" ClassID=\"c\">",
                                                "1||-|1|\t\t<Title>t</Title>"}));
}

TEST_P(ReaderTest, withoutProcessorsTheOutputRepeatsTheInputWithALineFeedPerLine) {
    std::vector<TagProcessed> none;
    const std::string xml = "<?xml?>\r\n\t<A>\r\n\n\t\t\xff\xfe bytes\nlast line";
    ASSERT_FALSE(run(xml, none, "out.xml").error);
    EXPECT_EQ(readFile(dir_ / "out.xml"), xml + "\n");

    ASSERT_FALSE(run("", none, "empty.xml").error);
    EXPECT_EQ(readFile(dir_ / "empty.xml"), "");
}

// Lines of every length, some far longer than the reader's read block, come out unchanged.
TEST_P(ReaderTest, longAndManyLinesSurviveTheBlockBoundaries) {
    std::mt19937 random(7);
    std::string xml;
    for (int i = 0; i < 3000; ++i) {
        const size_t length = (i % 500 == 0) ? 700000 + random() % 1000 : random() % 300;
        std::string line(length, 'a');
        for (char& c : line)
            c = static_cast<char>('a' + random() % 26);
        if (i % 3 == 0 && !line.empty()) line[0] = '\t';
        if (i % 7 == 0) line += '\r';
        xml += line + "\n";
    }
    std::vector<TagProcessed> processors = makeProcessors({kMedia});
    std::vector<float> progress;
    ASSERT_FALSE(run(xml, processors, "out.xml", &progress).error);
    EXPECT_TRUE(readFile(dir_ / "out.xml") == xml);
    ASSERT_EQ(progress.size(), 3000u);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
}

// Line ends met where the reader's scan steps (64 bytes) and read block (128 KiB) end, or just
// before or after, each line still comes out whole with the read position after it.
TEST(ReaderLines, lineEndsAtTheEdgesOfTheScanStepsAndTheReadBlock) {
    constexpr size_t kBlock = size_t(1) << 17;
    const auto lines = [](std::initializer_list<size_t> lengths, bool finalLineFeed) {
        std::string xml;
        char fill = 'a';
        for (size_t length : lengths) {
            xml += std::string(length, fill) + "\n";
            fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
        }
        if (!finalLineFeed && !xml.empty()) xml.pop_back();
        return xml;
    };
    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"empty input", ""},
        {"only line feeds", "\n\n\n"},
        {"carriage returns kept", "a\r\n\r\n\r"},
        {"no final line feed", "ab\ncd\n\nend"},
        {"line feeds at the last bytes of a step", lines({63, 63, 127, 0, 0}, true)},
        {"line feeds at the first bytes of a step", lines({64, 63, 64, 1}, true)},
        {"many lines in one step", lines({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false)},
        {"line feed at the last byte of the block", lines({kBlock - 1, 10}, true)},
        {"line feed at the first byte after the block", lines({kBlock, 10}, false)},
        {"line across the block end", lines({kBlock - 100, 300, 5}, true)},
        {"line longer than the block, unended", lines({100, 3 * kBlock + 77}, false)},
        {"line far longer than the block", lines({5 * kBlock + 1, 3}, true)},
    };
    for (const auto& splitting : kSplittings) {
        for (const auto& test : cases) {
            std::stringbuf input(test.xml);
            std::ostringstream output;
            std::vector<TagProcessed> none;
            std::vector<long long> positions;
            ASSERT_FALSE(readPrProjXML(
                             input, &output, none,
                             [&](long long at) {
                                 positions.push_back(at);
                                 return 0LL;
                             },
                             splitting.sizeEstimate)
                             .error)
                << splitting.name << ": " << test.name;
            std::vector<long long> expected;
            for (size_t at = test.xml.find('\n'); at != std::string::npos; at = test.xml.find('\n', at + 1))
                expected.push_back(static_cast<long long>(at) + 1);
            const bool unended = !test.xml.empty() && test.xml.back() != '\n';
            if (unended) expected.push_back(-1);
            EXPECT_TRUE(output.str() == test.xml + (unended ? "\n" : "")) << splitting.name << ": " << test.name;
            EXPECT_EQ(positions, expected) << splitting.name << ": " << test.name;
        }
    }
}

// A media element whose path an editing processor replaces, with lines to drop inside and after it.
const std::string kMediaWithDrop =
    "\t<Media ObjectUID=\"m\" ClassID=\"c\">\n"
    "\t\t<Path>old.mov</Path>\n"
    "\t\t<Drop>1</Drop>\n"
    "\t</Media>\n"
    "\t\t<Drop>outside</Drop>\n";

// The position callback names the next position it wants; the lines that end before it are not
// reported, and a last line without a line feed always is (-1).
TEST(ReaderLines, reportsOnlyFromThePositionAskedFor) {
    const std::string xml = "ab\ncd\n\nefg\nh";  // lines end at 3, 6, 7 and 11, then -1
    struct Case {
        const char* name;
        std::function<long long(long long)> next;
        std::vector<long long> reported;
    };
    const std::vector<Case> cases = {
        {"every line", [](long long) { return 0LL; }, {3, 6, 7, 11, -1}},
        {"the position right after", [](long long at) { return at + 1; }, {3, 6, 7, 11, -1}},
        {"five bytes on", [](long long at) { return at + 5; }, {3, 11, -1}},
        {"exactly a line end", [](long long) { return 7LL; }, {3, 7, 11, -1}},
        {"nothing more", [](long long) { return LLONG_MAX; }, {3, -1}},
    };
    for (const Case& test : cases) {
        std::stringbuf input(xml);
        std::vector<TagProcessed> none;
        std::vector<long long> reported;
        ASSERT_FALSE(readPrProjXML(input, nullptr, none,
                                   [&](long long at) {
                                       reported.push_back(at);
                                       return test.next(at);
                                   })
                         .error)
            << test.name;
        EXPECT_EQ(reported, test.reported) << test.name;
    }
}

// An input that hands out its text, then throws instead of reporting its end, as the XML of a
// conversion that failed does.
class FailingInput : public std::stringbuf {
public:
    explicit FailingInput(const std::string& text) : std::stringbuf(text) {}

protected:
    int_type underflow() override {
        const int_type next = std::stringbuf::underflow();
        if (traits_type::eq_int_type(next, traits_type::eof())) throw std::runtime_error("input failed");
        return next;
    }
};

// The input is read ahead of the processors: what reading it throws still comes after the lines
// read before the failure, in their order, and a pass that a position callback ends early leaves
// nothing waiting on the rest of the input.
TEST(ReaderLines, readingAheadKeepsTheOrderOfLinesAndFailures) {
    std::string xml;
    std::vector<long long> lineEnds;
    for (int i = 0; i < 20000; ++i) {
        xml += "\t<Line" + std::to_string(i) + ">\n";
        lineEnds.push_back(static_cast<long long>(xml.size()));
    }
    for (const auto& splitting : kSplittings) {
        {
            FailingInput input(xml + "\tunfinished");
            std::vector<TagProcessed> none;
            std::vector<long long> reported;
            EXPECT_THROW((void)readPrProjXML(
                             input, nullptr, none,
                             [&](long long at) {
                                 reported.push_back(at);
                                 return 0LL;
                             },
                             splitting.sizeEstimate),
                         std::runtime_error)
                << splitting.name;
            ASSERT_FALSE(reported.empty()) << splitting.name;
            ASSERT_LE(reported.size(), lineEnds.size()) << splitting.name;
            EXPECT_TRUE(std::equal(reported.begin(), reported.end(), lineEnds.begin())) << splitting.name;
        }
        {
            std::stringbuf input(xml + xml + xml);
            std::vector<TagProcessed> none;
            EXPECT_THROW((void)readPrProjXML(
                             input, nullptr, none,
                             [](long long at) -> long long {
                                 if (at > 1000) throw std::logic_error("stop");
                                 return 0;
                             },
                             splitting.sizeEstimate),
                         std::logic_error)
                << splitting.name;
        }
    }
}

// A line reader that throws on the line that holds "boom", as a reader does on a malformed value.
void throwingReader(const std::shared_ptr<ProjectInfosXML>&, int, const TagLine& line, const qvUtf8String&, bool, int&,
                    bool&) {
    if (line.find("boom") != std::string_view::npos) throw std::runtime_error("bad value");
}

// Positions reported a run of lines at a time are those the pass reports line by line, in order,
// and every line's is reported before the pass ends: also when a reader throws on a line (the
// lines before it only) or the input fails.
TEST(ReaderLines, positionsByRunsAreEveryLinesUpToWhereThePassEnds) {
    constexpr int kLines = 20000;  // several read blocks
    const auto elements = [](int boomAt, bool finalLineFeed) {
        std::string xml;
        for (int i = 0; i < kLines; ++i)
            xml += "\t<E ObjectUID=\"" + std::to_string(i) + "\" " + (i == boomAt ? "boom" : "x") + ">\n";
        if (!finalLineFeed) xml += "\t<E ObjectUID=\"last\" >";
        return xml;
    };
    const struct {
        const char* name;
        std::string xml;
        bool inputFails;
        bool throws;
    } cases[] = {
        {"every line", elements(-1, true), false, false},
        {"a last line without a line feed", elements(-1, false), false, false},
        {"a reader throws on the first line", elements(0, true), false, true},
        {"a reader throws inside the first block", elements(777, true), false, true},
        {"a reader throws on a later block", elements(kLines - 3, true), false, true},
        {"the input fails", elements(-1, false), true, true},  // after the lines it read
    };
    for (const auto& splitting : kSplittings) {
        for (const auto& test : cases) {
            // Every line's end up to the line that throws; the last line without a line feed reports
            // -1 unless the input fails there.
            std::vector<long long> expected;
            for (size_t begin = 0; begin < test.xml.size();) {
                const size_t end = test.xml.find('\n', begin);
                if (test.xml.substr(begin, end - begin).find("boom") != std::string::npos) break;
                if (end == std::string::npos) {
                    if (!test.inputFails) expected.push_back(-1);
                    break;
                }
                expected.push_back(static_cast<long long>(end) + 1);
                begin = end + 1;
            }

            std::unique_ptr<std::stringbuf> input =
                test.inputFails ? std::make_unique<FailingInput>(test.xml) : std::make_unique<std::stringbuf>(test.xml);
            std::vector<TagProcessed> processors;
            processors.emplace_back(std::make_shared<ProjectInfosXML>(), 1, "<E ", "</E>", "ObjectUID=\"", "\" ",
                                    throwingReader);
            std::vector<long long> reported;
            size_t emptyRuns = 0;
            const auto read = [&] {
                return readPrProjXML(*input, nullptr, processors, LinePositions([&](std::span<const long long> run) {
                    emptyRuns += run.empty() ? 1 : 0;
                    reported.insert(reported.end(), run.begin(), run.end());
                }),
                                     splitting.sizeEstimate);
            };
            if (test.throws) {
                EXPECT_THROW((void)read(), std::runtime_error) << splitting.name << ": " << test.name;
            } else {
                EXPECT_FALSE(read().error) << splitting.name << ": " << test.name;
            }
            // A failing input loses what its last read held: the lines before it are reported.
            if (test.inputFails && !reported.empty() && reported.size() <= expected.size())
                expected.resize(reported.size());
            EXPECT_EQ(reported, expected) << splitting.name << ": " << test.name;
            EXPECT_EQ(emptyRuns, 0u) << splitting.name << ": " << test.name;
        }
    }
}

TEST_P(ReaderTest, callbacksEditOrDropLinesOfTheOutput) {
    std::vector<TagProcessed> processors;
    processors.emplace_back(infos_, 1, "<Media ", "</Media>", "ObjectUID=\"", "\" ",
                            [](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String&, bool,
                               int&, bool& removeLine) {
                                if (line.find("<Drop>") != std::string::npos) removeLine = true;
                                if (line.find("old.mov") != std::string::npos)
                                    line = qvUtf8String("\t\t<Path>new.mov</Path>");
                            });
    const std::string xml = kMediaWithDrop;
    std::vector<float> progress;
    ASSERT_FALSE(run(xml, processors, "out.xml", &progress).error);
    EXPECT_EQ(
        readFile(dir_ / "out.xml"),
        "\t<Media ObjectUID=\"m\" ClassID=\"c\">\n\t\t<Path>new.mov</Path>\n\t</Media>\n\t\t<Drop>outside</Drop>\n");
    EXPECT_EQ(progress.size(), 5u) << "a dropped line still counts for progress";

    // Without an open output nothing is written and dropping has no other effect.
    for (TagProcessed& p : processors)
        p.inside = false;
    EXPECT_FALSE(run(xml, processors).error);
    EXPECT_FALSE(fs::exists(dir_ / "none.xml"));
}

// A line reader that says which markers it reads is called on the opening line and on the later
// lines that may hold one of them (the closing line too), and only there; the lines it is not
// called on are still taken, written out and counted, and the element still ends on its end
// pattern. Ruling a line out is by the two bytes after its "<", so "<Named>" is not ruled out.
TEST_P(ReaderTest, lineReadersWithMarkersAreCalledOnlyOnLinesThatMayHoldThem) {
    static constexpr TagLine::MarkerSet kMarkers{"<Name>", "<Drop>"};
    std::vector<TagProcessed> processors;
    processors.emplace_back(infos_, 1, "<Media ", "</Media>", "ObjectUID=\"", "\" ", &recordingReader, &kMarkers);
    processors.emplace_back(infos_, 2, "<Other ", "</Other>", "ObjectUID=\"", "\" ", &recordingReader);
    const std::string xml =
        "\t<Media ObjectUID=\"m\" ClassID=\"c\">\n"
        "\t\t<Path>a.mov</Path>\n"
        "\t\t<Other ObjectUID=\"inner\" >\n"  // a later processor's begin pattern, inside the element
        "\t\t<Name>n</Name>\n"
        "\t\t<Drop>1</Drop>\n"
        "\t\t<Named>x</Named>\n"
        "\t</Media>\n"
        "\t<Name>outside</Name>\n"
        "\t<Media ObjectUID=\"k\" ClassID=\"c\">\n"
        "\t\t<Path>b.mov</Path>\n"
        "\t<Name>last</Name></Media>\n"
        "\t<Other ObjectUID=\"o\" >\n"
        "\t\t<Path>c.mov</Path>\n"
        "\t</Other>\n";
    std::vector<float> progress;
    ASSERT_FALSE(run(xml, processors, "out.xml", &progress).error);
    EXPECT_EQ(calls_,
              (std::vector<std::string>{"1|m|B|0|\t<Media ObjectUID=\"m\" ClassID=\"c\">", "1|m|-|1|\t\t<Name>n</Name>",
                                        "1|m|-|2|\t\t<Drop>1</Drop>", "1|m|-|3|\t\t<Named>x</Named>",
                                        "1|k|B|0|\t<Media ObjectUID=\"k\" ClassID=\"c\">",
                                        "1|k|-|1|\t<Name>last</Name></Media>", "2|o|B|0|\t<Other ObjectUID=\"o\" >",
                                        "2|o|-|1|\t\t<Path>c.mov</Path>", "2|o|-|2|\t</Other>"}));
    std::string expected = xml;
    expected.erase(expected.find("\t\t<Drop>1</Drop>\n"), std::string("\t\t<Drop>1</Drop>\n").size());
    EXPECT_EQ(readFile(dir_ / "out.xml"), expected);
    EXPECT_EQ(progress.size(), 14u);
    EXPECT_FALSE(processors[0].inside);
    EXPECT_FALSE(processors[1].inside);
}

// A line reader cannot edit its lines: they are written as read, unless it drops them.
TEST_P(ReaderTest, lineReadersWriteTheirLinesAsReadOrDropThem) {
    std::vector<TagProcessed> processors = makeProcessors({kMedia}, {true});
    const std::string xml = kMediaWithDrop;
    ASSERT_FALSE(run(xml, processors, "out.xml").error);
    EXPECT_EQ(
        readFile(dir_ / "out.xml"),
        "\t<Media ObjectUID=\"m\" ClassID=\"c\">\n\t\t<Path>old.mov</Path>\n\t</Media>\n\t\t<Drop>outside</Drop>\n");
    EXPECT_EQ(calls_, (std::vector<std::string>{"1|m|B|0|\t<Media ObjectUID=\"m\" ClassID=\"c\">",
                                                "1|m|-|1|\t\t<Path>old.mov</Path>", "1|m|-|2|\t\t<Drop>1</Drop>",
                                                "1|m|-|3|\t</Media>"}));
    EXPECT_FALSE(processors[0].inside);
}

TEST_P(ReaderTest, progressFollowsEveryLine) {
    std::vector<TagProcessed> processors = makeProcessors({kMedia});
    std::vector<float> progress;
    // 10 bytes: positions 3, 6 and 7, then the last line without a line feed reports -1.
    ASSERT_FALSE(run("ab\ncd\n\nend", processors, "", &progress).error);
    EXPECT_THAT(progress, ::testing::ElementsAre(::testing::FloatEq(0.3f), ::testing::FloatEq(0.6f),
                                                 ::testing::FloatEq(0.7f), ::testing::FloatEq(-0.1f)));
    progress.clear();
    ASSERT_FALSE(run("ab\ncd\n", processors, "", &progress).error);
    EXPECT_THAT(progress, ::testing::ElementsAre(::testing::FloatEq(0.5f), ::testing::FloatEq(1.0f)));
}

TEST_P(ReaderTest, aSecondCallRewindsAndKeepsTheProcessorState) {
    const std::string xml =
        "\t<Media ObjectUID=\"m\" ClassID=\"c\">\n"
        "\t\t<Title>t</Title>\n";  // ends inside the element
    {
        std::ofstream file(dir_ / "input.xml", std::ios::binary);
        file << xml;
    }
    std::vector<TagProcessed> processors = makeProcessors({kMedia});
    platform::InputFile input;
    ASSERT_EQ(input.open((dir_ / "input.xml").string()), 0);
    std::ofstream noOutput;
    std::ofstream output(dir_ / "second.xml", std::ios::binary);
    auto ignore = [](float) {};
    ASSERT_FALSE(pass(input, 1.0f, noOutput, processors, ignore).error);
    EXPECT_TRUE(processors[0].inside);
    EXPECT_EQ(processors[0].lineCounter, 2);
    ASSERT_FALSE(pass(input, 1.0f, output, processors, ignore).error);
    output.close();
    EXPECT_EQ(readFile(dir_ / "second.xml"), xml);
    EXPECT_EQ(calls_, (std::vector<std::string>{
                          "1|m|B|0|\t<Media ObjectUID=\"m\" ClassID=\"c\">", "1|m|-|1|\t\t<Title>t</Title>",
                          "1|m|B|0|\t<Media ObjectUID=\"m\" ClassID=\"c\">", "1|m|-|1|\t\t<Title>t</Title>"}));
}

TEST_P(ReaderTest, errorsAndExceptions) {
    std::vector<TagProcessed> processors = makeProcessors({kMedia});
    platform::InputFile closed;
    std::ofstream noOutput;
    int progressCalls = 0;
    QvResult notOpen = processPrProjXMLFile(closed, 1.0f, noOutput, processors, [&](float) { ++progressCalls; });
    EXPECT_TRUE(notOpen.error);
    EXPECT_EQ(notOpen.messageText(), "Impossible to open Input XML Stream");
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(calls_.empty());

    if (fs::exists("/dev/full")) {
        std::vector<TagProcessed> none;
        {
            std::ofstream file(dir_ / "input.xml", std::ios::binary);
            file << "line\n";
        }
        platform::InputFile input;
        ASSERT_EQ(input.open((dir_ / "input.xml").string()), 0);
        std::ofstream full("/dev/full", std::ios::binary);
        QvResult failed = pass(input, 5.0f, full, none, [](float) {});
        EXPECT_TRUE(failed.error);
        EXPECT_EQ(failed.messageText(), "Impossible to write Output XML Stream");

        // Larger than the output's buffer (1 KiB here): the write fails in the middle of the first
        // read block, and the pass ends there, before the processors are handed the rest.
        std::string elements;
        for (int i = 0; i < 5000; ++i)
            elements += "\t<Media ObjectUID=\"m" + std::to_string(i) + "\" ClassID=\"c\">\n\t</Media>\n";
        {
            std::ofstream file(dir_ / "input.xml", std::ios::binary);
            file << elements;
        }
        platform::InputFile many;
        ASSERT_EQ(many.open((dir_ / "input.xml").string()), 0);
        char buffer[1024];
        std::ofstream fullAgain;
        fullAgain.rdbuf()->pubsetbuf(buffer, sizeof buffer);
        fullAgain.open("/dev/full", std::ios::binary);
        std::vector<TagProcessed> media = makeProcessors({kMedia});
        QvResult failedMidway = pass(many, static_cast<float>(elements.size()), fullAgain, media, [](float) {});
        EXPECT_TRUE(failedMidway.error);
        EXPECT_EQ(failedMidway.messageText(), "Impossible to write Output XML Stream");
        EXPECT_FALSE(calls_.empty());
        EXPECT_LT(calls_.size(), 100u);
        calls_.clear();
    }

    std::vector<TagProcessed> throwing;
    throwing.emplace_back(
        infos_, 1, "<Media ", "</Media>", "ObjectUID=\"", "\" ",
        [](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String&, bool, int&, bool&) {
            if (line.find("bad") != std::string::npos) throw std::runtime_error("bad value");
        });
    EXPECT_THROW(
        (void)run("first\n\t<Media ObjectUID=\"m\" ClassID=\"c\">\n\t\t<X>bad</X>\nafter\n", throwing, "out.xml"),
        std::runtime_error);
    EXPECT_EQ(readFile(dir_ / "out.xml"), "first\n\t<Media ObjectUID=\"m\" ClassID=\"c\">\n");
}

// A read error of the XML ends the pass with the error, never as a shorter project would end:
// the first page of /proc/self/mem cannot be read.
TEST_P(ReaderTest, aReadErrorOfTheInputIsThrown) {
    std::vector<TagProcessed> processors = makeProcessors({kMedia});
    platform::InputFile input;
    ASSERT_EQ(input.open("/proc/self/mem"), 0);
    std::ofstream noOutput;
    int progressCalls = 0;
    EXPECT_THROW((void)pass(input, 1.0f, noOutput, processors, [&](float) { ++progressCalls; }),
                 std::ios_base::failure);
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(calls_.empty());
}

// A number beyond the 64-bit range names its element and the line it stands on (counted from 1,
// every line of the file, offered or not).
TEST_P(ReaderTest, aNumberOutOfRangeNamesItsElementAndLine) {
    std::vector<TagProcessed> fresh;
    fresh.emplace_back(
        infos_, 1, "<Media ", "</Media>", "ObjectUID=\"", "\" ",
        [](std::shared_ptr<ProjectInfosXML>, int, qvUtf8String& line, const qvUtf8String&, bool, int&, bool&) {
            int64_t value = 0;
            checkTagInt64(line, "<Duration>", "</Duration>", value);
            checkTagInt64(line, "\"ticks\":", "}", value);
        });
    const std::string head =
        "<?xml?>\n<PremiereData>\n\t<Other>\n\t\t<Duration>99999999999999999999</Duration>\n"
        "\t</Other>\n\t<Media ObjectUID=\"m\" ClassID=\"c\">\n";
    const struct {
        const char* name;
        std::string xml;
        const char* message;
    } cases[] = {
        {"in a tag", head + "\t\t<Duration>9223372036854775808</Duration>\n",
         "Number out of range in <Duration> at line 7"},
        {"inside a text value", head + "\t\t<Text>{\"ticks\":-9223372036854775809}</Text>\n",
         "Number out of range in <Text> at line 7"},
        {"after a line without line feed",
         head + "\t\t<X/>\n\t\t<Duration>1</Duration>\n\t\t<Duration>1" + std::string(30, '0') + "</Duration>",
         "Number out of range in <Duration> at line 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TagProcessed> reading = fresh;  // a throw leaves the processor inside its element
        try {
            (void)run(c.xml, reading);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Splittings, ReaderTest, ::testing::ValuesIn(kSplittings),
                         [](const ::testing::TestParamInfo<Splitting>& info) {
                             return std::string(info.param.sizeEstimate < 0 ? "readAhead" : "readInline");
                         });

}  // namespace
