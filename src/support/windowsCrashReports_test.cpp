/*
 * Tests the XML helpers, the event export against FixtureAppEventLog, and the report search
 * against a temporary tree. The export tests give the fixture events as eventNNNN.xml files in the
 * events folder, with optional .txt messages beside them, and list providers with publishers in
 * publishers.txt. exported also checks that no handle is left open. The report tests point
 * ProgramData at a folder in the temporary root and build WER folders there and under the home
 * folder. Each Report.wer gets a write time set relative to now.
 */
#include "support/windowsCrashReports.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>

#include "core/qvLogging_testkit.h"
#include "core/fixtureAppEventLog_testkit.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

namespace {

const std::vector<qvUtf8String> kApplications = {"Adobe Premiere Pro", "Adobe Media Encoder", "Wrenfold"};
const std::string kTextStart =
    "Application event log: crashes (1000) and hangs (1002) of the last 30 days, newest first\n"
    "Processes: \"Adobe Premiere Pro.exe\" \"Adobe Media Encoder.exe\" \"Wrenfold.exe\"\n\n";

// Attributes are single-quoted, the form getXmlAttribute reads. The application name sits in a
// Data element, where the export's substring match finds it.
std::string eventXml(int id, const std::string& time, const std::string& provider, const std::string& application) {
    return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='" + provider +
           "'/><EventID Qualifiers='0'>" + std::to_string(id) + "</EventID><Level>2</Level><TimeCreated SystemTime='" +
           time + "'/><Channel>Application</Channel></System><EventData><Data Name='AppName'>" + application +
           "</Data><Data Name='AppVersion'>25.0.0.1</Data></EventData></Event>";
}

// Gives n hours after midnight of the month's first day: n = 25 gives day 02 at 01:00, so a larger
// n is a later time for the n used here.
std::string timeOf(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "2026-12-%02dT%02d:00:00.0000000Z", 1 + n / 24, n % 24);
    return text;
}

class EventLogTest : public ::testing::Test {
protected:
    fs::path folder() const { return fs::path(env.root()) / "events"; }
    fs::path output() const { return fs::path(env.root()) / "events.txt"; }
    // Event n is the n-th oldest.
    void addEvent(int n, const std::string& xml, const char* message = nullptr) const {
        char name[32];
        std::snprintf(name, sizeof name, "event%04d", n);
        writeFile(folder() / (std::string(name) + ".xml"), xml);
        if (message) writeFile(folder() / (std::string(name) + ".txt"), message);
    }
    // Fails the test when the fixture still counts open handles after the export.
    std::string exported(FixtureAppEventLog& log) const {
        const QvResult result = exportAppCrashAndHangEvents(kApplications, output().string());
        EXPECT_FALSE(result.error) << result.messageText();
        EXPECT_EQ(log.openHandles(), 0u);
        return readWholeFile(output().string());
    }

    TempAppDataEnv env;
};

}  // namespace

TEST(getXmlAttribute, findsSingleQuotedValuesAfterTheElement) {
    const std::string xml = "<a Name='x'/><Provider Guid=\"{1}\" Name='Application Error' Other='y'/>";
    EXPECT_EQ(getXmlAttribute(xml, "<Provider", "Name"), "Application Error");
    EXPECT_EQ(getXmlAttribute(xml, "<a", "Name"), "x");
    EXPECT_EQ(getXmlAttribute(xml, "<Provider", "Guid"), "");
    EXPECT_EQ(getXmlAttribute(xml, "<Missing", "Name"), "");
    EXPECT_EQ(getXmlAttribute("<Provider Name='open", "<Provider", "Name"), "");
}

TEST(getXmlElementText, takesTheTextUpToTheClosingTag) {
    EXPECT_EQ(getXmlElementText("<EventID Qualifiers='0'>1000</EventID>", "EventID"), "1000");
    EXPECT_EQ(getXmlElementText("<EventID>1002</EventID>", "EventID"), "1002");
    EXPECT_EQ(getXmlElementText("<EventID>1002", "EventID"), "");
    EXPECT_EQ(getXmlElementText("<EventID", "EventID"), "");
    EXPECT_EQ(getXmlElementText("<Other>1</Other>", "EventID"), "");
}

