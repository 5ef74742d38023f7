#include "prproj/prprojXML_Converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string message(const QvResult& result) { return std::string(result.messageText()); }

// Appends what `xml` gives to `read`, a block's size at a time, up to its end.
void readToEnd(std::streambuf& xml, std::vector<char>& block, std::string& read) {
    for (std::streamsize got; (got = xml.sgetn(block.data(), static_cast<std::streamsize>(block.size()))) > 0;)
        read.append(block.data(), static_cast<size_t>(got));
}

// The same bytes compressed with zlib framing instead of gzip.
std::string zlibFramed(const std::string& bytes) {
    wxMemoryOutputStream memory;
    {
        wxZlibOutputStream deflating(memory, -1, wxZLIB_ZLIB);
        deflating.Write(bytes.data(), bytes.size());
        deflating.Close();
    }
    std::string result(memory.GetSize(), '\0');
    memory.CopyTo(result.data(), result.size());
    return result;
}

std::vector<fs::path> sharedProjects() {
    std::vector<fs::path> projects;
    const fs::path folder = fs::path(WF_SHARED_FIXTURES) / "prproj";
    if (!fs::is_directory(folder)) return projects;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".prproj") projects.push_back(entry.path());
    }
    return projects;
}

class ConverterTest : public ::testing::Test {
protected:
    qvUtf8String path(const std::string& name) const { return qvUtf8String((dir_ / name).string()); }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // A project of Media lines, a little over `bytes` of XML, compressed into "project.prproj"
    // (its XML in "source.xml"); its XML, or "" when it could not be made.
    std::string mediaProject(size_t bytes) const {
        std::string xml = "<PremiereData Version=\"3\">\n";
        for (int i = 0; xml.size() < bytes; ++i)
            xml += "\t<Media ObjectUID=\"" + std::to_string(i) + "\" />\n";
        xml += "</PremiereData>\n";
        writeFile(dir_ / "source.xml", xml);
        if (convertXMLToPrproj(path("source.xml"), path("project.prproj")).error) return std::string();
        return xml;
    }

    ScratchFolder scratch_{"prproj_converter_"};
    fs::path dir_ = scratch_.root();
};

TEST_F(ConverterTest, RoundTripsEverySharedProjectByteForByte) {
    const std::vector<fs::path> projects = sharedProjects();
    if (projects.empty()) GTEST_SKIP() << "shared project fixtures absent: " << WF_SHARED_FIXTURES;
    for (const fs::path& project : projects) {
        SCOPED_TRACE(project.filename().string());
        const std::string reference = (dir_ / "reference.xml").string();
        ASSERT_EQ(std::system(("gzip -dc '" + project.string() + "' > '" + reference + "'").c_str()), 0);
        const std::string expected = readFile(reference);

        QvResult inflated = convertPrprojToXML(qvUtf8String(project.string()), path("project.xml"));
        ASSERT_FALSE(inflated.error) << message(inflated);
        EXPECT_EQ(message(inflated), "");
        EXPECT_TRUE(readFile(dir_ / "project.xml") == expected);

        QvResult deflated = convertXMLToPrproj(path("project.xml"), path("again.prproj"));
        ASSERT_FALSE(deflated.error) << message(deflated);
        const std::string again = readFile(dir_ / "again.prproj");
        ASSERT_GE(again.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(again[0]), 0x1f) << "gzip framing expected";
        EXPECT_EQ(static_cast<unsigned char>(again[1]), 0x8b);
        ASSERT_FALSE(convertPrprojToXML(path("again.prproj"), path("again.xml")).error);
        EXPECT_TRUE(readFile(dir_ / "again.xml") == expected);

        writeFile(dir_ / "zlib.prproj", zlibFramed(expected));
        QvResult fromZlib = convertPrprojToXML(path("zlib.prproj"), path("zlib.xml"));
        ASSERT_FALSE(fromZlib.error) << message(fromZlib);
        EXPECT_TRUE(readFile(dir_ / "zlib.xml") == expected);
    }
}

