/*
 * Tests qvApplySettingsChoice against a table of log levels and box states, and checks that only
 * boxes that exist are applied. Then it runs the real window modally. It checks that the close
 * box, Cancel and Escape all end as wxID_CANCEL and leave the options file byte for byte as
 * written, while OK rewrites it. It also checks that the guide's web view is created only when its
 * tab first shows, at its reserved sizer slot, and is reused afterwards.
 */
#include "gui/tqHostPopup.h"

#include <gtest/gtest.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/WrenfoldDebugOptions.h"
#include "core/qvLogging_testkit.h"
#include "gui/gui_testkit.h"
#include "gui/hxHost.h"
#include "gui/qvWXButton.h"
#include "gui/qvWXCheckbox.h"

namespace {

// Each case gives the starting level, the box state, the expected level and whether a change is
// reported. For example, {3, true, 2, true} lowers 3 to INFO (2), and {5, false, 5, false} is
// already off, so nothing changes.
TEST(qvSettingsChoiceTest, theDebugBoxLowersOrSwitchesOffTheLevel) {
    const struct {
        int level;
        bool box;
        int expectedLevel;
        bool changed;
    } cases[] = {
        {0, true, 0, false}, {1, true, 1, false}, {2, true, 2, false}, {3, true, 2, true},  {4, true, 2, true},
        {5, true, 2, true},  {0, false, 5, true}, {2, false, 5, true}, {4, false, 5, true}, {5, false, 5, false},
    };
    for (const auto& c : cases) {
        WrenfoldDebugOptions options;
        options.logLevel = c.level;
        qvSettingsChoice choice;
        choice.writeDebugLogs = c.box;
        EXPECT_EQ(qvApplySettingsChoice(options, choice), c.changed) << c.level << " " << c.box;
        EXPECT_EQ(options.logLevel, c.expectedLevel) << c.level << " " << c.box;
    }
}

TEST(qvSettingsChoiceTest, optionsTakeTheBoxesThatExist) {
    WrenfoldDebugOptions options;
    options.logLevel = 2;
    options.disableAutoUpdate = true;
    qvSettingsChoice choice;
    choice.writeDebugLogs = true;
    choice.disableAutoUpdate = true;
    choice.bypassDiskSecurity = true;
    EXPECT_TRUE(qvApplySettingsChoice(options, choice));
    EXPECT_TRUE(options.disableAutoUpdate);
    EXPECT_TRUE(options.bypassDiskSecurity);
    EXPECT_FALSE(options.reduceMemoryUsage);
    // Applying the same choice again reports no change, because every value already matches.
    EXPECT_FALSE(qvApplySettingsChoice(options, choice));
}

// ---- the window ----

class tqHostPopupTest : public GuiTest {
protected:
    // Shows the settings window modally, lets change alter it and close close it; the modal result.
    int runWindow(const std::function<void(tqHostPopup*)>& change, const std::function<void(tqHostPopup*)>& close) {
        // The desktop host supplies the window title and the user-guide URL that the popup uses.
        tqHost host(hxHostKind::Desktop);
        host.init();
        host.setupHostKind();
        auto* popup = new tqHostPopup(nullptr, host.m_windowTitle, wxPoint(0, 0), wxDefaultSize, &host,
                                      wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER);
        change(popup);
        // The close is queued with CallAfter so it runs inside ShowModal's event loop. Run before
        // ShowModal, there would be no modal loop for it to end.
        popup->CallAfter([popup, close] { close(popup); });
        const int result = popup->ShowModal();
        popup->Destroy();
        // Destroy only schedules deletion. processPending carries it out before the next case
        // builds a new window.
        processPending();
        return result;
    }

    static void click(wxWindow* button) {
        // A press and release two pixels inside the button, delivered as mouse events rather than
        // a command event.
        mouse(button, wxEVT_LEFT_DOWN, 2, 2);
        mouse(button, wxEVT_LEFT_UP, 2, 2);
    }

    static void pressEscape(wxWindow* window) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(window);
        // The key is handled synchronously through the window's own handler, so the close happens
        // before this returns.
        window->GetEventHandler()->ProcessEvent(key);
    }
};

