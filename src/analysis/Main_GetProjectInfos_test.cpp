#include "analysis/Main_GetProjectInfos.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystemWrapper_testkit.h"
#include "platform/scratch_testkit.h"
#include "prproj/prprojXML_Converter.h"
#include "prproj/prprojXML_ProjectInfosXML.h"

namespace {

TEST(AnalysisDriver, UnreadableXmlIsAFailure) {
    ProjectInfos infos;
    int readings = 0;
    AnalysisHooks hooks;
    hooks.readingEnded = [&readings](long long) { ++readings; };
    QvResult result = fillJsonWithAllProjectInfos(std::string(WF_SOURCE_DIR) + "/no/such/file.xml", infos, hooks);
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(infos.filePathToMediaInfos.empty());
    // A folder is not a readable XML either.
    result = fillJsonWithAllProjectInfos(WF_SOURCE_DIR, infos, hooks);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(readings, 0);
}

// The caller hears once that the reading has ended, with the XML's size, before the analysis
// fills the records.
TEST(AnalysisDriver, TellsOnceWhenTheReadingHasEnded) {
    ProjectInfos infos;
    std::size_t mediaWhenTold = 1;
    int readings = 0;
    long long toldBytes = 0;
    AnalysisHooks hooks;
    hooks.readingEnded = [&](long long xmlBytes) {
        ++readings;
        toldBytes = xmlBytes;
        mediaWhenTold = infos.filePathToMediaInfos.size();
    };
    const std::string xml = std::string(WF_SOURCE_DIR) + "/tests/fixtures/getProjectInfos/media_bins.xml";
    const QvResult result = fillJsonWithAllProjectInfos(xml, infos, hooks);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(toldBytes, static_cast<long long>(std::filesystem::file_size(xml)));
    EXPECT_EQ(mediaWhenTold, 0u);
    EXPECT_FALSE(infos.filePathToMediaInfos.empty());
}

// A caller that takes the model gets it once, whole and held by nobody else, after the records
// were built from it; the records come out as when the model is freed at once.
TEST(AnalysisDriver, HandsTheModelOverOnceTheRecordsAreBuilt) {
    const std::string xml = std::string(WF_SOURCE_DIR) + "/tests/fixtures/getProjectInfos/media_bins.xml";
    ProjectInfos freed;
    ASSERT_FALSE(fillJsonWithAllProjectInfos(xml, freed).error);

    ProjectInfos infos;
    std::vector<std::shared_ptr<ProjectInfosXML>> handed;
    std::size_t mediaWhenHanded = 0;
    AnalysisHooks hooks;
    hooks.modelDone = [&](std::shared_ptr<ProjectInfosXML> model) {
        handed.push_back(std::move(model));
        mediaWhenHanded = infos.filePathToMediaInfos.size();
    };
    ASSERT_FALSE(fillJsonWithAllProjectInfos(xml, infos, hooks).error);
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_NE(handed[0], nullptr);
    EXPECT_EQ(handed[0].use_count(), 1);
    EXPECT_FALSE(handed[0]->mediasInfos.empty());
    EXPECT_EQ(mediaWhenHanded, freed.filePathToMediaInfos.size());
    EXPECT_EQ(infos.filePathToMediaInfos.size(), freed.filePathToMediaInfos.size());
}

// What a call prints on standard output.
template <typename Call>
std::string standardOutputOf(Call call) {
    std::ostringstream out;
    struct Restore {
        std::streambuf* previous;
        ~Restore() { std::cout.rdbuf(previous); }
    } restore{std::cout.rdbuf(out.rdbuf())};
    call();
    return out.str();
}

// The real file system, with every commit of a written file held back a while; given an error, the
// commit then fails with it (the file abandoned, as a failed rename leaves nothing).
class SlowCommits : public platform::FileSystemWrapper {
public:
    explicit SlowCommits(int failWith = 0) : previous_(platform::setFileSystem(this)), failWith_(failWith) {}
    ~SlowCommits() override { platform::setFileSystem(previous_); }
    SlowCommits(const SlowCommits&) = delete;
    SlowCommits& operator=(const SlowCommits&) = delete;