// Damaged input must end with an error (not spin on a stream that never reports its end) and
// leave neither the XML nor a temporary file behind.
TEST_F(ConverterTest, DamagedProjectsFailAndLeaveNoXml) {
    std::string xml;
    for (int i = 0; i < 4000; ++i)
        xml += "\t<Media ObjectUID=\"" + std::to_string(i * 7919) + "\" >\n";
    writeFile(dir_ / "source.xml", xml);
    ASSERT_FALSE(convertXMLToPrproj(path("source.xml"), path("good.prproj")).error);
    const std::string good = readFile(dir_ / "good.prproj");
    ASSERT_GT(good.size(), 200u);

    std::string corrupted = good;
    for (size_t i = 20; i < corrupted.size() - 20; i += 7)
        corrupted[i] = static_cast<char>(corrupted[i] ^ 0x5a);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated half", good.substr(0, good.size() / 2)},
        {"truncated trailer", good.substr(0, good.size() - 4)},
        {"corrupted", corrupted},
        {"not compressed", xml},
        {"empty", std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "damaged.prproj", c.bytes);
        QvResult result = convertPrprojToXML(path("damaged.prproj"), path("damaged.xml"));
        EXPECT_TRUE(result.error);
        EXPECT_EQ(message(result), "PrProj File Input seems not to be a good archive file : " + path("damaged.prproj"));
        EXPECT_FALSE(fs::exists(dir_ / "damaged.xml"));
    }
    std::vector<std::string> names = folderEntries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"damaged.prproj", "good.prproj", "source.xml"}));
}

// Several gzip members written one after the other (what `cat a.gz b.gz` gives) inflate to all of
// their data, as gzip -dc does; a damaged later member is an error like a damaged first one.
TEST_F(ConverterTest, EveryGzipMemberIsInflated) {
    std::string first = "<PremiereData Version=\"3\">\n";
    for (int i = 0; i < 3000; ++i)
        first += "\t<Media ObjectUID=\"" + std::to_string(i) + "\" />\n";
    const std::string second = "\t<Sequence ObjectUID=\"s\" >\n\t</Sequence>\n</PremiereData>\n";
    writeFile(dir_ / "first.xml", first);
    writeFile(dir_ / "second.xml", second);
    writeFile(dir_ / "empty.xml", "");
    ASSERT_FALSE(convertXMLToPrproj(path("first.xml"), path("first.prproj")).error);
    ASSERT_FALSE(convertXMLToPrproj(path("second.xml"), path("second.prproj")).error);
    ASSERT_FALSE(convertXMLToPrproj(path("empty.xml"), path("empty.prproj")).error);
    const std::string one = readFile(dir_ / "first.prproj");
    const std::string two = readFile(dir_ / "second.prproj");
    const std::string none = readFile(dir_ / "empty.prproj");

    const struct {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"two members", one + two, true},
        {"an empty member between", one + none + two, true},
        {"zlib then gzip", zlibFramed(first) + two, true},
        {"second member truncated", one + two.substr(0, two.size() - 6), false},
        {"second member cut after its magic", one + two.substr(0, 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "joined.prproj", c.bytes);
        fs::remove(dir_ / "joined.xml");
        QvResult result = convertPrprojToXML(path("joined.prproj"), path("joined.xml"));
        EXPECT_EQ(result.error, !c.ok) << message(result);
        if (c.ok) {
            EXPECT_TRUE(readFile(dir_ / "joined.xml") == first + second);
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "joined.xml"));
        }
    }

    // The reference tool agrees on the plain concatenation.
    writeFile(dir_ / "joined.prproj", one + two);
    const std::string reference = (dir_ / "reference.xml").string();
    ASSERT_EQ(std::system(("gzip -dc '" + path("joined.prproj") + "' > '" + reference + "'").c_str()), 0);
    ASSERT_FALSE(convertPrprojToXML(path("joined.prproj"), path("joined.xml")).error);
    EXPECT_TRUE(readFile(dir_ / "joined.xml") == readFile(reference));
}

