/*
 * Runs the settings popup and its application object. qvPopupApp keeps the files the system asks
 * it to open under its mutex until a popup is registered, then hands them over. qvPopup is a modal
 * dialog: buildBaseUI creates the panels, the tab bar and the bottom bar, and finishLayout, which
 * relies on all of them, stacks them, measures the pages and sizes the window. Pages switch
 * through showPage, and the guide's web view is made on the first visit. Every close goes through
 * closeWith, which ends the background changelog download that checkForUpdates started and whose
 * result arrives as EVT_CHANGELOG_RESULT.
 */
#include "gui/qvPopup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "core/AppFolders.h"
#include "core/qvLogging.h"
#include "gui/hxHost.h"
#include "gui/guideView.h"
#include "gui/hxHostDialog.h"
#include "gui/qvMutexHold.h"
#include "gui/qvNavigation.h"
#include "gui/qvUpdateCheck.h"
#include "gui/qvWXButton.h"
#include "gui/qvWXColor.h"

namespace {

// Logs under the popup's own unit, as the application's lines have always read.
#define POPUP_LOG(function, message) QV_LOG_AS(qvLogLevels::INFO, "qvPopup", function, message)

constexpr const char* kMakerDomain = "quorvane.example";
constexpr const char* kMakerSite = "https://www.quorvane.example/";
// Caps each side of the popup in fitToContent and sets the width of the page area in finishLayout.
constexpr int kMaxPopupSide = 1024;

// The separator line between the pages and the bottom bar.
class nxLinePanel : public wxPanel {
public:
    explicit nxLinePanel(wxWindow* parent)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel") {}
};

}  // namespace

// ---- application object ----

qvPopupApp::qvPopupApp() = default;
qvPopupApp::~qvPopupApp() = default;

bool qvPopupApp::OnInit() {
    POPUP_LOG("OnInit", "qvPopupApp - OnInit");
    return wxApp::OnInit();
}

int qvPopupApp::OnExit() {
    POPUP_LOG("OnExit", "qvPopupApp - OnExit");
    return wxApp::OnExit();
}

// Holds the same mutex as MacOpenFiles. A file request that arrives while a popup is being
// registered therefore either lands in the pending list before the hand-over or goes straight to
// the popup.
void qvPopupApp::SetPopup(qvPopup* popup) {
    POPUP_LOG("SetPopup", "qvPopupApp - SetPopup");
    qvMutexHold hold(m_mutex);
    m_popup = popup;
    // Registering no popup leaves nothing to hand the files to; they stay pending.
    if (m_popup) m_popup->openFiles(m_pendingFiles);
}

void qvPopupApp::MacNewFile() { POPUP_LOG("MacNewFile", "qvPopupApp - MacNewFile"); }

// Wraps the single path in a one-element array, so both entry points share the locking and
// queueing in MacOpenFiles.
void qvPopupApp::MacOpenFile(const wxString& file) {
    POPUP_LOG("MacOpenFile", "qvPopupApp - MacOpenFile : " + file.utf8_string());
    MacOpenFiles(wxArrayString(1, &file));
}

// Logs before taking the lock. With a popup registered, the files go straight to it; otherwise
// they are appended to m_pendingFiles for SetPopup to hand over.
void qvPopupApp::MacOpenFiles(const wxArrayString& files) {
    POPUP_LOG("MacOpenFiles", "qvPopupApp - MacOpenFiles : ");
    for (const wxString& file : files)
        POPUP_LOG("MacOpenFiles", "  - " + file.utf8_string());
    qvMutexHold hold(m_mutex);
    if (m_popup) {
        m_popup->openFiles(files);
        return;
    }
    for (const wxString& file : files)
        m_pendingFiles.Add(file);
}

void qvPopupApp::MacOpenURL(const wxString& url) {
    POPUP_LOG("MacOpenURL", "qvPopupApp - MacOpenUrl : " + url.utf8_string());
}

void qvPopupApp::MacReopenApp() { POPUP_LOG("MacReopenApp", "qvPopupApp - MacReopenApp"); }

// ---- popup ----

