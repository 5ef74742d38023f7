/*
 * Tests the settings window's base and its application object through RecordingPopup, which
 * overrides openFiles and onPageChanged to record each call. buildBaseUI is never called, so tests
 * that switch pages make the panels themselves with withPages. qvPopupAppTest adds a second
 * qvPopupApp while the test program stays the toolkit's application, and reads back the log file
 * to check what each announcement wrote. hxHostDialogTest builds the About page alone and checks
 * its text, links, version label and logo.
 */
#include "gui/qvPopup.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging_testkit.h"
#include "gui/gui_testkit.h"
#include "gui/hxHost.h"
#include "gui/hxHostDialog.h"

namespace {

// A popup that records what the base hands to its virtual operations. Tests that need pages
// make them by hand (no web view): see withPages.
class RecordingPopup : public qvPopup {
public:
    explicit RecordingPopup(hxHost* host)
        : qvPopup(nullptr, "popup test", wxPoint(0, 0), wxDefaultSize, host, wxCAPTION | wxRESIZE_BORDER) {}

    void onPageChanged(bool byUser) override { m_pageChanges.push_back(byUser); }
    // Each call is stored as its own list, so a test can tell one call with three files from three
    // calls with one file each.
    void openFiles(const wxArrayString& files) override { m_openedFiles.emplace_back(files.begin(), files.end()); }

    // The three panels and the About page that showPage switches between.
    void withPages() {
        m_mainPanel = new wxPanel(this);
        m_page0Panel = new wxPanel(m_mainPanel);
        m_page1Panel = new wxPanel(m_mainPanel);
        m_aboutPage = new hxHostDialog(this, m_mainPanel, wxID_ANY);
    }

    std::vector<bool> m_pageChanges;
    std::vector<std::vector<wxString>> m_openedFiles;  // one entry per call of openFiles
};

class qvPopupTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The descriptor is set up before the popup is made, since the popup keeps a pointer to
        // it.
        m_host.init();
        m_host.setupHostKind();
        m_popup = new RecordingPopup(&m_host);
    }
    void TearDown() override {
        // Destroy rather than delete, as for any top-level window, and before the base class's
        // teardown.
        m_popup->Destroy();
        GuiTest::TearDown();
    }

    tqHost m_host{hxHostKind::Desktop};
    RecordingPopup* m_popup = nullptr;
};

TEST_F(qvPopupTest, fitToContentAdds32EachWayCapsEachSideAt1024AndMakesItTheMinimum) {
    const struct {
        wxSize spacer;  // what the sizer computes from its content
        wxSize setMin;  // the minimum set on the sizer
        wxSize expected;
    } cases[] = {
        {{400, 300}, wxDefaultSize, {432, 332}},
        {{400, 300}, {600, 100}, {632, 332}},  // the larger of computed and set, in each direction
        {{992, 992}, wxDefaultSize, {1024, 1024}},
        {{1040, 200}, wxDefaultSize, {1024, 232}},
        {{200, 2000}, wxDefaultSize, {232, 1024}},
    };
    // Worked numbers: 400 x 300 gives 432 x 332; with a set minimum of 600 x 100 the content
    // counts as 600 x 300, giving 632 x 332; 992 + 32 lands exactly on 1024; 1040 + 32 = 1072 and
    // 2000 + 32 = 2032 are cut to 1024 while the other side still gets its 32.
    for (const auto& c : cases) {
        wxBoxSizer sizer(wxVERTICAL);
        sizer.Add(c.spacer.x, c.spacer.y);
        sizer.SetMinSize(c.setMin);
        // Cleared so the minimum that fitToContent set in the previous case does not carry into
        // this one.
        m_popup->SetMinSize(wxDefaultSize);
        m_popup->fitToContent(&sizer);
        EXPECT_EQ(m_popup->GetSize(), c.expected) << c.spacer.x << "x" << c.spacer.y;
        // The size reached is also the minimum, so the window cannot be shrunk below its content.
        EXPECT_EQ(m_popup->GetMinSize(), c.expected) << c.spacer.x << "x" << c.spacer.y;
    }
}