TEST_F(ConverterTest, FailedInflateKeepsThePreviousXml) {
    writeFile(dir_ / "project.xml", "previous");
    writeFile(dir_ / "broken.prproj", "\x1f\x8b\x08\x00garbage");
    EXPECT_TRUE(convertPrprojToXML(path("broken.prproj"), path("project.xml")).error);
    EXPECT_EQ(readFile(dir_ / "project.xml"), "previous");
}

TEST_F(ConverterTest, MissingOrUnusablePathsGiveTheirMessages) {
    writeFile(dir_ / "a.xml", "<x/>\n");
    fs::create_directories(dir_ / "folder.prproj");

    QvResult missing = convertPrprojToXML(path("missing.prproj"), path("out.xml"));
    EXPECT_TRUE(missing.error);
    EXPECT_EQ(message(missing), "Can not open PrProj file : " + path("missing.prproj"));
    QvResult folder = convertPrprojToXML(path("folder.prproj"), path("out.xml"));
    EXPECT_EQ(message(folder), "Can not open PrProj file : " + path("folder.prproj"));

    EXPECT_EQ(message(convertXMLToPrproj(path("missing.xml"), path("out.prproj"))),
              "Error when convertingXML to Prproj - Impossible to open the in stream");
    EXPECT_EQ(message(convertXMLToPrproj(path("a.xml"), path("no/such/folder/out.prproj"))),
              "Error when convertingXML to Prproj - Impossible to open the out stream");
    EXPECT_EQ(message(convertXMLToPrproj(path("a.xml"), path("folder.prproj"))),
              "Error when convertingXML to Prproj - Impossible to open the out stream");
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    EXPECT_FALSE(fs::exists(dir_ / "out.xml"));
    EXPECT_FALSE(fs::exists(dir_ / "out.prproj"));

    ASSERT_FALSE(convertXMLToPrproj(path("a.xml"), path("a.prproj")).error);
    EXPECT_EQ(message(convertPrprojToXML(path("a.prproj"), path("no/such/folder/out.xml"))),
              "Can not write XML file : " + path("no/such/folder/out.xml"));
}

TEST_F(ConverterTest, EmptyXmlGivesAnEmptyGzipProject) {
    writeFile(dir_ / "empty.xml", "");
    ASSERT_FALSE(convertXMLToPrproj(path("empty.xml"), path("empty.prproj")).error);
    const std::string project = readFile(dir_ / "empty.prproj");
    ASSERT_GE(project.size(), 18u);  // gzip header and trailer
    EXPECT_EQ(static_cast<unsigned char>(project[0]), 0x1f);
    EXPECT_EQ(std::system(("gzip -t '" + path("empty.prproj") + "'").c_str()), 0);
    // An empty project has no root element: it is refused, not read as an empty project.
    EXPECT_EQ(message(convertPrprojToXML(path("empty.prproj"), path("back.xml"))),
              "PrProj XML ends before its end : " + path("empty.prproj"));
    EXPECT_FALSE(fs::exists(dir_ / "back.xml"));
}