// Before any FixtureAppEventLog exists, the query fails with error 50; with one, its queryError is
// reported. Neither case creates the output file.
TEST_F(EventLogTest, withoutAnEventLogTheQueryFailsAndNoFileIsWritten) {
    const QvResult result = exportAppCrashAndHangEvents(kApplications, output().string());
    EXPECT_EQ(result.messageText(), "EvtQuery failed on the Application event log, error 50");
    EXPECT_FALSE(fs::exists(output()));
    FixtureAppEventLog log(folder());
    log.queryError = 5;
    EXPECT_EQ(exportAppCrashAndHangEvents(kApplications, output().string()).messageText(),
              "EvtQuery failed on the Application event log, error 5");
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(EventLogTest, noMatchingEventSaysSo) {
    {
        FixtureAppEventLog log(folder());
        EXPECT_EQ(exported(log), kTextStart + "No crash or hang event found for these processes.\n");
        EXPECT_EQ(log.channel, u"Application");
        EXPECT_EQ(log.xpath,
                  u"*[System[(EventID=1000 or EventID=1002) and TimeCreated[timediff(@SystemTime) <= 2592000000]]]");
        // reverse must be true so the newest events come first.
        EXPECT_TRUE(log.reverse);
    }
    // A crash of another process matches no key, so the output is the same as with no event.
    addEvent(1, eventXml(1000, timeOf(1), "Application Error", "Photoshop.exe"));
    FixtureAppEventLog log(folder());
    EXPECT_EQ(exported(log), kTextStart + "No crash or hang event found for these processes.\n");
}

TEST_F(EventLogTest, writesMatchingEventsNewestFirstWithMessageOrXml) {
    // Only these two providers have publishers. "Windows Error Reporting" has none, so its event
    // is written as raw XML, and it is still opened just once because the null handle is cached.
    writeFile(folder() / "publishers.txt", "Application Error\nApplication Hang\n");
    const std::string hang = eventXml(1002, timeOf(3), "Application Hang", "ADOBE PREMIERE PRO.EXE");
    const std::string noMessage = eventXml(1000, timeOf(2), "Windows Error Reporting", "wrenfold.exe");
    addEvent(1, eventXml(1000, timeOf(1), "Application Error", "Adobe Media Encoder.exe"), "Faulting application AME");
    addEvent(2, noMessage);
    addEvent(3, hang, "The program stopped interacting");
    // Event 4 names "<name> Beta.exe", which does not contain "<name>.exe", so it is left out.
    // Event 3's upper-case name matches because both sides are lowercased.
    addEvent(4, eventXml(1000, timeOf(4), "Application Error", "Adobe Premiere Pro Beta.exe"), "not ours");
    FixtureAppEventLog log(folder());
    EXPECT_EQ(exported(log), kTextStart + "=== 2026-12-01T03:00:00.0000000Z - Event 1002 - Application Hang\n" +
                                 "The program stopped interacting\n\n" +
                                 "=== 2026-12-01T02:00:00.0000000Z - Event 1000 - Windows Error Reporting\n" +
                                 noMessage + "\n\n" +
                                 "=== 2026-12-01T01:00:00.0000000Z - Event 1000 - Application Error\n" +
                                 "Faulting application AME\n\n");
    EXPECT_EQ(log.publisherOpenings,
              (std::map<std::string, int>{
                  {"Application Error", 1}, {"Application Hang", 1}, {"Windows Error Reporting", 1}}));
}

TEST_F(EventLogTest, fiftyEventsAtMostAndAFailedBatchKeepsWhatCame) {
    writeFile(folder() / "publishers.txt", "Application Error\n");
    for (int n = 0; n < 60; ++n)
        addEvent(n, eventXml(1000, timeOf(n), "Application Error", "Wrenfold.exe"),
                 ("crash " + std::to_string(n)).c_str());
    auto messages = [](const std::string& text) {
        std::vector<std::string> found;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("crash ", 0) == 0) found.push_back(line.substr(6));
        return found;
    };
    {
        FixtureAppEventLog log(folder());
        const std::vector<std::string> all = messages(exported(log));
        ASSERT_EQ(all.size(), 50u);
        EXPECT_EQ(all.front(), "59");
        EXPECT_EQ(all.back(), "10");
        // The first batch of 32 writes 32 blocks. The second writes 18 more and closes the other
        // 14 unrendered, and no third batch is asked for, so the messages run from 59 down to 10.
        EXPECT_EQ(log.batchSizes, (std::vector<std::uint32_t>{32, 32}));
        EXPECT_EQ(log.publisherOpenings.at("Application Error"), 1);
    }
    FixtureAppEventLog log(folder());
    // The 40 blocks from before the failure (59 down to 20) are kept, and the file is still
    // written.
    log.failAfterEvents = 40;
    const std::vector<std::string> some = messages(exported(log));
    ASSERT_EQ(some.size(), 40u);
    EXPECT_EQ(some.back(), "20");
}

