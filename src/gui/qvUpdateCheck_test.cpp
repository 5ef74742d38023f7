/*
 * Tests the update check's parts one at a time. It covers the parse of the leading changelog
 * number and the reading of one entry from zip archives written on the spot with
 * wxZipOutputStream. It covers the once-a-day stamp, whose age is set through its modification
 * time, and the thread's work, run directly against a local address with no server: first failing,
 * then cancelled before it starts. The last test builds a settings popup while HOME and
 * XDG_DATA_HOME point at a scratch folder, and checks that no check is planned or started and no
 * stamp or update folder appears.
 */
#include "gui/qvUpdateCheck.h"

#include <gtest/gtest.h>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "gui/gui_testkit.h"
#include "gui/hxHost.h"
#include "gui/tqHostPopup.h"
#include "platform/environment.h"
#include "platform/scratch_testkit.h"

namespace {

namespace fs = std::filesystem;

// A shouldContinue that never asks the work to stop, for the cases that must run to their end.
const auto always = [] { return true; };

TEST(qvChangelogNumberTest, takesTheDecimalNumberAtTheStartOfTheText) {
    // Each case pairs a text with the expected number. The cases giving 0 cover no digits, a lone
    // "+", zero, a minus or doubled plus sign, and values above 2,147,483,647 (2147483648 is one
    // past it, 4294967296 is 2^32). The last one has three bytes before the digits that are not
    // white space, so the number is not at the start.
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"433", 433},
        {" 433 words", 433},
        {"\t\r\n+12x", 12},
        {"00433", 433},
        {"2147483647", 2147483647},
        {"", 0},
        {"x", 0},
        {"+", 0},
        {"0", 0},
        {"-5", 0},
        {" - 5", 0},
        {"++5", 0},
        {"2147483648", 0},
        {"4294967296", 0},
        {"99999999999999999999999", 0},
        {"\xEF\xBB\xBF"
         "433",
         0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvChangelogNumber(c.text), c.number) << '"' << c.text << '"';
}

// ---- the archive ----

struct ZipItem {
    std::string name;
    std::string text;
    // folder makes writeZip add a directory entry and ignore text; stored writes the text
    // uncompressed (wxZIP_METHOD_STORE), so its bytes appear in the file exactly as given.
    bool folder = false;
    bool stored = false;
};

// Writes the items in order into a new zip at path and returns path, so a case can create and name
// its archive in one expression; -1 keeps the stream's default compression level and names are
// written as UTF-8.
std::string writeZip(const std::string& path, const std::vector<ZipItem>& items) {
    wxFFileOutputStream file(wxString::FromUTF8(path));
    wxZipOutputStream zip(file, -1, wxConvUTF8);
    for (const ZipItem& item : items) {
        if (item.folder) {
            zip.PutNextDirEntry(wxString::FromUTF8(item.name));
            continue;
        }
        // PutNextEntry takes ownership of the entry, so it is not deleted here.
        auto* entry = new wxZipEntry(wxString::FromUTF8(item.name));
        if (item.stored) entry->SetMethod(wxZIP_METHOD_STORE);
        zip.PutNextEntry(entry);
        zip.Write(item.text.data(), item.text.size());
    }
    // Closing the zip stream writes its central directory, and closing the file flushes it, both
    // before the path is handed back to be read.
    zip.Close();
    file.Close();
    return path;
}

TEST(qvReadChangelogNumberTest, readsOnlyTheNamedFileEntryWhole) {
    ScratchFolder scratch;
    // 16 MiB of spaces after the digits makes the entry 16,777,219 bytes, just over the limit, so
    // the size alone is what makes this case give 0.
    const std::string big = "433" + std::string(16 * 1024 * 1024, ' ');
    const struct {
        const char* what;
        std::vector<ZipItem> items;
        int number;
    } cases[] = {
        {"deflated", {{"Wrenfold.txt", " 433 words\nmore"}}, 433},
        {"stored", {{"Wrenfold.txt", "433", false, true}}, 433},
        {"after other entries", {{"Other.txt", "12"}, {"docs/", "", true}, {"Wrenfold.txt", "77"}}, 77},
        {"first of two", {{"Wrenfold.txt", "5"}, {"Wrenfold.txt", "6"}}, 5},
        {"folder of that name skipped", {{"Wrenfold.txt", "", true}, {"Wrenfold.txt", "9"}}, 9},
        {"only a folder", {{"Wrenfold.txt", "", true}}, 0},
        {"other letter case", {{"wrenfold.TXT", "433"}}, 0},
        {"in a sub-folder", {{"docs/Wrenfold.txt", "433"}}, 0},
        {"missing", {{"Other.txt", "433"}}, 0},
        {"empty", {{"Wrenfold.txt", ""}}, 0},
        {"negative", {{"Wrenfold.txt", "-5"}}, 0},
        {"too large a number", {{"Wrenfold.txt", "4294967296"}}, 0},
        {"not UTF-8 further on", {{"Wrenfold.txt", "433 caf\xE9"}}, 0},
        {"over 16 MB", {{"Wrenfold.txt", big}}, 0},
    };
    // Every case rewrites a.zip in the same scratch folder, and opening it for output starts it
    // empty, so no case sees another's entries.
    for (const auto& c : cases) {
        const std::string archive = writeZip(scratch.path("a.zip"), c.items);
        EXPECT_EQ(qvReadChangelogNumber(archive, "Wrenfold.txt", always), c.number) << c.what;
    }
}