// A project whose XML stops before its root element closes inflates without a compression error;
// it must fail instead of being read as a smaller project, and leave the previous XML alone.
TEST_F(ConverterTest, XmlThatDoesNotCloseItsRootElementIsRefused) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    std::string body = "<PremiereData Version=\"3\">\n";
    for (int i = 0; i < 20000; ++i)
        body += "\t<Media ObjectUID=\"" + std::to_string(i) + "\" >\n\t</Media>\n";
    const std::string whole = declaration + body + "</PremiereData>\n\n";
    ASSERT_GT(whole.size(), 2 * 64 * 1024u) << "the end must lie past the first block";
    const struct {
        const char* name;
        std::string xml;
        bool ok;
    } cases[] = {
        {"whole project", whole, true},
        {"blanks around the closing tag", declaration + "<PremiereData>\r\n</PremiereData \t>\r\n \t", true},
        {"comment and BOM before the root", "\xEF\xBB\xBF" + declaration + "<!-- a <b> -->\n<P a=\"1\">\n</P>\n", true},
        {"self-closed root", declaration + "<PremiereData/>\n", true},
        {"first half", whole.substr(0, whole.size() / 2), false},
        {"cut inside the closing tag", whole.substr(0, whole.size() - 5), false},
        {"declaration only", declaration, false},
        {"empty", "", false},
        {"blanks only", " \n\t\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "source.xml", c.xml);
        ASSERT_FALSE(convertXMLToPrproj(path("source.xml"), path("project.prproj")).error);
        writeFile(dir_ / "project.xml", "previous");
        const QvResult result = convertPrprojToXML(path("project.prproj"), path("project.xml"));
        if (c.ok) {
            EXPECT_FALSE(result.error) << message(result);
            EXPECT_TRUE(readFile(dir_ / "project.xml") == c.xml);
        } else {
            EXPECT_EQ(message(result), "PrProj XML ends before its end : " + path("project.prproj"));
            EXPECT_EQ(readFile(dir_ / "project.xml"), "previous");
        }
    }
    std::vector<std::string> names = folderEntries();
    EXPECT_EQ(names.size(), 3u) << "no temporary file left";
}

// Damaged markup, a wrong element closing and NUL bytes are refused with the line where they lie,
// as are a declaration that is not one and a second gzip member that holds another document (whose
// declaration is not at the start); the previous XML stays.
TEST_F(ConverterTest, DamagedXmlIsRefusedWithItsLine) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    const std::string whole = declaration + "<P>\n\t<T a=\"1\">x</T>\n</P>\n";
    writeFile(dir_ / "whole.xml", whole);
    ASSERT_FALSE(convertXMLToPrproj(path("whole.xml"), path("whole.prproj")).error);
    const std::string member = readFile(dir_ / "whole.prproj");
    const struct {
        const char* name;
        std::string xml;  // compressed here; empty: `bytes` as they are
        std::string bytes;
        std::string message;  // before the path
    } cases[] = {
        {"a NUL byte", declaration + "<P>\n\t<T>a" + std::string(1, '\0') + "b</T>\n</P>\n", "",
         "PrProj XML holds a NUL byte at line 3 : "},
        {"a quote lost", declaration + "<P>\n\t<T a=\"1>x</T>\n</P>\n", "",
         "PrProj XML is not well-formed at line 3 : "},
        {"a tag name changed", declaration + "<P>\n\t<T a=\"1\">x</U>\n</P>\n", "",
         "PrProj XML is not well-formed at line 3 : "},
        {"an inner element left open as the root closes", declaration + "<P>\n\t<T>\n</P>\n", "",
         "PrProj XML is not well-formed at line 4 : "},
        {"a longer name closes the root", declaration + "<P>\n</PP>\n", "",
         "PrProj XML is not well-formed at line 3 : "},
        {"a version that is not a number", "<?xml version=\"1.ncodin0\"?>\n<P/>\n", "",
         "PrProj XML declaration is not valid at line 1 : "},
        {"a second member with another document", "", member + member,
         "PrProj XML declaration is not valid at line 5 : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xml.empty()) {
            writeFile(dir_ / "project.prproj", c.bytes);
        } else {
            writeFile(dir_ / "source.xml", c.xml);
            ASSERT_FALSE(convertXMLToPrproj(path("source.xml"), path("project.prproj")).error);
        }
        writeFile(dir_ / "project.xml", "previous");
        EXPECT_EQ(message(convertPrprojToXML(path("project.prproj"), path("project.xml"))),
                  c.message + path("project.prproj"));
        EXPECT_EQ(readFile(dir_ / "project.xml"), "previous");
    }
}

