#pragma once
// The program's window: the popup with the Settings page (logging switch, the three options the
// panel reads, "Open Logs folder"), the user guide and the About page. "OK" writes changed
// settings into the options file; nothing else writes it.

#include <optional>

#include "core/qvUtf8String.h"
#include "gui/qvPopup.h"

class qvWXCheckbox;
class tqHost;
class wxFlexGridSizer;
class wxSizer;
class wxStaticText;
struct WrenfoldDebugOptions;

// What the Settings page shows when the window closes with "OK"; an option whose box does not
// exist is absent.
struct qvSettingsChoice {
    bool writeDebugLogs = false;
    std::optional<bool> disableAutoUpdate;
    std::optional<bool> bypassDiskSecurity;
    std::optional<bool> reduceMemoryUsage;
};

// Takes the choice into options; true when anything changed. A ticked "Write debug logs" lowers
// a level above INFO to INFO and keeps TRACE to INFO; unticked, it turns logging off.
bool qvApplySettingsChoice(WrenfoldDebugOptions& options, const qvSettingsChoice& choice);

class tqHostPopup : public qvPopup {
public:
    tqHostPopup(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size, tqHost* host,
                long style);
    ~tqHostPopup() override;

    void onClosing(bool byButton, bool accepted) override;
    void OnOpenLogsFolder(wxCommandEvent& event);

    bool m_changed = false;
    wxFlexGridSizer* m_optionsGrid = nullptr;
    tqHost* m_tqHost;
    qvWXCheckbox* m_debugCheckbox = nullptr;
    qvWXButton* m_openLogsButton = nullptr;
    qvWXCheckbox* m_disableAutoUpdateCheckbox = nullptr;
    qvWXCheckbox* m_bypassDiskSecurityCheckbox = nullptr;
    qvWXCheckbox* m_reduceMemoryUsageCheckbox = nullptr;

private:
    wxStaticText* addLabel(int id, const wxString& text);
    void addCheckboxRow(qvWXCheckbox*& target, wxSizer* outer, const wxString& text, bool checked, int proportion);
};