namespace {

class ErrorReportsTest : public ::testing::Test {
protected:
    ErrorReportsTest() { fs::create_directories(programData()); }
    fs::path userWer() const { return fs::path(env.root()) / "AppData/Local/Microsoft/Windows/WER"; }
    fs::path programData() const { return fs::path(env.root()) / "ProgramData"; }
    fs::path programWer() const { return programData() / "Microsoft/Windows/WER"; }
    // Sets Report.wer's write time to ageDays days and ageSeconds seconds before now; the dump
    // beside it does not count.
    void report(const fs::path& folder, int ageDays, int ageSeconds = 0) const {
        writeFile(folder / "Report.wer", "Version=1\r\n");
        writeFile(folder / "memory.hdmp", "raw");
        setModified(folder / "Report.wer", now - ageDays * 86400LL - ageSeconds);
    }
    std::vector<std::string> found() const {
        std::vector<std::string> out;
        // Map order is by folder name, so the expected lists are sorted by name, not by age.
        for (const auto& [name, path] : findWindowsErrorReports(kApplications)) {
            EXPECT_EQ(fs::path(path.c_str()).filename(), "Report.wer");
            out.push_back(name + " | " + fs::path(path.c_str()).parent_path().lexically_relative(env.root()).string());
        }
        return out;
    }

    TempAppDataEnv env;
    // ProgramData is an absolute folder in the temporary root, so its WER folder is scanned.
    ScopedEnvironmentVariable programDataVariable{"ProgramData", programData().c_str()};
    const long long now = std::time(nullptr);
};

}  // namespace

