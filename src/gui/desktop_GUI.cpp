/*
 * Opens the settings window from a command. The launch builds a host descriptor, fills its
 * identity and palette, and hands it to runHostPopup. runHostPopup starts the GUI library on
 * demand, shows the window modally and shuts the library down afterwards. The descriptor is
 * deleted only once both the window and the library are gone, because the window holds a pointer
 * to it.
 */
#include "gui/desktop_GUI.h"

#include <iostream>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "core/qvLogging.h"
#include "gui/hxHost.h"
#include "gui/qvPopup.h"
#include "gui/qvUpdateCheck.h"
#include "gui/tqHostPopup.h"

// Registers the application class without defining main, so the library starts only when
// startGuiLibrary calls wxEntryStart.
wxIMPLEMENT_APP_NO_MAIN(qvPopupApp);

namespace {

// Starts the library and its application object unless it runs already; false when it cannot
// start (no display). The library's own messages are silenced: the caller reports in one line.
bool startGuiLibrary() {
    // An application that is already running is reused as it is, with no second start.
    if (wxTheApp) return true;
    wxLogNull quiet;
    static int argc = 0;
    if (!wxEntryStart(argc, static_cast<char**>(nullptr))) return false;
    // A failed initialisation undoes the partial start before reporting that there is no display.
    if (!wxTheApp || !wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return false;
    }
    wxTheApp->SetAppName("Wrenfold");
    wxTheApp->SetVendorName("Quorvane");
    wxStandardPaths::Get().UseAppInfo(wxStandardPaths::AppInfo_VendorName);
    return true;
}

}  // namespace

int runHostPopup(hxHost& host) {
    if (!startGuiLibrary()) {
        const std::string message = "Impossible to open the settings window : no usable display";
        QV_LOG(qvLogLevels::ERR, message);
        std::cerr << message << std::endl;
        return 0;
    }
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    long style = wxCAPTION | wxCLOSE_BOX | wxRESIZE_BORDER;
    if (host.m_hostKind != hxHostKind::Desktop) style |= wxSTAY_ON_TOP;
    // This accent replaces the one setupHostKind chose, so it must be set after that call; without
    // the next line the hover entry would stay at zero.
    host.m_palette[paletteAccent] = {24, 131, 215};
    host.m_palette[paletteAccentHover] = {0, 85, 152};

    auto* popup =
        new tqHostPopup(nullptr, host.m_windowTitle, wxPoint(0, 0), wxDefaultSize, static_cast<tqHost*>(&host), style);
    popup->Move(32, 32);
    const int result = popup->ShowModal();
    delete popup;
    // Download threads are joined after the window is gone and before the library is cleaned up.
    qvJoinAbandonedDownloadThreads();
    {
        wxLogNull quiet;
        wxTheApp->OnExit();
        wxEntryCleanup();
    }
    return result;
}

int WF_launchWrenfoldGUI(bool fromPanel) {
    auto* host = new tqHost(fromPanel ? hxHostKind::PremierePro : hxHostKind::Desktop);
    host->init();
    host->setupHostKind();
    QV_LOG_AS(qvLogLevels::INFO, "desktop_GUI", "WF_launchWrenfoldGUI",
              std::string("Launching GUI - From Panel : ") + (fromPanel ? "1" : "0"));
    runHostPopup(*host);
    delete host;
    return 0;
}

int command_uiFromPProPanel(const std::vector<qvUtf8String>&) { return WF_launchWrenfoldGUI(true); }

int command_launchWrenfoldGUI(const std::vector<qvUtf8String>&) { return WF_launchWrenfoldGUI(false); }