// The paths were once rebuilt by the GUI library's file-name class: valid paths come out as it
// gives them. Text that is not UTF-8 opens nothing (the class dropped most of it too, but read
// a surrogate as a character and an overlong form as the character it spells, "/" included).
TEST(ConverterPathTest, PathsComeOutAsTheGuiLibraryRebuiltThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b/c.prproj", "/a/b/c.prproj"},
        {"relative/b.prproj", "relative/b.prproj"},
        {"b.prproj", "b.prproj"},
        {"", ""},
        {"/", "/"},
        {"///", "/"},
        {"//server/x", "/server/x"},
        {"/a//b///c.xml", "/a/b/c.xml"},
        {"a//", "a/"},
        {"/a/b/", "/a/b/"},
        {"./x/../y/./z.prproj", "./x/../y/./z.prproj"},
        {"/a/b/..", "/a/b/.."},
        {"..", ".."},
        {" /a b/ c. ", " /a b/ c. "},
        {"~/x.prproj", "~/x.prproj"},
        {"a\\b\\c", "a\\b\\c"},
        {"C:/x:y", "C:/x:y"},
        {"/a/.hidden..prproj", "/a/.hidden..prproj"},
        {"/caf\xc3\xa9/\xe6\x97\xa5\xf0\x9f\x98\x80.prproj", "/caf\xc3\xa9/\xe6\x97\xa5\xf0\x9f\x98\x80.prproj"},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(nativeFullPath(in), expected) << in;
        const wxString full = wxFileName(wxString::FromUTF8(in.data(), in.size())).GetFullPath();
        const wxScopedCharBuffer bytes = full.utf8_str();
        EXPECT_EQ(std::string(bytes.data(), bytes.length()), expected) << in;
    }
    for (const std::string in : {"/a/\xff.prproj", "/a/\xc3", "/a/\xc0\xaf", "/a/\xe0\x80\xaf/b", "/a/\xed\xa0\x80",
                                 "/a/\xf4\x90\x80\x80", "/a/\xf8\x88\x80\x80\x80"})
        EXPECT_EQ(nativeFullPath(in), "") << in;
}

TEST_F(ConverterTest, Utf8FileNamesAreUsedAsTheirBytes) {
    writeFile(dir_ / "caf\xc3\xa9 \xe6\x97\xa5.xml", "<Project/>\n");
    ASSERT_FALSE(convertXMLToPrproj(path("caf\xc3\xa9 \xe6\x97\xa5.xml"), path("\xc3\xa9t\xc3\xa9.prproj")).error);
    ASSERT_FALSE(convertPrprojToXML(path("\xc3\xa9t\xc3\xa9.prproj"), path("r\xc3\xa9sultat.xml")).error);
    EXPECT_EQ(readFile(dir_ / "r\xc3\xa9sultat.xml"), "<Project/>\n");
}

TEST_F(ConverterTest, DeflateReplacesAnExistingProject) {
    writeFile(dir_ / "a.xml", "<Project>new content</Project>\n");
    writeFile(dir_ / "a.prproj", "old project");
    ASSERT_FALSE(convertXMLToPrproj(path("a.xml"), path("a.prproj")).error);
    ASSERT_FALSE(convertPrprojToXML(path("a.prproj"), path("b.xml")).error);
    EXPECT_EQ(readFile(dir_ / "b.xml"), "<Project>new content</Project>\n");
    std::vector<std::string> names = folderEntries();
    EXPECT_EQ(names.size(), 3u) << "no temporary file left";
}