TEST_F(qvPopupTest, onlyTheTabBarsOwnEventsChangeThePage) {
    m_popup->withPages();
    // Page 1 is shown first and the record cleared, so only changes caused by the tab events below
    // are counted.
    m_popup->showPage(1);
    m_popup->m_pageChanges.clear();

    // Events with any identifier other than 0 are ignored even though they ask for the About page:
    // the page, the record and the visible panel all stay as they were.
    for (int id : {1, -1, 5}) {
        wxCommandEvent event(wxEVT_RADIOBUTTON, id);
        event.SetInt(qvPopup::kAboutPage);
        m_popup->onTabSelected(event);
        EXPECT_EQ(m_popup->m_currentPage, 1) << id;
    }
    EXPECT_TRUE(m_popup->m_pageChanges.empty());
    EXPECT_TRUE(m_popup->m_page1Panel->IsShown());
    EXPECT_FALSE(m_popup->m_aboutPage->IsShown());

    // Identifier 0 is the one accepted; the event's integer carries the page asked for.
    wxCommandEvent fromTheBar(wxEVT_RADIOBUTTON, 0);
    fromTheBar.SetInt(qvPopup::kAboutPage);
    m_popup->onTabSelected(fromTheBar);
    EXPECT_EQ(m_popup->m_currentPage, qvPopup::kAboutPage);
    // One selection from the bar is expected to give two onPageChanged calls, byUser false and
    // then true.
    EXPECT_EQ(m_popup->m_pageChanges, (std::vector<bool>{false, true}));
    // Switching hides the previous page's panel and shows the About page.
    EXPECT_FALSE(m_popup->m_page1Panel->IsShown());
    EXPECT_TRUE(m_popup->m_aboutPage->IsShown());
}

// ---- application object ----