qvPopup::qvPopup(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size, hxHost* host,
                 long style)
    : wxDialog(parent, wxID_ANY, title, position, size, style, "dialog"), m_host(host), m_palette(host) {
    // Escape is the popup's own key (see onKeyDown), never the dialog's default cancel.
    SetEscapeId(wxID_NONE);
    // These handlers take focus-loss and activation events without calling Skip, so the events are
    // treated as handled.
    Bind(wxEVT_KILL_FOCUS, [](wxFocusEvent&) {});
    Bind(wxEVT_ACTIVATE, [](wxActivateEvent&) {});
    // A close from the window manager counts as neither a button nor an acceptance, and it takes
    // the same closeWith path as the Cancel button.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { closeWith(false, false, wxID_CANCEL); });
    // Close(true) raises the close event bound above, so the exit menu item also ends in
    // closeWith.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(true); }, wxID_EXIT);
}

// Every closing path has ended the download already; a popup destroyed without closing must not
// leave a thread that could still queue its result to it.
qvPopup::~qvPopup() { DownloadThreadClose(); }

// These hooks do nothing here: canClose always allows the close, and the others ignore their
// arguments.
void qvPopup::openFiles(const wxArrayString&) {}
bool qvPopup::canClose(bool, bool) { return true; }
void qvPopup::onClosing(bool, bool) {}
void qvPopup::onMouseEvent(wxMouseEvent&) {}
void qvPopup::onChangelogValue(int) {}
void qvPopup::onPageChanged(bool) {}

// Only records where the guide's view belongs; the view is inserted there when createWebView
// actually makes it.
void qvPopup::placeWebView(std::size_t index, int proportion, int flags, int border) {
    m_webViewPlace = WebViewPlace{index, proportion, flags, border};
}

void qvPopup::createWebView() {
    // Tried once: WebKit (or its library) may be missing or refuse to start, and the guide's
    // page stays empty.
    if (m_webViewTried) return;
    m_webViewTried = true;
    // If no factory is available, m_webView stays null and showPage skips the view.
    const GuideViewFactory create = loadGuideViewFactory();
    if (!create) return;
    // Every navigation inside the view goes to onWebViewNavigating for a decision.
    m_webView =
        create(m_mainPanel, m_host->m_userGuideUrl, [this](wxWebViewEvent& event) { onWebViewNavigating(event); });
    if (!m_webView) return;
    if (m_webViewPlace) {
        const WebViewPlace& place = *m_webViewPlace;
        // The recorded index is clamped to the sizer's item count, so a position past the end
        // appends instead; e.g. index 5 with 2 items inserts at 2.
        m_pagesSizer->Insert(std::min(place.index, m_pagesSizer->GetItemCount()), m_webView, place.proportion,
                             place.flags, place.border);
    }
    // A view made after finishLayout missed its recursive key binding, so it is bound here once
    // m_keysBound is set.
    if (m_keysBound) bindKeyHandlers(m_webView);
}