TEST_F(tqHostPopupTest, onlyOkWritesTheOptionsFileAndEveryOtherWayOutEndsAsCancel) {
    const TempAppDataEnv appData;
    const std::string optionsPath = appData.appDataFolder() + "/Wrenfold_options.ini";
    const std::string original = "[General]\r\nlogging=WARN\r\n";
    const struct {
        const char* way;
        std::function<void(tqHostPopup*)> close;
        int result;
        bool written;
    } cases[] = {
        {"close box", [](tqHostPopup* popup) { popup->Close(); }, wxID_CANCEL, false},
        {"Cancel", [](tqHostPopup* popup) { click(popup->m_cancelButton); }, wxID_CANCEL, false},
        {"Escape", [](tqHostPopup* popup) { pressEscape(popup); }, wxID_CANCEL, false},
        {"OK", [](tqHostPopup* popup) { click(popup->m_okButton); }, wxID_OK, true},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(appData.appDataFolder());
        // The file and the global options are reset in every case, so a write from one case cannot
        // pass as the result of the next.
        std::ofstream(optionsPath, std::ios::binary) << original;
        getWrenfoldDebugOptions() = WrenfoldDebugOptions{};
        getWrenfoldDebugOptions().logLevel = qvLogLevels::WARN;

        // Every setting changed: logging (WARN goes to INFO when ticked) and the three options.
        const int result = runWindow(
            [](tqHostPopup* popup) {
                // The debug box is left as seeded. WARN is below DESACTIVATED, so it starts ticked
                // and OK turns WARN into INFO.
                popup->m_disableAutoUpdateCheckbox->m_checked = true;
                popup->m_bypassDiskSecurityCheckbox->m_checked = true;
                popup->m_reduceMemoryUsageCheckbox->m_checked = true;
            },
            c.close);
        EXPECT_EQ(result, c.result) << c.way;
        // The rewritten file uses "\n" line ends and "key = value", while the original has CRLF
        // and "key=value". Equality with the original therefore proves the file was not touched.
        EXPECT_EQ(readWholeFile(optionsPath),
                  c.written ? "[General]\nlogging = INFO\ndisableAutoUpdate = true\nbypassDiskSecurity = true\n"
                              "reduceMemoryUsage = true\n"
                            : original)
            << c.way;
    }
}

TEST_F(tqHostPopupTest, theGuidesWebViewIsMadeWhenItsTabIsFirstShownInItsPlace) {
    const TempAppDataEnv appData;
    tqHost host(hxHostKind::Desktop);
    host.init();
    host.setupHostKind();
    auto* popup = new tqHostPopup(nullptr, host.m_windowTitle, wxPoint(0, 0), wxDefaultSize, &host,
                                  wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER);
    EXPECT_EQ(popup->m_webView, nullptr);
    // Before the guide is shown there is no view, and the sizer holds only the three built pages.
    EXPECT_EQ(popup->m_pagesSizer->GetItemCount(), 3u);
    const wxSize before = popup->GetSize();

    popup->showPage(qvPopup::kUserGuidePage);
    // Without a web backend no view is created. Only the unchanged window size is checked below.
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        EXPECT_EQ(popup->m_webView, nullptr);
    } else {
        wxWebView* const view = popup->m_webView;
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->IsShown());
        EXPECT_EQ(view->GetCurrentURL().utf8_string(), host.m_userGuideUrl);
        // The third page: between the Settings and the About pages, widened by 15 pixels each side.
        ASSERT_EQ(popup->m_pagesSizer->GetItemCount(), 4u);
        const wxSizerItem* item = popup->m_pagesSizer->GetItem(std::size_t{2});
        EXPECT_EQ(item->GetWindow(), view);
        EXPECT_EQ(item->GetProportion(), 1);
        EXPECT_EQ(item->GetFlag(), wxEXPAND | wxLEFT | wxRIGHT);
        EXPECT_EQ(item->GetBorder(), -15);

        popup->showPage(1);
        EXPECT_FALSE(view->IsShown());
        // Switching away hides the view. Showing the guide again must reuse the same view and not
        // insert a fifth sizer item.
        popup->showPage(qvPopup::kUserGuidePage);
        EXPECT_EQ(popup->m_webView, view);
        EXPECT_EQ(popup->m_pagesSizer->GetItemCount(), 4u);
    }
    EXPECT_EQ(popup->GetSize(), before);
    popup->Destroy();
    processPending();
}

}  // namespace
