// Runs the popup base's update check the way a window that keeps it on would: builds a popup whose
// check is on, with the given changelog address and entry name, runs its modal loop and prints
// "VALUE <n>" for each number handed to onChangelogValue. The popup closes after the given time,
// else once no download thread is left; then, when the download thread is gone, it prints
// "END <ms>": the milliseconds from the close (0 without a close time). The update folder comes
// from XDG_DATA_HOME.
//
// usage: update_check_probe <archive-url> <entry-name> [<close-after-ms>]

#include <chrono>
#include <charconv>
#include <cstring>
#include <iostream>
#include <string>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include "gui/hxHost.h"
#include "gui/hxHostDialog.h"
#include "gui/qvPopup.h"
#include "gui/qvUpdateCheck.h"

namespace {

using Clock = std::chrono::steady_clock;

class ProbePopup : public qvPopup {
public:
    explicit ProbePopup(hxHost* host)
        : qvPopup(nullptr, "update check probe", wxDefaultPosition, wxDefaultSize, host, wxCAPTION) {
        m_startPage = 1;
        m_tabs[1] = TabDescriptor{"", true, "Probe"};
        m_checkUpdatesOnBuild = true;
        buildBaseUI();
        m_pagesSizer->Add(m_page0Panel, 1, wxEXPAND, 0);
        m_pagesSizer->Add(m_page1Panel, 1, wxEXPAND, 0);
        m_pagesSizer->Add(m_aboutPage, 1, wxEXPAND, 0);
        finishLayout();
    }

    void onChangelogValue(int value) override { std::cout << "VALUE " << value << std::endl; }
};

bool parseMilliseconds(const char* text, long& out) {
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, out);
    return error == std::errc() && at == end && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    long closeAfter = -1;
    if (argc < 3 || argc > 4 || (argc == 4 && !parseMilliseconds(argv[3], closeAfter))) {
        std::cerr << "usage: update_check_probe <archive-url> <entry-name> [<close-after-ms>]" << std::endl;
        return 2;
    }
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
        std::cerr << "update_check_probe: no display" << std::endl;
        return 1;
    }

    hxHost host(hxHostKind::Desktop);
    host.init();
    host.setupHostKind();
    host.m_userGuideUrl = "about:blank";
    host.m_changelogUrl = argv[1];
    host.m_changelogEntryName = argv[2];
    host.m_changelogArchiveName = "Changelog_Wrenfold.zip";

    auto* popup = new ProbePopup(&host);
    Clock::time_point closedAt{};
    Clock::time_point threadGoneAt{};
    wxTimer timer(popup);
    popup->Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (closeAfter < 0 && popup->m_downloadThread) return;
        timer.Stop();
        closedAt = Clock::now();
        popup->closeWith(false, false, wxID_CANCEL);
        threadGoneAt = Clock::now();
    });
    if (closeAfter >= 0)
        timer.StartOnce(static_cast<int>(closeAfter));
    else
        timer.Start(10);
    popup->ShowModal();
    // A thread that outlived the close's wait is gone once joined.
    if (qvJoinAbandonedDownloadThreads() > 0) threadGoneAt = Clock::now();
    const long long ms =
        closeAfter < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(threadGoneAt - closedAt).count();
    std::cout << "END " << ms << std::endl;

    delete popup;
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