// Both directions, every way a write can fail: the previous output stays byte for byte and no
// temporary file is left. A FIFO as input fails at once instead of waiting for a writer.
TEST_F(ConverterTest, WriteFaultsKeepThePreviousOutput) {
    std::string xml = "<Project>\n";
    for (int i = 0; i < 2000; ++i)
        xml += "  <Item ObjectID=\"" + std::to_string(i) + "\"/>\n";
    xml += "</Project>\n";
    writeFile(dir_ / "in.xml", xml);
    ASSERT_FALSE(convertXMLToPrproj(path("in.xml"), path("in.prproj")).error);
    for (const platform::WriteFault& fault : platform::kWriteFaults) {
        SCOPED_TRACE(fault.what);
        writeFile(dir_ / "old.prproj", "old project");
        writeFile(dir_ / "old.xml", "old xml");
        platform::FaultyFileSystem faulty;
        fault.inject(faulty);
        EXPECT_EQ(message(convertXMLToPrproj(path("in.xml"), path("old.prproj"))),
                  "Error when convertingXML to Prproj - Impossible to write the out stream");
        faulty.reset();
        fault.inject(faulty);
        EXPECT_EQ(message(convertPrprojToXML(path("in.prproj"), path("old.xml"))),
                  "Can not write XML file : " + path("old.xml"));
        EXPECT_EQ(readFile(dir_ / "old.prproj"), "old project");
        EXPECT_EQ(readFile(dir_ / "old.xml"), "old xml");
        EXPECT_TRUE(platform::temporariesIn(dir_.string()).empty());
    }

    ASSERT_EQ(::mkfifo((dir_ / "fifo.prproj").c_str(), 0600), 0);
    EXPECT_EQ(message(convertPrprojToXML(path("fifo.prproj"), path("out.xml"))),
              "Can not open PrProj file : " + path("fifo.prproj"));
    EXPECT_EQ(message(convertXMLToPrproj(path("fifo.prproj"), path("out.prproj"))),
              "Error when convertingXML to Prproj - Impossible to open the in stream");
}

}  // namespace

// Inflating beside the reader gives the reader the bytes of the XML file, and the same file,
// result and message as the conversion alone; a failed conversion's data never ends quietly.
// What a reader of the checked XML was told: the blocks one after the other, and the runs of
// character data placed in the whole XML, a run cut by a block's end joined to its rest.
class CheckedXmlCollector : public CheckedXmlReader {
public:
    void checked(std::string_view block, const std::vector<XmlWellFormedness::TextRun>& textRuns) override {
        for (const auto& run : textRuns) {
            if (!runs.empty() && runs.back().second == bytes.size() + run.from)
                runs.back().second = bytes.size() + run.to;
            else
                runs.emplace_back(bytes.size() + run.from, bytes.size() + run.to);
        }
        bytes.append(block);
        ++blocks;
        if (throwAt == blocks) throw std::runtime_error("reader failed");
    }

    std::string bytes;
    std::vector<std::pair<size_t, size_t>> runs;
    size_t blocks = 0;
    size_t throwAt = 0;  // the block whose reading throws, 0: none
};