TEST_F(ErrorReportsTest, takesRecentReportsOfTheApplicationsByKind) {
    const fs::path archive = userWer() / "ReportArchive";
    report(archive / "AppCrash_Adobe Premiere P_1f2e3d_cab_0a1b", 1);
    report(archive / "appcrash_Adobe Premiere P_lower_kind", 1);
    report(archive / "AppCrash_Photoshop.exe_1", 1);
    report(archive / "BEX64_Adobe Premiere P_1", 1);
    report(archive / "AppCrashAdobe Premiere Pro", 1);
    report(archive / "Critical_WRENFOLD.exe_2", 2);
    report(archive / "AppCrash_Adobe Media Enc_old", 31);
    report(archive / "AppCrash_Adobe Media Enc_29", 29);
    writeFile(archive / "AppHang_Wrenfold_no_report/other.txt", "x");
    report(programWer() / "ReportQueue/AppHang_Adobe Media Enc_q", 3);
    // Links: a linked report folder, a linked "Report.wer".
    report(fs::path(env.root()) / "elsewhere/AppCrash_Wrenfold_x", 1);
    // Neither a linked report folder nor a linked Report.wer is taken, although the linked file is
    // recent and readable.
    fs::create_directory_symlink(fs::path(env.root()) / "elsewhere/AppCrash_Wrenfold_x",
                                 archive / "AppCrash_Wrenfold_linked");
    fs::create_directories(archive / "AppCrash_Wrenfold_file_link");
    fs::create_symlink(fs::path(env.root()) / "elsewhere/AppCrash_Wrenfold_x/Report.wer",
                       archive / "AppCrash_Wrenfold_file_link/Report.wer");

    // Kept: exact kinds with a matching name prefix (name case ignored), at most 30 days old, from
    // both WER folders. Left out: a lowercase kind, another application, a BEX64 kind, a name
    // without underscore, a 31-day-old report, a folder without Report.wer, and both links.
    EXPECT_EQ(found(),
              (std::vector<std::string>{
                  "AppCrash_Adobe Media Enc_29 | AppData/Local/Microsoft/Windows/WER/ReportArchive/"
                  "AppCrash_Adobe Media Enc_29",
                  "AppCrash_Adobe Premiere P_1f2e3d_cab_0a1b | AppData/Local/Microsoft/Windows/WER/"
                  "ReportArchive/AppCrash_Adobe Premiere P_1f2e3d_cab_0a1b",
                  "AppHang_Adobe Media Enc_q | ProgramData/Microsoft/Windows/WER/ReportQueue/AppHang_Adobe Media Enc_q",
                  "Critical_WRENFOLD.exe_2 | AppData/Local/Microsoft/Windows/WER/ReportArchive/"
                  "Critical_WRENFOLD.exe_2",
              }));
}

TEST_F(ErrorReportsTest, tenNewestOfAllFolders) {
    // Fifteen reports alternate between the two WER folders, report i being 60 * i seconds old.
    // The ten newest, 100 to 109, are taken across both folders.
    for (int i = 0; i < 15; ++i)
        report((i % 2 ? userWer() / "ReportQueue" : programWer() / "ReportArchive") /
                   ("AppCrash_Wrenfold.exe_" + std::to_string(100 + i)),
               0, 60 * i);
    std::vector<std::string> names;
    for (const std::string& line : found())
        names.push_back(line.substr(0, line.find(' ')));
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i)
        expected.push_back("AppCrash_Wrenfold.exe_" + std::to_string(100 + i));
    EXPECT_EQ(names, expected);
}

TEST_F(ErrorReportsTest, programDataOnlyWhenAbsolute) {
    report(programWer() / "ReportArchive/AppCrash_Wrenfold.exe_1", 0);
    EXPECT_EQ(found().size(), 1u);
    // From the root, "ProgramData" would reach the real tree, but none of these relative values is
    // scanned.
    ScopedWorkingFolder inRoot(env.root());
    for (const char* relative : {"ProgramData", "C:/ProgramData", ""}) {
        programDataVariable.set(relative);
        EXPECT_TRUE(found().empty()) << relative;
    }
    // Unset, the default "C:/ProgramData" is used. After the rename that path exists below the
    // working folder, and it is still skipped.
    programDataVariable.set(nullptr);
    fs::create_directories(fs::path(env.root()) / "C:");
    fs::rename(programData(), fs::path(env.root()) / "C:/ProgramData");
    EXPECT_TRUE(found().empty());
}

TEST_F(ErrorReportsTest, unreadableReportIsLeftOut) {
    // Permission bits do not bind root, so the unreadable case cannot be built.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    report(programWer() / "ReportArchive/AppCrash_Wrenfold.exe_1", 0);
    // With no permissions the file exists but cannot be read, and the report is left out.
    fs::permissions(programWer() / "ReportArchive/AppCrash_Wrenfold.exe_1/Report.wer", fs::perms::none);
    EXPECT_TRUE(found().empty());
}