void qvPopup::buildBaseUI() {
    applyColourTheme(this);
    // The result handler is bound before the check starts, so it is already in place when the
    // thread posts its result.
    if (m_checkUpdatesOnBuild) {
        Bind(EVT_CHANGELOG_RESULT, &qvPopup::onChangelogResult, this);
        checkForUpdates();
    }
    m_mainPanel = new wxPanel(this, 1, wxDefaultPosition, wxDefaultSize, 0, "panel");
    for (wxWindow* window : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(m_mainPanel)})
        applyTextColours(window);
    auto* popupSizer = new wxBoxSizer(wxVERTICAL);
    popupSizer->Add(m_mainPanel, 1, wxEXPAND | wxALL, 0);
    SetSizer(popupSizer);

    m_page0Panel =
        new wxPanel(m_mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    m_page1Panel =
        new wxPanel(m_mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    m_aboutPage = new hxHostDialog(this, m_mainPanel, wxID_ANY);
    applyTextColours(m_page0Panel);
    applyTextColours(m_page1Panel);
    m_mainSizer = new wxBoxSizer(wxVERTICAL);
    m_pagesSizer = new wxBoxSizer(wxHORIZONTAL);
    bindMouseHandlers(m_mainPanel);
    m_currentPage = 0;

    m_tabBar = new qvWXTabs(m_mainPanel, "slider");
    // The tab bar gets its own copy of m_tabs and the start page, and its radio events go to
    // onTabSelected.
    m_tabBar->setTabs(std::vector<TabDescriptor>(m_tabs.begin(), m_tabs.end()), m_startPage);
    m_tabBar->Bind(wxEVT_RADIOBUTTON, &qvPopup::onTabSelected, this);
    // Without the colour map, the tab bar's fourteen colours are taken from the host palette in
    // the order setColours expects.
    if (!m_palette.m_useColourMap) {
        const auto c = [this](int index) { return getPaletteColour(index); };
        m_tabBar->setColours(c(paletteAccent), c(paletteBackground), c(paletteButtonHover), c(paletteButtonHover),
                             c(paletteButtonHover), c(paletteAccent), c(paletteButton), c(paletteButtonHover),
                             c(paletteAccent), c(paletteBackground), c(paletteText), c(paletteText), c(paletteButton),
                             c(paletteAccent));
    }

    m_boldFont = GetFont();
    m_boldFont.SetNumericWeight(700);
    // The bar height is the bold font's pixel height plus m_barPaddingRatio of it above and below;
    // e.g. a 14-pixel font with ratio 0.5 gives (2*0.5+1)*14 = 28.
    const float barHeight = (2 * m_barPaddingRatio + 1) * static_cast<float>(m_boldFont.GetPixelSize().y);
    m_barHeight = static_cast<int>(std::lround(barHeight));
    m_barMinSize = wxSize(-1, m_barHeight);
    m_bottomSizer = new wxBoxSizer(wxHORIZONTAL);

    auto* makerLink = new wxGenericHyperlinkCtrl(m_mainPanel, wxID_ANY, kMakerDomain, kMakerSite, wxDefaultPosition,
                                                 wxDefaultSize, wxHL_DEFAULT_STYLE, "hyperlink");
    auto* feedbackLink = new wxGenericHyperlinkCtrl(m_mainPanel, wxID_ANY, "Send us your feedback!",
                                                    wxString::FromUTF8(m_host->m_contactUrl), wxDefaultPosition,
                                                    wxDefaultSize, wxHL_DEFAULT_STYLE, "hyperlink");
    m_cancelButton = new qvWXButton(m_mainPanel, 3, "Cancel", "button");
    // Cancel closes by button without accepting and returns wxID_CANCEL; OK closes by button,
    // accepts and returns wxID_OK.
    m_cancelButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { closeWith(true, false, wxID_CANCEL); });
    m_cancelButton->makeBold();
    m_okButton = new qvWXButton(m_mainPanel, 2, "OK", "button");
    m_okButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { closeWith(true, true, wxID_OK); });
    m_okButton->makeBold();
    {
        // m_isPrimary is written under the button's own mutex, so this write does not overlap any
        // other holder of that lock.
        qvMutexHold hold(m_okButton->m_mutex);
        m_okButton->m_isPrimary = true;
    }
    for (wxGenericHyperlinkCtrl* link : {makerLink, feedbackLink}) {
        // The visited colour is the normal one, so a link looks the same after it has been
        // clicked.
        const QvWXColor normal(QvWXColorName::Text, QvWXColorState::Normal);
        link->SetForegroundColour(normal);
        link->SetNormalColour(normal);
        link->SetHoverColour(QvWXColor(QvWXColorName::Text, QvWXColorState::Hover));
        link->SetVisitedColour(normal);
        // Only web addresses reach the browser.
        link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& event) {
            if (qvIsWebAddress(event.GetURL().utf8_string())) wxLaunchDefaultBrowser(event.GetURL(), 0);
        });
    }
    m_bottomSizer->Add(makerLink, 0, wxLEFT | wxTOP | wxBOTTOM, 12);
    m_bottomSizer->AddSpacer(16);
    m_bottomSizer->Add(feedbackLink, 0, wxLEFT | wxTOP | wxBOTTOM, 12);
    m_bottomSizer->AddStretchSpacer(1);
    m_bottomSizer->Add(m_okButton, 1, wxEXPAND | wxALL, 6);
    m_bottomSizer->Add(m_cancelButton, 1, wxEXPAND | wxALL, 6);
    // The bar's minimum height is the computed bar height, and a width of -1 leaves its width
    // free.
    m_bottomSizer->SetMinSize(m_barMinSize);
    m_bottomSizer->SetDimension(wxDefaultPosition, m_barMinSize);
}