TEST(qvReadChangelogNumberTest, aDamagedMissingOrForeignFileGivesNoNumber) {
    ScratchFolder scratch;
    const std::string archive = writeZip(scratch.path("a.zip"), {{"Wrenfold.txt", "433 ok", false, true}});
    std::string bytes = readWholeFile(archive);
    // The entry is stored, so its text lies in the file as it is; changing one byte keeps every
    // size but no longer matches the check sum recorded for the entry.
    bytes[bytes.find("433 ok")] = '5';  // the check sum no longer matches
    const struct {
        const char* what;
        std::string path;
        int number;
    } cases[] = {
        {"check sum", scratch.write("damaged.zip", bytes), 0},
        {"cut short", scratch.write("cut.zip", bytes.substr(0, bytes.find("433 ok") + 2)), 0},
        {"no zip", scratch.write("text.zip", "433 is no archive"), 0},
        {"missing", scratch.path("missing.zip"), 0},
        {"folder", scratch.root(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvReadChangelogNumber(c.path, "Wrenfold.txt", always), c.number) << c.what;
    // A shouldContinue that is false from the start gives 0 even for the intact archive, which
    // with always would give 433.
    EXPECT_EQ(qvReadChangelogNumber(archive, "Wrenfold.txt", [] { return false; }), 0);
}

// ---- the stamp ----

void setAge(const std::string& path, std::chrono::seconds age) {
    // Moves the modification time back by age; a negative age puts it in the future.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(qvUpdateStampTest, aCheckIsDueOnceADayFromTheStampsModification) {
    using namespace std::chrono_literals;
    ScratchFolder scratch;
    // The folder is passed with its trailing "/", as isUpdateCheckDue requires.
    const wxString folder = wxString::FromUTF8(scratch.root() + "/");
    EXPECT_TRUE(isUpdateCheckDue(folder)) << "no stamp";
    const std::string stamp = scratch.write(kUpdateStampName, "");
    const struct {
        std::chrono::seconds age;
        bool due;
    } cases[] = {{0s, false}, {23h, false}, {24h, true}, {25h, true}, {-1h, false}};
    for (const auto& c : cases) {
        setAge(stamp, c.age);
        EXPECT_EQ(isUpdateCheckDue(folder), c.due) << c.age.count();
    }
}

TEST(qvUpdateStampTest, touchingEmptiesTheStampAndNeverWritesThroughALink) {
    using namespace std::chrono_literals;
    ScratchFolder scratch;
    const wxString folder = wxString::FromUTF8(scratch.root() + "/");
    // The first touch creates the stamp in a folder that has none, after which a check is no
    // longer due.
    touchUpdateStamp(folder);
    const std::string stamp = scratch.path(kUpdateStampName);
    EXPECT_TRUE(fs::is_regular_file(stamp));
    EXPECT_FALSE(isUpdateCheckDue(folder));

    // An old stamp with content, two days back: touching must both empty it and renew its time.
    scratch.write(kUpdateStampName, "old content");
    setAge(stamp, 48h);
    touchUpdateStamp(folder);
    EXPECT_EQ(fs::file_size(stamp), 0u);
    EXPECT_FALSE(isUpdateCheckDue(folder));

    fs::remove(stamp);
    const std::string victim = scratch.write("victim.txt", "keep me");
    // The stamp is replaced by a symbolic link to another file; touching must leave that file's
    // content as it was.
    fs::create_symlink(victim, stamp);
    touchUpdateStamp(folder);
    EXPECT_EQ(readWholeFile(victim), "keep me");
}

// ---- the thread's work, without a server ----

TEST(qvRunChangelogCheckTest, aRefusedAddressFailsWithTheDownloadText) {
    ScratchFolder scratch;
    // An earlier copy of the archive, which the check removes before it downloads.
    scratch.write("Changelog_Wrenfold.zip", "earlier copy");
    // The test relies on nothing answering at this local address, so the transfer fails with the
    // download text.
    const qvChangelogRequest request{"http://127.0.0.1:9/Changelog_Wrenfold.zip", "Wrenfold.txt", scratch.root() + "/",
                                     "Changelog_Wrenfold.zip"};
    platform::UrlDownloadCancel cancel;
    const qvChangelogOutcome outcome = qvRunChangelogCheck(request, cancel, always);
    EXPECT_EQ(outcome.kind, qvChangelogOutcome::Kind::Failed);
    EXPECT_EQ(outcome.number, 0);
    // rfind at position 0 checks that failure starts with the download text; the reason after the
    // line break is not fixed.
    EXPECT_EQ(outcome.failure.rfind("Unable to download http://127.0.0.1:9/Changelog_Wrenfold.zip :\n", 0), 0u)
        << outcome.failure;
    // The archive is gone after a failure as well as after a success.
    EXPECT_FALSE(fs::exists(scratch.path("Changelog_Wrenfold.zip")));
}

TEST(qvRunChangelogCheckTest, aCancelledCheckDownloadsNothing) {
    ScratchFolder scratch;
    scratch.write("Changelog_Wrenfold.zip", "earlier copy");
    const qvChangelogRequest request{"https://127.0.0.1:9/Changelog_Wrenfold.zip", "Wrenfold.txt", scratch.root() + "/",
                                     "Changelog_Wrenfold.zip"};
    platform::UrlDownloadCancel cancel;
    // Cancelled before the call, and shouldContinue reads the same flag, so the check stops before
    // any transfer, yet the earlier copy is still removed.
    cancel.cancel();
    const qvChangelogOutcome outcome = qvRunChangelogCheck(request, cancel, [&] { return !cancel.isCancelled(); });
    EXPECT_EQ(outcome.kind, qvChangelogOutcome::Kind::Cancelled);
    EXPECT_FALSE(fs::exists(scratch.path("Changelog_Wrenfold.zip")));
}

// ---- the settings window ----

// Points HOME and XDG_DATA_HOME at a scratch folder for one test.
class ScratchHome {
public:
    // Saves whether each variable was set and its value, then points HOME at the scratch folder
    // and XDG_DATA_HOME at its data sub-folder.
    ScratchHome() {
        m_hadHome = platform::getEnvironmentVariable("HOME", m_home);
        m_hadData = platform::getEnvironmentVariable("XDG_DATA_HOME", m_data);
        platform::setEnvironmentVariable("HOME", m_scratch.root());
        platform::setEnvironmentVariable("XDG_DATA_HOME", m_scratch.root() + "/data");
    }
    // Puts each variable back to its old value, or unsets it when there was none, so later tests
    // see the environment as before.
    ~ScratchHome() {
        restore("HOME", m_hadHome, m_home);
        restore("XDG_DATA_HOME", m_hadData, m_data);
    }
    std::string path(const std::string& name) const { return m_scratch.path(name); }

private:
    static void restore(const char* name, bool had, const std::string& value) {
        if (had)
            platform::setEnvironmentVariable(name, value);
        else
            platform::unsetEnvironmentVariable(name);
    }
    // Declared as a member, so the folder is removed only after the destructor body has restored
    // the variables.
    ScratchFolder m_scratch;
    bool m_hadHome = false;
    bool m_hadData = false;
    std::string m_home;
    std::string m_data;
};

class SettingsWindowUpdateTest : public GuiTest {};

TEST_F(SettingsWindowUpdateTest, theSettingsWindowNeverChecks) {
    ScratchHome home;
    tqHost host(hxHostKind::Desktop);
    host.init();
    host.setupHostKind();
    host.m_userGuideUrl = "about:blank";
    // An address is set, so the check's absence cannot come from a missing address.
    host.m_changelogUrl = "https://127.0.0.1:9/Changelog_Wrenfold.zip";
    auto* popup = new tqHostPopup(m_frame, "settings", wxDefaultPosition, wxDefaultSize, &host, wxCAPTION);
    EXPECT_FALSE(popup->m_checkUpdatesOnBuild);
    EXPECT_EQ(popup->m_downloadThread, nullptr);
    // Called with no thread to close, as the popup would on closing.
    popup->DownloadThreadClose();
    popup->Destroy();
    // processPending lets the destroyed popup go away before the file checks.
    processPending();
    // Neither a stamp under the scratch data folder nor an update folder on the host may have
    // appeared.
    EXPECT_FALSE(fs::exists(home.path("data/Quorvane/qvUpdateCheck.stamp")));
    EXPECT_TRUE(host.m_updateFolder.empty());
}

}  // namespace