    int commitTemporary(platform::TemporaryFile& file) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(failWith_ != 0 ? 300 : 500));
        if (failWith_ == 0) return target().commitTemporary(file);
        target().abandonTemporary(file);
        return failWith_;
    }

private:
    platform::FileSystem* previous_;
    int failWith_;
};

// The reading ends once the whole XML is read and checked, and the analysis runs while the file is
// committed; a commit that then fails is still the outcome: the conversion's error, no progress
// printed, no XML left.
TEST(AnalysisDriver, AFailedCommitOfTheXmlEndsTheAnalysisWithoutProgress) {
    ScratchFolder scratch("analysis_driver_");
    const std::string xml = std::string(WF_SOURCE_DIR) + "/tests/fixtures/getProjectInfos/media_bins.xml";
    const qvUtf8String project(scratch.path("project.prproj"));
    ASSERT_FALSE(convertXMLToPrproj(qvUtf8String(xml), project).error);
    const qvUtf8String xmlPath(scratch.path("project.xml"));

    QvResult conversionResult;
    QvResult result;
    const std::string printed = standardOutputOf([&] {
        SlowCommits failing(EIO);
        ProjectXmlConversion conversion;
        ASSERT_FALSE(conversion.start(project, xmlPath).error);
        ProjectInfos infos;
        result = fillJsonWithAllProjectInfos(conversion, infos, conversionResult);
    });
    EXPECT_TRUE(conversionResult.error);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(std::string(result.messageText()), "Can not write XML file : " + scratch.path("project.xml"));
    EXPECT_EQ(std::string(conversionResult.messageText()), std::string(result.messageText()));
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(std::filesystem::exists(scratch.path("project.xml")));
}

