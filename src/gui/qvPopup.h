#pragma once
// The base of the settings window: a modal dialog with a tab bar along the top, a row of four
// pages (two panels the derived window fills, the online user guide in a web view, the About
// page), a separator line and a bottom bar with two links and "OK" / "Cancel". It decides how
// the window is sized, how it closes and which addresses its web view may open.
//
// Also the GUI library's application object of the program, qvPopupApp.

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/font.h>

#include "core/qvMutex.h"
#include "gui/qvPopupPalette.h"
#include "gui/qvWXTabs.h"

class hxHost;
class hxHostDialog;
class MyThread;
class qvPopup;
class qvWXButton;
class wxBoxSizer;
class wxPanel;
class wxSizer;
class wxWebView;
class wxWebViewEvent;

// The application object: logs what happens to the application, and keeps the files announced
// to it until a popup is registered to open them.
class qvPopupApp : public wxApp {
public:
    qvPopupApp();
    ~qvPopupApp() override;

    bool OnInit() override;
    int OnExit() override;

    // Registers the popup that opens announced files and hands it those announced so far; the
    // pending list is kept.
    virtual void SetPopup(qvPopup* popup);
    // File and address announcements. The GUI library on Linux never makes them: they are the
    // application's own operations.
    virtual void MacNewFile();
    virtual void MacOpenFile(const wxString& file);
    // Hands the files to the registered popup, or appends them to the pending list.
    virtual void MacOpenFiles(const wxArrayString& files);
    virtual void MacOpenURL(const wxString& url);
    virtual void MacReopenApp();

    qvPopup* m_popup = nullptr;  // not owned
    qvMutex m_mutex;             // guards m_popup and m_pendingFiles
    wxArrayString m_pendingFiles;
};

class qvPopup : public wxDialog {
public:
    // The page row's pages.
    static constexpr int kPageCount = 4;
    static constexpr int kUserGuidePage = 2;
    static constexpr int kAboutPage = 3;

    qvPopup(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size, hxHost* host,
            long style);
    ~qvPopup() override;

    // Opens files announced to the application (see qvPopupApp); the base opens nothing.
    virtual void openFiles(const wxArrayString& files);
    virtual bool canClose(bool byButton, bool accepted);
    virtual void onClosing(bool byButton, bool accepted);
    virtual void onMouseEvent(wxMouseEvent& event);
    virtual void onChangelogValue(int value);
    virtual void onPageChanged(bool byUser);

    void buildBaseUI();
    // Where the user guide's web view goes in m_pagesSizer. It is made when its page is first
    // shown, not with the window: WebKit takes longer to start than the whole window.
    void placeWebView(std::size_t index, int proportion, int flags, int border);
    void finishLayout();
    // Shows page (-1: the current one again).
    void showPage(int page);
    // Sizes the popup to the sizer's content plus 32 each way, at most 1024, and makes that its minimum.
    void fitToContent(wxSizer* sizer);
    void bindKeyHandlers(wxWindow* window);
    void bindMouseHandlers(wxWindow* window);

    // The daily update check (started by buildBaseUI when m_checkUpdatesOnBuild is set; the
    // settings window clears it). DownloadThreadClose cancels and deletes the download thread;
    // every closing path calls it.
    void checkForUpdates();
    void onChangelogResult(wxCommandEvent& event);
    void DownloadThreadClose();

    // The five palette operations of the colour theme, on the descriptor's palette.
    void applyColourTheme(wxWindow* window) { m_palette.applyColourTheme(window); }
    void applyTextColours(wxWindow* window) { m_palette.applyTextColours(window); }
    void applyButtonColours(wxWindow* button) { m_palette.applyButtonColours(button); }
    wxColour getPaletteColour(int index) const { return m_palette.getPaletteColour(index); }
    void setPaletteColour(int index, wxColour colour) { m_palette.setPaletteColour(index, colour); }

    // The closing sequence shared by the buttons, Escape and the window's close.
    void closeWith(bool byButton, bool accepted, int code);
    void onTabSelected(wxCommandEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void onWebViewNavigating(wxWebViewEvent& event);

    hxHost* m_host;
    // The palette, with the switches m_useHostPalette and m_useColourMap.
    qvPopupPalette m_palette;
    int m_startPage = 0;
    std::array<TabDescriptor, kPageCount> m_tabs;
    qvWXTabs* m_tabBar = nullptr;
    qvWXButton* m_cancelButton = nullptr;
    qvWXButton* m_okButton = nullptr;
    wxFont m_boldFont;
    float m_barPaddingRatio = 0.75f;
    int m_barHeight = 0;
    wxSize m_barMinSize;
    int m_currentPage = 0;
    int m_pageHeight = 0;
    wxPanel* m_mainPanel = nullptr;
    wxWebView* m_webView = nullptr;
    wxPanel* m_page0Panel = nullptr;
    wxPanel* m_page1Panel = nullptr;
    hxHostDialog* m_aboutPage = nullptr;
    wxBoxSizer* m_pagesSizer = nullptr;
    wxBoxSizer* m_bottomSizer = nullptr;
    wxBoxSizer* m_mainSizer = nullptr;
    bool m_checkUpdatesOnBuild = true;
    bool m_updateRunning = false;
    MyThread* m_downloadThread = nullptr;
    std::mutex m_threadLock;

private:
    void createWebView();

    struct WebViewPlace {
        std::size_t index = 0;
        int proportion = 0;
        int flags = 0;
        int border = 0;
    };
    std::optional<WebViewPlace> m_webViewPlace;
    bool m_webViewTried = false;
    bool m_keysBound = false;
};