// The reader gets the whole XML with the runs a check of it finds, on a project of several
// blocks; a damaged one only up to its fault, and what the reader throws reaches the caller.
TEST_F(ConverterTest, ReaderOfTheCheckedXmlGetsItsBlocksWithTheirRuns) {
    const std::string xml = mediaProject(size_t(3) << 20);
    ASSERT_FALSE(xml.empty());
    XmlWellFormedness check;
    std::vector<XmlWellFormedness::TextRun> runs;
    check.feed(xml, &runs);
    CheckedXmlCollector whole;
    ASSERT_FALSE(convertPrprojToXML(path("project.prproj"), path("project.xml"), whole).error);
    EXPECT_GT(whole.blocks, 2u);
    EXPECT_TRUE(whole.bytes == xml);
    ASSERT_EQ(whole.runs.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(whole.runs[i], std::make_pair(runs[i].from, runs[i].to)) << i;

    const size_t middle = xml.find('\n', xml.size() / 2) + 1;
    writeFile(dir_ / "source.xml", xml.substr(0, middle) + "\t<A></B>\n" + xml.substr(middle));
    ASSERT_FALSE(convertXMLToPrproj(path("source.xml"), path("damaged.prproj")).error);
    CheckedXmlCollector damaged;
    EXPECT_TRUE(convertPrprojToXML(path("damaged.prproj"), path("damaged.xml"), damaged).error);
    EXPECT_LT(damaged.bytes.size(), middle);
    EXPECT_TRUE(xml.starts_with(damaged.bytes));

    CheckedXmlCollector failing;
    failing.throwAt = 2;
    EXPECT_THROW((void)convertPrprojToXML(path("project.prproj"), path("again.xml"), failing), std::runtime_error);
    EXPECT_EQ(failing.blocks, 2u);
}

TEST_F(ConverterTest, ConversionBesideTheReaderMatchesTheConversionAlone) {
    std::string xml = "<PremiereData Version=\"3\">\n";
    for (int i = 0; xml.size() < (size_t(5) << 20); ++i)  // more than the ring of buffers holds
        xml += "\t<Media ObjectUID=\"" + std::to_string(i * 7919) + "\" />\n";
    xml += "</PremiereData>\n";
    writeFile(dir_ / "source.xml", xml);
    ASSERT_FALSE(convertXMLToPrproj(path("source.xml"), path("good.prproj")).error);
    const std::string good = readFile(dir_ / "good.prproj");
    writeFile(dir_ / "cut.xml", xml.substr(0, xml.size() / 2));
    ASSERT_FALSE(convertXMLToPrproj(path("cut.xml"), path("cut.prproj")).error);

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"whole", good},
        {"two members", good + readFile(dir_ / "good.prproj")},
        {"zlib framing", zlibFramed(xml)},
        {"truncated half", good.substr(0, good.size() / 2)},
        {"not compressed", xml},
        {"XML cut short", readFile(dir_ / "cut.prproj")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "project.prproj", c.bytes);
        fs::remove(dir_ / "alone.xml");
        fs::remove(dir_ / "beside.xml");
        const QvResult alone = convertPrprojToXML(path("project.prproj"), path("alone.xml"));
        const bool written = fs::exists(dir_ / "alone.xml");

        ProjectXmlConversion conversion;
        ASSERT_FALSE(conversion.start(path("project.prproj"), path("beside.xml")).error);
        std::string read;
        bool threw = false;
        try {
            // One byte through the get area first, then large reads that start by emptying it.
            const int first = conversion.xml().sbumpc();
            if (first != std::char_traits<char>::eof()) read.push_back(static_cast<char>(first));
            std::vector<char> block(100000);
            readToEnd(conversion.xml(), block, read);
        } catch (const ProjectConversionFailed&) {
            threw = true;
        }
        const QvResult beside = conversion.finish();
        EXPECT_EQ(beside.error, alone.error);
        EXPECT_EQ(message(beside), message(alone));
        EXPECT_EQ(threw, alone.error);
        EXPECT_EQ(conversion.succeeded(), !alone.error);
        ASSERT_EQ(fs::exists(dir_ / "beside.xml"), written);
        if (written) {
            EXPECT_TRUE(readFile(dir_ / "beside.xml") == readFile(dir_ / "alone.xml"));
            EXPECT_TRUE(read == readFile(dir_ / "alone.xml"));
            EXPECT_EQ(conversion.xmlSize(), static_cast<long long>(read.size()));
        }
    }
}

namespace {

// The real file system, except that the writes of temporary files after the first are held until
// the test lets them go (or, should it never, for a few seconds once).
class HeldWrites : public platform::FileSystemWrapper {
public:
    HeldWrites() : previous_(platform::setFileSystem(this)) {}
    ~HeldWrites() override {
        release();
        platform::setFileSystem(previous_);
    }