// A reading that ends while the converter is still committing the file prints its progress once
// the conversion has succeeded, the same lines as the reading of the finished file, whichever ends
// first: an XML of exactly the reader's first read, read whole, and one whose reading fails (a
// number out of range in its last element), printed up to the failure.
TEST(AnalysisDriver, ProgressOfAReadingDoneBeforeTheConversionIsPrinted) {
    const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";
    const std::string end = "</PremiereData>\n";
    const auto media = [](size_t at) { return "\t<Media ObjectUID=\"" + std::to_string(at) + "\" >\n\t</Media>\n"; };
    std::string firstRead = start;
    // Whole elements, then line feeds up to the size.
    while (firstRead.size() + media(firstRead.size()).size() + end.size() <= (size_t(256) << 10))
        firstRead += media(firstRead.size());
    firstRead.resize((size_t(256) << 10) - end.size(), '\n');
    firstRead += end;
    std::string failing = start;
    while (failing.size() < (size_t(200) << 10))
        failing += media(failing.size());
    failing +=
        "\t<VideoClip ObjectID=\"clip\" ClassID=\"v\" Version=\"11\">\n\t\t<Clip Version=\"18\">\n"
        "\t\t\t<InPoint>99999999999999999999</InPoint>\n\t\t</Clip>\n\t</VideoClip>\n" +
        end;
    const struct {
        const char* name;
        const std::string& xml;
        bool readingFails;
    } cases[] = {{"the reader's first read", firstRead, false}, {"a reading that fails", failing, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch("analysis_driver_");
        const std::string source = scratch.write("source.xml", c.xml);
        const qvUtf8String project(scratch.path("project.prproj"));
        ASSERT_FALSE(convertXMLToPrproj(qvUtf8String(source), project).error);
        const qvUtf8String xmlPath(scratch.path("project.xml"));
        // Read to its end or its failure: whether it failed.
        const auto read = [&](const auto& fill) {
            try {
                EXPECT_FALSE(fill().error);
                return false;
            } catch (const std::exception&) {
                return true;
            }
        };

        QvResult conversionResult;
        const std::string beside = standardOutputOf([&] {
            SlowCommits slow;
            ProjectXmlConversion conversion;
            ASSERT_FALSE(conversion.start(project, xmlPath).error);
            ProjectInfos infos;
            EXPECT_EQ(read([&] { return fillJsonWithAllProjectInfos(conversion, infos, conversionResult); }),
                      c.readingFails);
        });
        EXPECT_FALSE(conversionResult.error);
        ASSERT_TRUE(readWholeFile(xmlPath) == c.xml);
        ProjectInfos infos;
        const std::string fromFile = standardOutputOf(
            [&] { EXPECT_EQ(read([&] { return fillJsonWithAllProjectInfos(xmlPath, infos); }), c.readingFails); });
        EXPECT_NE(fromFile, "");
        EXPECT_EQ(beside, fromFile);
    }
}

// Whether the XML is expected small (split into lines on the reading thread), large (split ahead
// on a thread of its own) or of an unknown size, a whole project reads the same, and a project
// cut short fails with the same message and the same output.
TEST(AnalysisDriver, TheExpectedSizeChangesNothingOfTheOutcome) {
    ScratchFolder scratch("analysis_driver_");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PremiereData Version=\"3\">\n";
    for (int i = 0; xml.size() < (size_t(600) << 10); ++i)
        xml += "\t<Media ObjectUID=\"m" + std::to_string(i) + "\" >\n\t\t<FilePath>/media/clip" + std::to_string(i) +
               ".mov</FilePath>\n\t</Media>\n";
    xml += "</PremiereData>\n";
    const std::string source = scratch.write("source.xml", xml);
    const std::string whole = scratch.path("whole.prproj");
    ASSERT_FALSE(convertXMLToPrproj(qvUtf8String(source), qvUtf8String(whole)).error);
    const std::string cut = scratch.path("cut.prproj");
    std::filesystem::copy_file(whole, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 2);

    struct Outcome {
        bool failed = false;
        std::string message;
        std::string printed;
        size_t media = 0;
    };
    const auto read = [&](const std::string& project, long long xmlBytesExpected) {
        Outcome outcome;
        QvResult conversionResult;
        outcome.printed = standardOutputOf([&] {
            ProjectXmlConversion conversion;
            ASSERT_FALSE(conversion.start(qvUtf8String(project), qvUtf8String(scratch.path("project.xml"))).error);
            ProjectInfos infos;
            AnalysisHooks hooks;
            hooks.xmlBytesExpected = xmlBytesExpected;
            const QvResult result = fillJsonWithAllProjectInfos(conversion, infos, conversionResult, hooks);
            outcome.failed = result.error;
            outcome.message = std::string(result.messageText());
            outcome.media = infos.filePathToMediaInfos.size();
        });
        EXPECT_EQ(outcome.failed, bool(conversionResult.error));
        return outcome;
    };
    const long long kExpectedSizes[] = {0, static_cast<long long>(xml.size()), int64_t(1) << 40};
    for (const std::string& project : {whole, cut}) {
        const Outcome unknown = read(project, -1);
        EXPECT_EQ(unknown.failed, project == cut);
        if (project == whole) {
            EXPECT_NE(unknown.printed, "");
            EXPECT_GT(unknown.media, 0u);
        } else {
            EXPECT_NE(unknown.message, "");
        }
        for (const long long expected : kExpectedSizes) {
            const Outcome outcome = read(project, expected);
            EXPECT_EQ(outcome.failed, unknown.failed) << project << " expected " << expected;
            EXPECT_EQ(outcome.message, unknown.message) << project << " expected " << expected;
            EXPECT_EQ(outcome.printed, unknown.printed) << project << " expected " << expected;
            EXPECT_EQ(outcome.media, unknown.media) << project << " expected " << expected;
        }
    }
}

}  // namespace