void qvPopup::finishLayout() {
    // Stacks the tab bar, the pages, a one-pixel separator line and the bottom bar in that order,
    // with spacers around the bar.
    m_mainSizer->Add(m_tabBar, 0, wxEXPAND, 0);
    m_mainSizer->Add(m_pagesSizer, 1, wxEXPAND | wxLEFT | wxRIGHT, 16);
    auto* line = new nxLinePanel(m_mainPanel);
    line->SetMinSize(wxSize(-1, 1));
    line->SetBackgroundColour(QvWXColor(QvWXColorName::Separator, QvWXColorState::Normal));
    m_mainSizer->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT, 0);
    m_mainSizer->AddSpacer(8);
    m_mainSizer->Add(m_bottomSizer, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    m_mainSizer->AddSpacer(8);
    m_mainPanel->SetSizer(m_mainSizer, true);
    m_mainPanel->Layout();
    m_mainPanel->Refresh(true);
    Layout();

    // Shows each page in turn and keeps the largest best height, so the page area is tall enough
    // for any of the three pages.
    showPage(0);
    m_pageHeight = m_page0Panel->GetBestSize().y;
    showPage(1);
    m_pageHeight = std::max(m_pageHeight, m_page1Panel->GetBestSize().y);
    showPage(kAboutPage);
    m_pageHeight = std::max(m_pageHeight, m_aboutPage->GetBestSize().y);
    // Adds the host's extra height and then 24 pixels; e.g. pages of 300, 420 and 380 with an
    // extra height of 0 give a minimum height of 444 at width kMaxPopupSide.
    m_pageHeight += m_host->m_extraPageHeight;
    m_pagesSizer->SetMinSize(wxSize(kMaxPopupSide, m_pageHeight + 24));

    // Showing the start page last leaves it visible before the popup is centred and sized to its
    // content.
    showPage(m_startPage);
    Centre(wxBOTH);
    fitToContent(m_mainSizer);
    Refresh();
    // bindKeyHandlers walks the child windows that exist now, so it runs after all of them are
    // made; m_keysBound lets a web view made later be bound too.
    bindKeyHandlers(this);
    m_keysBound = true;
}

void qvPopup::showPage(int page) {
    // A negative page keeps the m_currentPage that is already set, which is how onTabSelected
    // calls this with -1 after storing the chosen tab.
    if (page >= 0) m_currentPage = page;
    if (m_currentPage == kUserGuidePage) createWebView();
    if (m_webView) {
        const bool guide = m_currentPage == kUserGuidePage;
        m_webView->Show(guide);
        const wxString guideUrl = wxString::FromUTF8(m_host->m_userGuideUrl);
        // Reloads only when the view shows another address, so returning to the tab keeps the
        // guide as it is, while a page the user navigated to is replaced by the guide's start.
        if (guide && m_webView->GetCurrentURL() != guideUrl) m_webView->LoadURL(guideUrl);
    }
    m_page0Panel->Show(m_currentPage == 0);
    m_page1Panel->Show(m_currentPage == 1);
    m_aboutPage->Show(m_currentPage == kAboutPage);
    m_mainPanel->Layout();
    m_mainPanel->Refresh(true);
    onPageChanged(false);
}

void qvPopup::onTabSelected(wxCommandEvent& event) {
    // Only events with id 0 are handled, and the event's integer is the selected page.
    if (event.GetId() != 0) return;
    m_currentPage = event.GetInt();
    showPage(-1);
    // onPageChanged runs twice on a tab click: with false from inside showPage, then with true
    // here.
    onPageChanged(true);
}

// Adds a 32-pixel margin to the sizer's minimum and caps each side at kMaxPopupSide; e.g. content
// of 900x600 gives 932x632, and 1100x700 gives 1024x732. The same size becomes the window's
// minimum.
void qvPopup::fitToContent(wxSizer* sizer) {
    const wxSize content = sizer->GetMinSize();
    const wxSize size(std::min(content.x + 32, kMaxPopupSide), std::min(content.y + 32, kMaxPopupSide));
    SetSize(size);
    SetMinSize(size);
}

void qvPopup::closeWith(bool byButton, bool accepted, int code) {
    // canClose may refuse the close. Otherwise onClosing runs first, then the download is ended,
    // and only then is the modal loop left with the given code.
    if (!canClose(byButton, accepted)) return;
    onClosing(byButton, accepted);
    DownloadThreadClose();
    EndModal(code);
}

void qvPopup::bindKeyHandlers(wxWindow* window) {
    window->Bind(wxEVT_KEY_DOWN, &qvPopup::onKeyDown, this);
    window->Bind(wxEVT_KEY_UP, [](wxKeyEvent& event) { event.Skip(); });
    for (wxWindow* child : window->GetChildren())
        bindKeyHandlers(child);
}

