#include "prproj/projectPipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/AppFolders.h"
#include "core/AppVersion.h"
#include "core/FileOperations.h"
#include "core/HostId.h"
#include "core/cacheEntryLock.h"
#include "core/qvLogging.h"
#include "core/qvLogging_testkit.h"
#include "prproj/prprojXML_Converter.h"

namespace {

using platform::FileLock;
using platform::LockMode;

void writeAt(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

constexpr const char* kXml = "<?xml version=\"1.0\"?>\n<PremiereData Version=\"3\">\n</PremiereData>\n";

// A rewrite whose work copies the XML and whose report writes a results file, in a fresh
// application-data folder with an earlier run's entries left in the cache.
class ProjectRewriteTest : public ::testing::Test {
protected:
    TempAppDataEnv env;
    ScratchFolder work{"wf_pipeline_"};
    std::string cache = env.appDataFolder() + "/Cache";
    std::string extracted = cache + "/cmd_xmlExtractedFile";
    std::string corrected = cache + "/cmd_xmlCorrected";
    std::string projectIn = work.path("in.prproj");
    std::string results = work.path("results.json");
    std::vector<std::string> ran;

    ProjectRewriteTest() {
        work.write("in.xml", kXml);
        EXPECT_FALSE(convertXMLToPrproj(work.path("in.xml"), projectIn).error);
        qvUtf8String ignored;
        EXPECT_FALSE(getCacheFolder(ignored).error);
        writeAt(extracted, "earlier extracted");
        writeAt(corrected, "earlier corrected");
    }
    ~ProjectRewriteTest() override { setOtherRunWaitBound(m_bound); }

    ProjectRewrite rewrite(const std::string& projectOut) {
        ProjectRewrite r{LogSource{__FILE__, "command_test"}, "cmd", projectIn, projectOut};
        r.outputs = {{results, "Json Results File"}};
        r.prepare = {nullptr, [this](const RewriteXml&) { return ran.push_back("prepare"), QvResult(); }};
        r.work = {nullptr, [this](const RewriteXml& xml) {
                      ran.push_back("work");
                      *xml.correctedOut << readWholeFile(xml.extracted);
                      return QvResult();
                  }};
        r.report = {nullptr, [this](const RewriteXml&) {
                        ran.push_back("report");
                        return writeFileContent(results, "{\"success\": true}");
                    }};
        return r;
    }

    // The exit code and the standard-error text of a run.
    std::pair<int, std::string> run(const ProjectRewrite& r) {
        testing::internal::CaptureStderr();
        const int code = runProjectRewrite(r);
        return {code, testing::internal::GetCapturedStderr()};
    }

private:
    std::chrono::milliseconds m_bound = setOtherRunWaitBound(std::chrono::milliseconds(50));
};

TEST_F(ProjectRewriteTest, ARunInflatesWorksReportsAndDeflates) {
    const std::string out = work.path("out.prproj");
    EXPECT_EQ(run(rewrite(out)), std::make_pair(0, std::string()));
    EXPECT_EQ(ran, (std::vector<std::string>{"prepare", "work", "report"}));
    EXPECT_FALSE(convertPrprojToXML(out, work.path("out.xml")).error);
    EXPECT_EQ(readWholeFile(work.path("out.xml")), kXml);
    EXPECT_EQ(readWholeFile(corrected), kXml);
}

// A second run waits for the first; one that gives up has changed nothing, not even the earlier
// run's entries that the first may still be reading.
TEST_F(ProjectRewriteTest, ABusyEntryEndsTheRunBeforeAnythingChanges) {
    const struct {
        const std::string& entry;
        LockMode held;
        bool reuseExtracted;
        bool waits;
    } cases[] = {
        {extracted, LockMode::Exclusive, false, true}, {corrected, LockMode::Shared, false, true},
        {extracted, LockMode::Shared, false, true},    {extracted, LockMode::Exclusive, true, true},
        {extracted, LockMode::Shared, true, false},  // readers of an earlier run's XML go together
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry + (c.reuseExtracted ? " reused" : ""));
        FileLock other;
        ASSERT_EQ(other.tryLock(cacheEntryLockPath(c.entry), c.held), 0);
        writeAt(extracted, kXml);
        writeAt(corrected, "earlier corrected");
        ran.clear();
        ProjectRewrite r = rewrite(work.path("out.prproj"));
        r.reuseExtracted = c.reuseExtracted;
        const auto [code, err] = run(r);
        if (!c.waits) {
            EXPECT_EQ(code, 0) << err;
            continue;
        }
        EXPECT_EQ(code, 1);
        EXPECT_EQ(err, "Gave up waiting after 0 seconds for another run to release " + c.entry);
        EXPECT_TRUE(ran.empty());
        EXPECT_EQ(readWholeFile(extracted), kXml);
        EXPECT_EQ(readWholeFile(corrected), "earlier corrected");
    }
}

TEST_F(ProjectRewriteTest, FilesOfTheRunAreRefusedAsOutputs) {
    // Another command's entries are the program's own too, whether there or not.
    const std::string otherCorrected = cache + "/replaceStringByAnother_xmlCorrected";
    const std::string analysisXml = cache + "/prprojXMLTemp_job.xml";
    writeAt(analysisXml, "another command's XML");
    std::filesystem::create_hard_link(analysisXml, work.path("hard.prproj"));
    // A project out that is a link is checked where it leads, there or not.
    std::filesystem::create_symlink(corrected, work.path("link.prproj"));
    const std::string otherExtracted = cache + "/replaceStringByAnother_xmlExtractedFile";
    std::filesystem::create_symlink(otherExtracted, work.path("dangling.prproj"));
    std::filesystem::create_symlink("r.json", work.path("toResults.prproj"));
    // Links the system would not follow to their end: a loop, and a chain of 41.
    std::filesystem::create_symlink("self.prproj", work.path("self.prproj"));
    for (int i = 41; i > 0; --i)
        std::filesystem::create_symlink(i == 41 ? "out.prproj" : "c" + std::to_string(i + 1),
                                        work.path("c" + std::to_string(i)));
    const std::string tooMany = " : Too many levels of symbolic links";
    const struct {
        std::string results;
        std::string projectOut;
        std::string err;
    } cases[] = {
        {corrected, work.path("out.prproj"), "Json Results File is the same file as the Corrected XML : " + corrected},
        {cacheEntryLockPath(extracted), work.path("out.prproj"),
         "Json Results File is the same file as the Temp XML lock : " + cacheEntryLockPath(extracted)},
        {work.path("r.json"), extracted, "Prproj File Output is the same file as the Temp XML : " + extracted},
        {projectIn, projectIn, "Json Results File is the same file as the Prproj File Input : " + projectIn},
        {otherCorrected, work.path("out.prproj"),
         "Json Results File is the same file as the Corrected XML of -replaceStringByAnother : " + otherCorrected},
        {work.path("r.json"), work.path("hard.prproj"),
         "Prproj File Output is the same file as the Temp XML of -getProjectInfos : " + work.path("hard.prproj")},
        {work.path("r.json"), work.path("link.prproj"),
         "Prproj File Output is the same file as the Corrected XML : " + corrected},
        {work.path("r.json"), work.path("dangling.prproj"),
         "Prproj File Output is the same file as the Temp XML of -replaceStringByAnother : " + otherExtracted},
        {work.path("r.json"), work.path("toResults.prproj"),
         "Json Results File is the same file as the Prproj File Output : " + work.path("r.json")},
        {work.path("r.json"), work.path("self.prproj"), "Cannot open " + work.path("self.prproj") + tooMany},
        {work.path("r.json"), work.path("c1"), "Cannot open " + work.path("c1") + tooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const std::string before = readWholeFile(projectIn);
        ProjectRewrite r = rewrite(c.projectOut);
        r.outputs = {{c.results, "Json Results File"}};
        EXPECT_EQ(run(r), std::make_pair(1, c.err));
        EXPECT_TRUE(ran.empty());
        EXPECT_EQ(readWholeFile(corrected), "earlier corrected");
        EXPECT_EQ(readWholeFile(projectIn), before);
        EXPECT_EQ(readWholeFile(analysisXml), "another command's XML");
        EXPECT_FALSE(pathExists(otherCorrected));
        EXPECT_FALSE(pathExists(work.path("r.json")));
    }
    EXPECT_EQ(std::filesystem::read_symlink(work.path("link.prproj")), corrected);
    EXPECT_EQ(std::filesystem::read_symlink(work.path("self.prproj")), "self.prproj");
    EXPECT_EQ(std::filesystem::read_symlink(work.path("c41")), "out.prproj");
    EXPECT_FALSE(pathExists(work.path("out.prproj")));
    EXPECT_FALSE(pathExists(otherExtracted));
}

// A link as project out is written through: the file it leads to gets the project by a rename
// beside it, and the link stays.
TEST_F(ProjectRewriteTest, ALinkAsProjectOutIsWrittenThrough) {
    std::filesystem::create_directories(work.path("real/sub"));
    std::filesystem::create_directory_symlink(work.path("real/sub"), work.path("M"));
    writeAt(work.path("real/old.prproj"), "an older project");
    const struct {
        std::string link, leadsTo, target;
    } cases[] = {
        {"toIn.prproj", projectIn, projectIn},  // the project rewritten in place
        {"toOld.prproj", "real/old.prproj", work.path("real/old.prproj")},
        {"M/new.prproj", "../new.prproj", work.path("real/new.prproj")},  // a new file, beside the link's folder
        {"chain.prproj", "toOld.prproj", work.path("real/old.prproj")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        std::filesystem::create_symlink(c.leadsTo, work.path(c.link));
        EXPECT_EQ(run(rewrite(work.path(c.link))), std::make_pair(0, std::string()));
        EXPECT_EQ(std::filesystem::read_symlink(work.path(c.link)), c.leadsTo);
        ASSERT_FALSE(convertPrprojToXML(c.target, work.path("out.xml")).error);
        EXPECT_EQ(readWholeFile(work.path("out.xml")), kXml);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work.root()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(platform::kTemporaryPrefix)) << entry.path();
    }
}

// A test run whose extracted XML cannot be opened fails as the work opens it, and leaves the
// cache as it was: no corrected XML is made before its input is open.
TEST_F(ProjectRewriteTest, ATestRunWithoutExtractedXmlMakesNothing) {
    std::filesystem::remove(extracted);
    std::filesystem::remove(corrected);
    ProjectRewrite r = rewrite(work.path("out.prproj"));
    r.reuseExtracted = true;
    r.work.run = [](const RewriteXml& xml) {
        platform::InputFile input;
        if (QvResult opened = openInputFile(xml.extracted, input); opened.error) return opened;
        return QvResult("opened");
    };
    EXPECT_EQ(run(r).first, 1);
    EXPECT_FALSE(pathExists(corrected));
    EXPECT_FALSE(pathExists(work.path("out.prproj")));
}

// What reaches the project out is what the work wrote, however the corrected entry's name is
// used once the work is done: replaced by another project's XML, removed, or cut short.
TEST_F(ProjectRewriteTest, TheProjectOutIsWhatTheWorkWrote) {
    const std::string other = "<?xml version=\"1.0\"?>\n<PremiereData Version=\"3\">another</PremiereData>\n";
    const struct {
        const char* name;
        std::function<void(const std::string& entry)> meanwhile;
    } cases[] = {
        {"replaced", [&](const std::string& entry) { std::filesystem::rename(work.write("other.xml", other), entry); }},
        {"removed", [](const std::string& entry) { std::filesystem::remove(entry); }},
        {"cut short", [](const std::string& entry) { std::filesystem::resize_file(entry, 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = work.path("out.prproj");
        std::filesystem::remove(out);
        ProjectRewrite r = rewrite(out);
        r.work.run = [&](const RewriteXml& xml) {
            *xml.correctedOut << readWholeFile(xml.extracted) << std::flush;
            c.meanwhile(xml.corrected);
            return QvResult();
        };
        const auto [code, err] = run(r);
        ASSERT_EQ(code, 0) << err;
        ASSERT_FALSE(convertPrprojToXML(out, work.path("out.xml")).error);
        EXPECT_EQ(readWholeFile(work.path("out.xml")), kXml);
    }
}

// The corrected entry is made anew: a link planted there (in a test run, which removes no
// earlier entry first) is replaced, never written through.
TEST_F(ProjectRewriteTest, ALinkAtTheCorrectedEntryIsNotWrittenThrough) {
    const std::string victim = work.write("victim.xml", "the user's file");
    for (const bool reuseExtracted : {false, true}) {
        SCOPED_TRACE(reuseExtracted);
        writeAt(extracted, kXml);
        std::filesystem::remove(corrected);
        std::filesystem::create_symlink(victim, corrected);
        ProjectRewrite r = rewrite(work.path("out.prproj"));
        r.reuseExtracted = reuseExtracted;
        EXPECT_EQ(run(r), std::make_pair(0, std::string()));
        EXPECT_EQ(readWholeFile(victim), "the user's file");
        EXPECT_FALSE(std::filesystem::is_symlink(corrected));
        EXPECT_EQ(readWholeFile(corrected), kXml);
    }
}

// The results follow the project out: the report finds the whole project in place, and the log
// tells the steps in that order.
TEST_F(ProjectRewriteTest, ResultsAreWrittenOnceTheProjectOutIsInPlace) {
    initLogging(qvLogLevels::INFO, "Wrenfold_pipeline.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    const std::string out = work.path("out.prproj");
    ProjectRewrite r = rewrite(out);
    r.report.before = "Writing the results";
    const StepWork report = r.report.run;
    std::string projectSeen = "none";
    r.report.run = [&](const RewriteXml& xml) {
        if (!convertPrprojToXML(out, work.path("seen.xml")).error) projectSeen = readWholeFile(work.path("seen.xml"));
        return report(xml);
    };
    EXPECT_EQ(run(r), std::make_pair(0, std::string()));
    EXPECT_EQ(projectSeen, kXml);
    EXPECT_EQ(readWholeFile(results), "{\"success\": true}");
    std::vector<std::string> steps;
    for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_pipeline.log"))
        for (const char* step : {"Converting XML to Prproj", "Writing the results", "Process finished without error"})
            if (line.ends_with(step)) steps.push_back(step);
    EXPECT_EQ(steps, (std::vector<std::string>{"Converting XML to Prproj", "Writing the results",
                                               "Process finished without error"}));
}

// A project out that cannot be written ends the run before the report: no results, neither this
// run's nor an earlier one's.
TEST_F(ProjectRewriteTest, AProjectOutThatCannotBeWrittenLeavesNoResults) {
    const struct {
        std::string projectOut;
        std::string err;
    } cases[] = {
        {work.path("missing/out.prproj"), "Error when convertingXML to Prproj - Impossible to open the out stream"},
        {work.root(), "Error when convertingXML to Prproj - Impossible to open the out stream"},  // a folder
        {"/dev/full", "Error when convertingXML to Prproj - Impossible to write the out stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.projectOut);
        writeAt(results, "{\"an earlier run\": true}");
        ran.clear();
        EXPECT_EQ(run(rewrite(c.projectOut)), std::make_pair(1, c.err));
        EXPECT_EQ(ran, (std::vector<std::string>{"prepare", "work"}));
        EXPECT_FALSE(pathExists(results));
    }
}

// Results that cannot be written fail the command; the project out, already in place, stays.
TEST_F(ProjectRewriteTest, ResultsThatCannotBeWrittenLeaveTheProjectOut) {
    const std::string out = work.path("out.prproj");
    ProjectRewrite r = rewrite(out);
    r.report.run = [](const RewriteXml&) { return QvResult("Impossible to write JSON Replace and Fix Results File"); };
    EXPECT_EQ(run(r), std::make_pair(1, std::string("Impossible to write JSON Replace and Fix Results File")));
    ASSERT_FALSE(convertPrprojToXML(out, work.path("out.xml")).error);
    EXPECT_EQ(readWholeFile(work.path("out.xml")), kXml);
}

TEST_F(ProjectRewriteTest, NothingToDoEndsAfterThePreparation) {
    ProjectRewrite r = rewrite(work.path("out.prproj"));
    r.nothingToDo = [] { return true; };
    EXPECT_EQ(run(r), std::make_pair(0, std::string()));
    EXPECT_EQ(ran, (std::vector<std::string>{"prepare"}));
    EXPECT_FALSE(pathExists(results));
    EXPECT_FALSE(pathExists(work.path("out.prproj")));
}

}  // namespace