    int appendTemporary(platform::TemporaryFile& file, const char* data, size_t size) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (appends_++ > 0 && !letGo_.wait_for(lock, std::chrono::seconds(3), [this] { return released_; }))
            released_ = true;  // the test failed to let go: the rest passes at once
        lock.unlock();
        return target().appendTemporary(file, data, size);
    }

    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        letGo_.notify_all();
    }

private:
    platform::FileSystem* previous_;
    std::mutex mutex_;
    std::condition_variable letGo_;
    int appends_ = 0;
    bool released_ = false;
};

}  // namespace

// A read beside the conversion returns the bytes inflated so far instead of waiting for its whole
// count: while the worker waits for the write of its second block, the first two blocks (16 KiB at
// most each) are all a read gets. A reader that then falls behind the blocks the worker keeps in
// memory reads on from the file, then the last blocks from memory again: every byte in order.
TEST_F(ConverterTest, ReaderBesideTheConversionGetsTheBytesInflatedSoFar) {
    const struct {
        const char* name;
        size_t xmlBytes;
        size_t firstRead;
        bool fallsBehind;  // waits for the whole conversion after its first read
    } cases[] = {
        {"keeping up", size_t(1) << 20, size_t(1) << 20, false},
        {"falling behind", size_t(6) << 20, 7, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xml = mediaProject(c.xmlBytes);
        ASSERT_FALSE(xml.empty());
        std::string read;
        QvResult result;
        {
            HeldWrites held;
            ProjectXmlConversion conversion;
            ASSERT_FALSE(conversion.start(path("project.prproj"), path("project.xml")).error);
            std::vector<char> block(c.firstRead);
            const std::streamsize first =
                conversion.xml().sgetn(block.data(), static_cast<std::streamsize>(block.size()));
            EXPECT_GT(first, 0);
            EXPECT_LE(first, static_cast<std::streamsize>(std::min(c.firstRead, size_t(32) << 10)));
            read.append(block.data(), static_cast<size_t>(std::max<std::streamsize>(first, 0)));
            held.release();
            for (int i = 0; c.fallsBehind && i < 20000 && !conversion.succeeded(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(!c.fallsBehind || conversion.succeeded());
            block.resize(300000);
            readToEnd(conversion.xml(), block, read);
            result = conversion.finish();
        }
        EXPECT_FALSE(result.error);
        EXPECT_EQ(read.size(), xml.size());
        EXPECT_TRUE(read == xml);
        EXPECT_TRUE(readFile(dir_ / "project.xml") == xml);
    }
}

// A reader that stops early (an exception in a tag callback) still gets the conversion's outcome,
// and the XML file is written whole.
TEST_F(ConverterTest, ConversionFinishesTheXmlAfterTheReaderStops) {
    const std::string xml = mediaProject(size_t(6) << 20);
    ASSERT_FALSE(xml.empty());
    ProjectXmlConversion conversion;
    ASSERT_FALSE(conversion.start(path("project.prproj"), path("project.xml")).error);
    char first[16];
    ASSERT_EQ(conversion.xml().sgetn(first, sizeof first), 16);
    EXPECT_FALSE(conversion.finish().error);
    EXPECT_TRUE(readFile(dir_ / "project.xml") == xml);

    ProjectXmlConversion missing;
    EXPECT_EQ(message(missing.start(path("absent.prproj"), path("absent.xml"))),
              "Can not open PrProj file : " + path("absent.prproj"));
}

// The command makes its conversion before it knows the paths, and may end before starting it (a
// refused option, a held lock): the worker then stops waiting, and nothing is opened or written.
TEST_F(ConverterTest, ConversionNeverStartedEndsWithoutWriting) {
    writeFile(dir_ / "project.prproj", "not read");
    { ProjectXmlConversion dropped; }
    {
        ProjectXmlConversion failed;
        EXPECT_EQ(message(failed.start(path("absent.prproj"), path("project.xml"))),
                  "Can not open PrProj file : " + path("absent.prproj"));
    }
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"project.prproj"});
}