void qvPopup::onKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
        // Shift+Escape moves the dialog to (100,100) instead of closing it, and plain Escape
        // cancels.
        if (event.ShiftDown())
            Move(100, 100);
        else
            closeWith(true, false, wxID_CANCEL);
        return;
    }
    // Control key presses are swallowed; every other key is passed on with Skip.
    if (event.GetKeyCode() == WXK_CONTROL) return;
    event.Skip();
}

void qvPopup::bindMouseHandlers(wxWindow* window) {
    // The window keeps its own reaction too (a button its hover look).
    const auto pass = [this](wxMouseEvent& event) {
        onMouseEvent(event);
        event.Skip();
    };
    window->Bind(wxEVT_MOTION, pass);
    window->Bind(wxEVT_ENTER_WINDOW, pass);
    window->Bind(wxEVT_LEAVE_WINDOW, pass);
}

void qvPopup::onWebViewNavigating(wxWebViewEvent& event) {
    const std::string target = event.GetURL().utf8_string();
    // Stay and LeaveAlone both let the view go ahead. Browser vetoes the navigation and opens the
    // address in the default browser, and Drop only vetoes it.
    switch (qvDecideNavigation(m_host->m_userGuideUrl, target)) {
        case qvNavigation::Stay:
        case qvNavigation::LeaveAlone:
            return;
        case qvNavigation::Browser:
            event.Veto();
            wxLaunchDefaultBrowser(event.GetURL(), 0);
            return;
        case qvNavigation::Drop:
            event.Veto();
            return;
    }
}

// ---- update check (the download itself: qvUpdateCheck) ----

void qvPopup::checkForUpdates() {
    // A check that is still running is not restarted, and a finished thread that is still held is
    // ended first.
    if (m_updateRunning) return;
    if (m_downloadThread) DownloadThreadClose();
    // The maker's folder; without one there is nowhere to keep the stamp, and no check.
    qvUtf8String makerFolder;
    if (getMakerFolder(makerFolder).error) return;
    m_host->m_updateFolder = wxString::FromUTF8(makerFolder.toStdString()) + "/";
    const wxString& folder = m_host->m_updateFolder;
    if (!isUpdateCheckDue(folder)) return;
    // The stamp is touched before the thread is created, so it is refreshed even when Run fails.
    touchUpdateStamp(folder);

    m_downloadThread =
        new MyThread(this, wxString::FromUTF8(m_host->m_changelogEntryName), wxString::FromUTF8(m_host->m_changelogUrl),
                     folder, wxString::FromUTF8(m_host->m_changelogArchiveName));
    m_updateRunning = true;
    // markStarted is recorded only after a successful Run, and DownloadThreadClose relies on it to
    // decide whether to wait for and delete the thread. A thread that failed to run stays in
    // m_downloadThread until the next close frees it.
    if (m_downloadThread->Run() == wxTHREAD_NO_ERROR) {
        m_downloadThread->markStarted();
    } else {
        m_updateRunning = false;
    }
}

void qvPopup::onChangelogResult(wxCommandEvent& event) {
    m_updateRunning = false;
    // A result below 1, e.g. 0 or a negative value, does not reach onChangelogValue; it only ends
    // the running state and the thread.
    if (event.GetInt() >= 1) onChangelogValue(event.GetInt());
    if (m_downloadThread) DownloadThreadClose();
}

void qvPopup::DownloadThreadClose() {
    // Clears m_downloadThread first, so a nested call sees no thread. It then asks the thread to
    // cancel and polls every 5 ms for up to 100 ms.
    if (!m_downloadThread) return;
    MyThread* thread = m_downloadThread;
    m_downloadThread = nullptr;
    thread->cancel();
    const auto start = std::chrono::steady_clock::now();
    while (thread->IsRunning() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A started thread that is still running after the wait is handed to qvAbandonDownloadThread
    // instead of blocking the GUI, and it is not deleted here.
    if (thread->wasStarted() && thread->IsRunning()) {
        // Cancelled, it queues nothing; it is joined before the GUI library is cleaned up.
        qvAbandonDownloadThread(thread);
        return;
    }
    {
        // Deleting and waiting happen under m_threadLock; a thread that never started is only
        // freed with delete.
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (thread->wasStarted() && thread->Delete(nullptr, wxTHREAD_WAIT_BLOCK) != wxTHREAD_NO_ERROR)
            wxLogDebug("Can't delete the thread!");
        if (thread->wasStarted()) thread->Wait();
    }
    delete thread;
}