// An application object of its own beside the test program's, which stays the toolkit's
// application; logging at INFO into a fresh log folder.
class qvPopupAppTest : public qvPopupTest {
protected:
    void SetUp() override {
        qvPopupTest::SetUp();
        // Logs at INFO into a named file so newLogLines can read back what the application object
        // wrote.
        initLogging(qvLogLevels::INFO, "popup_app_test.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
        // Making a qvPopupApp can change the toolkit's registered application, so the test
        // program's instance is saved before and put back after.
        wxAppConsole* const testApp = wxApp::GetInstance();
        m_app = std::make_unique<qvPopupApp>();
        wxApp::SetInstance(testApp);
    }
    void TearDown() override {
        // Destroying the object can change the registered instance too, so it is restored the same
        // way.
        wxAppConsole* const testApp = wxApp::GetInstance();
        m_app.reset();
        wxApp::SetInstance(testApp);
        qvPopupTest::TearDown();
    }

    // The lines logged under the unit qvPopup since the last call, each from its function name on.
    std::vector<std::string> newLogLines() {
        std::vector<std::string> lines;
        const std::vector<std::string> all = readLines(m_appData.logFolder() + "/popup_app_test.log");
        // Starts at m_linesSeen so only lines written since the last call are looked at.
        for (std::size_t i = m_linesSeen; i < all.size(); ++i) {
            // The trailing space keeps a longer unit name that begins with qvPopup, such as
            // qvPopupApp, from matching the marker.
            const std::size_t unit = all[i].find("|qvPopup ");
            if (unit == std::string::npos) continue;
            // The next "| " after the marker comes before the function name; the slice starts two
            // characters later, giving for example "MacOpenFile|qvPopupApp - MacOpenFile :
            // /media/c.mov".
            const std::size_t function = all[i].find("| ", unit + 1);
            if (function != std::string::npos) lines.push_back(all[i].substr(function + 2));
        }
        // Every line read counts as seen, skipped ones included, so the next call starts after all
        // of them.
        m_linesSeen = all.size();
        return lines;
    }

    static std::vector<wxString> list(std::initializer_list<const char*> files) {
        std::vector<wxString> result;
        for (const char* file : files)
            result.push_back(wxString::FromUTF8(file));
        return result;
    }
    static wxArrayString array(std::initializer_list<const char*> files) {
        wxArrayString result;
        for (const char* file : files)
            result.Add(wxString::FromUTF8(file));
        return result;
    }
    // Copies the pending list into a vector so it compares directly with list().
    std::vector<wxString> pending() const { return {m_app->m_pendingFiles.begin(), m_app->m_pendingFiles.end()}; }

    TempAppDataEnv m_appData;
    std::unique_ptr<qvPopupApp> m_app;
    std::size_t m_linesSeen = 0;
};

TEST_F(qvPopupAppTest, filesWaitForAPopupWhichGetsThemAllOnRegisteringAndLaterOnesAtOnce) {
    // The second name holds a space and a non-ASCII letter, made from UTF-8 on both sides, and
    // must come through the list and the log unchanged.
    m_app->MacOpenFiles(array({"/media/a.mov", "/media/b é.mov"}));
    m_app->MacOpenFile("/media/c.mov");
    EXPECT_EQ(pending(), list({"/media/a.mov", "/media/b é.mov", "/media/c.mov"}));
    // MacOpenFiles writes a header line with nothing after the colon, then one indented line per
    // file; MacOpenFile writes its own line and then the MacOpenFiles lines for a one-file list.
    EXPECT_EQ(newLogLines(), (std::vector<std::string>{
                                 "MacOpenFiles|qvPopupApp - MacOpenFiles : ",
                                 "MacOpenFiles|  - /media/a.mov",
                                 "MacOpenFiles|  - /media/b é.mov",
                                 "MacOpenFile|qvPopupApp - MacOpenFile : /media/c.mov",
                                 "MacOpenFiles|qvPopupApp - MacOpenFiles : ",
                                 "MacOpenFiles|  - /media/c.mov",
                             }));

    // Registering hands over the whole pending list and keeps it.
    m_app->SetPopup(m_popup);
    EXPECT_EQ(m_app->m_popup, m_popup);
    // The popup gets all three pending files in a single openFiles call.
    EXPECT_EQ(m_popup->m_openedFiles,
              (std::vector<std::vector<wxString>>{list({"/media/a.mov", "/media/b é.mov", "/media/c.mov"})}));
    EXPECT_EQ(pending(), list({"/media/a.mov", "/media/b é.mov", "/media/c.mov"}));
    // Registering writes one log line and none for the files it hands over.
    EXPECT_EQ(newLogLines(), std::vector<std::string>{"SetPopup|qvPopupApp - SetPopup"});

    // Files announced once a popup is registered go straight to it, and only they.
    m_popup->m_openedFiles.clear();
    // Each announcement becomes its own openFiles call, and the pending list does not grow.
    m_app->MacOpenFiles(array({"/media/d.mov"}));
    m_app->MacOpenFile("/media/e.mov");
    EXPECT_EQ(m_popup->m_openedFiles,
              (std::vector<std::vector<wxString>>{list({"/media/d.mov"}), list({"/media/e.mov"})}));
    EXPECT_EQ(pending(), list({"/media/a.mov", "/media/b é.mov", "/media/c.mov"}));

    // With the popup taken back, files wait again behind the earlier ones.
    m_app->SetPopup(nullptr);
    m_app->MacOpenFile("/media/f.mov");
    // f.mov lands after the three files still pending from before registration.
    EXPECT_EQ(pending(), list({"/media/a.mov", "/media/b é.mov", "/media/c.mov", "/media/f.mov"}));
    // The popup that was taken back received nothing more.
    EXPECT_EQ(m_popup->m_openedFiles.size(), 2u);
}

TEST_F(qvPopupAppTest, theOtherAnnouncementsOnlyLog) {
    const struct {
        const char* name;
        std::function<void(qvPopupApp&)> call;
        const char* line;
    } cases[] = {
        {"new file", [](qvPopupApp& app) { app.MacNewFile(); }, "MacNewFile|qvPopupApp - MacNewFile"},
        {"address", [](qvPopupApp& app) { app.MacOpenURL("https://www.quorvane.example/a?b=c"); },
         "MacOpenURL|qvPopupApp - MacOpenUrl : https://www.quorvane.example/a?b=c"},
        {"reopen", [](qvPopupApp& app) { app.MacReopenApp(); }, "MacReopenApp|qvPopupApp - MacReopenApp"},
    };
    // Each announcement is tried both without and with a registered popup.
    for (const bool registered : {false, true}) {
        m_app->SetPopup(registered ? m_popup : nullptr);
        // Cleared after registering, so the checks below see only what the announcements did, not
        // what SetPopup handed over.
        m_popup->m_openedFiles.clear();
        // Discards the lines that registering logged, so each case compares exactly one line.
        newLogLines();
        for (const auto& c : cases) {
            c.call(*m_app);
            // Each announcement writes exactly one line naming itself, with the address repeated
            // for MacOpenURL.
            EXPECT_EQ(newLogLines(), std::vector<std::string>{c.line}) << c.name;
        }
        // None of these three announcements touches the pending list or the popup.
        EXPECT_TRUE(m_app->m_pendingFiles.empty()) << registered;
        EXPECT_TRUE(m_popup->m_openedFiles.empty()) << registered;
    }
}

// ---- About page ----

class hxHostDialogTest : public qvPopupTest {
protected:
    void SetUp() override {
        qvPopupTest::SetUp();
        // As the launch does before it builds the window.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    }

    // Each call makes a new page inside the popup; tests that build several pages destroy each
    // one.
    hxHostDialog* buildPage() { return new hxHostDialog(m_popup, m_popup, wxID_ANY); }

    // The URL attached to the first occurrence of shown in the page's text; empty when none.
    static wxString urlOf(wxRichTextCtrl* text, const wxString& shown) {
        // Only the first occurrence is checked.
        const int at = text->GetValue().Find(shown);
        // The markers in angle brackets cannot be a URL, so a failure message shows which step
        // failed instead of passing as an empty link.
        if (at == wxNOT_FOUND) return "<not in the text>";
        wxRichTextAttr attr;
        if (!text->GetStyle(at, attr)) return "<no style>";
        // The style at the first character of the match carries the link, if there is one.
        return attr.GetURL();
    }
};

TEST_F(hxHostDialogTest, theTextNamesTheProductPageThenEachCreditOnItsOwnLineWithItsLink) {
    hxHostDialog* page = buildPage();
    const wxString text = page->m_infoText->GetValue();

    // The text opens with the product page, a blank line, "Using :" and one line per credit in the
    // form "name : link text", then a blank line.
    wxString expected = "More Infos on : " + m_host.m_productPageUrl + "\n\nUsing :";
    for (const CreditEntry& credit : m_host.m_credits)
        expected += "\n" + wxString::FromUTF8(credit.name) + " : " + wxString::FromUTF8(credit.linkText);
    expected += "\n\n";
    // Asserted so that a descriptor with no credits cannot pass with an empty credit section.
    ASSERT_EQ(m_host.m_credits.size(), 4u);
    EXPECT_TRUE(text.StartsWith(expected)) << text;
    // The maker's sign-off: one line of three links, then the closing line break.
    const wxString signOff = text.Mid(expected.length());
    EXPECT_EQ(signOff.Freq('\n'), 1) << signOff;
    EXPECT_TRUE(signOff.EndsWith("WWW | LinkedIn | YouTube\n")) << signOff;

    // Each shown link text must carry its own URL as the rich text's link attribute.
    EXPECT_EQ(urlOf(page->m_infoText, m_host.m_productPageUrl), m_host.m_productPageUrl);
    for (const CreditEntry& credit : m_host.m_credits)
        EXPECT_EQ(urlOf(page->m_infoText, wxString::FromUTF8(credit.linkText)).utf8_string(), credit.url);
    for (const char* maker : {"WWW", "LinkedIn", "YouTube"})
        EXPECT_TRUE(urlOf(page->m_infoText, maker).StartsWith("https://www.quorvane.example/")) << maker;
    // Plain text between the links carries no URL at all.
    EXPECT_EQ(urlOf(page->m_infoText, "Using :"), "");

    EXPECT_EQ(page->m_versionLabel->GetLabel(), "Version 3.2.5 (Build 432)");
    // With the program's own PNG the logo is made.
    EXPECT_NE(page->m_logo, nullptr);
}

TEST_F(hxHostDialogTest, aLogoThatIsEmptyOrNotAPngLeavesThePageWithoutOne) {
    // sizeof counts the terminating null, so 17 bytes are passed.
    static const unsigned char notPng[] = "GIF89a not a png";
    // Kept to borrow the program's data pointer for the zero-size case and to rebuild nothing
    // else.
    const PngBytes program = m_host.m_logoPng;
    // Three logos that must fail: the program's own bytes with size 0, bytes that are not PNG, and
    // a default PngBytes.
    for (const PngBytes logo : {PngBytes{program.data, 0}, PngBytes{notPng, sizeof notPng}, PngBytes{}}) {
        m_host.m_logoPng = logo;
        hxHostDialog* page = buildPage();
        EXPECT_EQ(page->m_logo, nullptr) << logo.size;
        // The version label is built whether or not a logo is.
        EXPECT_EQ(page->m_versionLabel->GetLabel(), "Version 3.2.5 (Build 432)");
        // Each page is destroyed before the next one is built.
        page->Destroy();
    }
}

TEST_F(hxHostDialogTest, buildingThePageLeavesTheProcessLocaleAsItWas) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // A locale other than the start-up one, so a page that reset the locale would be noticed.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    buildPage();
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
    // Puts back the locale the process had, so later tests run as before.
    std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
