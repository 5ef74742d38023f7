/*
 * Builds the program's settings window and carries out its two actions. The constructor fills in
 * the base popup's fields, calls buildBaseUI, and then lays out four pages. The Settings page is a
 * two-column grid of labels and checkboxes, each ticked from the global WrenfoldDebugOptions. When
 * the window closes through an accepting button, onClosing reads the boxes into a
 * qvSettingsChoice, merges it with qvApplySettingsChoice, and saves the options file only if
 * something changed. The logs button zips the logs and reveals the archive, or only reveals the
 * log folder when logging is off.
 */
#include "gui/tqHostPopup.h"

#include <string>

#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/WrenfoldDebugOptions.h"
#include "core/qvLogging.h"
#include "gui/hxHost.h"
#include "gui/hxHostDialog.h"
#include "gui/qvWXButton.h"
#include "gui/qvWXCheckbox.h"
#include "support/archiveExclusions.h"
#include "support/qvZipLogs.h"

namespace {

struct TabEntry {
    const char* label;
    bool visible;
};
// Entry i describes page i. Page 0 has a blank label and is hidden. The constructor copies each
// entry's visibility and label into m_tabs.
constexpr TabEntry kTabs[qvPopup::kPageCount] = {
    {"   ", false}, {"Settings", true}, {"User Guide", true}, {"About Wrenfold", true}};

constexpr int kOpenLogsButtonId = 10002;

// An empty optional (no checkbox existed) or an equal value leaves option and changed untouched.
// Only a real difference is copied and raises changed.
void takeOption(bool& option, const std::optional<bool>& shown, bool& changed) {
    if (!shown || *shown == option) return;
    option = *shown;
    changed = true;
}

}  // namespace

bool qvApplySettingsChoice(WrenfoldDebugOptions& options, const qvSettingsChoice& choice) {
    bool changed = false;
    // Ticked keeps any level at or below INFO and lowers any higher level to INFO. Unticked sets
    // DESACTIVATED unless the level is already at or above it. With the levels used in the tests,
    // 3 ticked becomes 2 and reports a change, 2 ticked stays unchanged, and 0 unticked becomes 5.
    if (choice.writeDebugLogs) {
        if (options.logLevel > qvLogLevels::INFO) {
            options.logLevel = qvLogLevels::INFO;
            changed = true;
        }
    } else if (options.logLevel < qvLogLevels::DESACTIVATED) {
        options.logLevel = qvLogLevels::DESACTIVATED;
        changed = true;
    }
    takeOption(options.disableAutoUpdate, choice.disableAutoUpdate, changed);
    takeOption(options.bypassDiskSecurity, choice.bypassDiskSecurity, changed);
    takeOption(options.reduceMemoryUsage, choice.reduceMemoryUsage, changed);
    return changed;
}

tqHostPopup::tqHostPopup(wxWindow* parent, const wxString& title, const wxPoint& position, const wxSize& size,
                         tqHost* host, long style)
    : qvPopup(parent, title, position, size, host, style), m_tqHost(host) {
    // These base-class fields are set before buildBaseUI runs. Start page 1 is the Settings tab in
    // kTabs.
    m_palette.m_useColourMap = true;
    m_startPage = 1;
    for (int i = 0; i < kPageCount; ++i)
        m_tabs[i] = TabDescriptor{"", kTabs[i].visible, kTabs[i].label};
    m_checkUpdatesOnBuild = false;
    buildBaseUI();

    m_pagesSizer->Add(m_page0Panel, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 0);
    m_pagesSizer->Add(m_page1Panel, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 0);
    // The web view is not created here. placeWebView only records its slot (sizer index 2,
    // proportion 1, border -15) for when the guide tab first shows, so the sizer holds three items
    // until then.
    placeWebView(2, 1, wxEXPAND | wxLEFT | wxRIGHT, -15);
    m_pagesSizer->Add(m_aboutPage, 1, wxEXPAND | wxTOP, 8);

    // The grid has two columns with 16-pixel gaps and fills row by row. Every label must therefore
    // be followed by exactly one control or sizer, or the later rows shift columns. The 0x0 pairs
    // are empty rows, and the 64x64 pair is a spacer row.
    m_optionsGrid = new wxFlexGridSizer(2, 16, 16);
    m_page1Panel->SetSizer(m_optionsGrid);
    const WrenfoldDebugOptions& options = getWrenfoldDebugOptions();
    m_optionsGrid->Add(0, 0);
    m_optionsGrid->Add(0, 0);

    m_optionsGrid->Add(addLabel(10000, "Debug"), 0, 0, 0);
    auto* debugRow = new wxBoxSizer(wxHORIZONTAL);
    // The box is ticked when logging is on at any level, which means any level below DESACTIVATED.
    addCheckboxRow(m_debugCheckbox, debugRow, "Write debug logs", options.logLevel < qvLogLevels::DESACTIVATED, 0);
    debugRow->AddSpacer(512);
    m_openLogsButton = new qvWXButton(m_page1Panel, kOpenLogsButtonId, "Open Logs folder", "button");
    applyTextColours(m_openLogsButton);
    bindMouseHandlers(m_openLogsButton);
    debugRow->Add(m_openLogsButton, 1, wxALL, 0);
    // The handler is bound on the popup by the button's id. The button's command event propagates
    // up to the window, which calls OnOpenLogsFolder.
    Bind(wxEVT_BUTTON, &tqHostPopup::OnOpenLogsFolder, this, kOpenLogsButtonId);
    m_optionsGrid->Add(debugRow, 1, wxEXPAND | wxALL, 0);

    const struct {
        int id;
        const char* label;
        const char* text;
        // This is a reference to the member pointer. addCheckboxRow writes through row.box, so
        // each new checkbox lands in its own member.
        qvWXCheckbox*& box;
        bool checked;
    } rows[] = {
        {10006, "Update", "Premiere Pro : Disable Auto-Update when opening Wrenfold Panel", m_disableAutoUpdateCheckbox,
         options.disableAutoUpdate},
        {10008, "Bypass Disk Size Security", "Premiere Pro : Bypass Available Disk Space Security in Wrenfold Panel",
         m_bypassDiskSecurityCheckbox, options.bypassDiskSecurity},
        {10010, "Advanced Options",
         "Premiere Pro : Reduce memory usage when replacing media but makes longer process - only after crash",
         m_reduceMemoryUsageCheckbox, options.reduceMemoryUsage},
    };
    for (const auto& row : rows) {
        m_optionsGrid->Add(addLabel(row.id, row.label), 0, 0, 0);
        auto* column = new wxBoxSizer(wxVERTICAL);
        addCheckboxRow(row.box, column, row.text, row.checked, 1);
        m_optionsGrid->Add(column, 1, wxEXPAND | wxALL, 0);
    }
    m_optionsGrid->Add(64, 64);
    m_optionsGrid->Add(64, 64);
    m_optionsGrid->Add(0, 0);
    m_optionsGrid->Add(0, 0);
    // Only column 1, the controls, takes extra width when the window grows.
    m_optionsGrid->AddGrowableCol(1, 1);

    finishLayout();
    Layout();
    // The laid-out size becomes the minimum, so resizing cannot crush the grid.
    SetMinSize(GetSize());
}

tqHostPopup::~tqHostPopup() = default;

wxStaticText* tqHostPopup::addLabel(int id, const wxString& text) {
    auto* label = new wxStaticText(m_page1Panel, id, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    applyTextColours(label);
    bindMouseHandlers(label);
    return label;
}

// target is a reference, so the caller's member receives the new checkbox. proportion is 0 for the
// debug row and 1 for the option rows inside their vertical sizer.
void tqHostPopup::addCheckboxRow(qvWXCheckbox*& target, wxSizer* outer, const wxString& text, bool checked,
                                 int proportion) {
    auto* inner = new wxBoxSizer(wxHORIZONTAL);
    target = new qvWXCheckbox(m_page1Panel, wxID_ANY, "button");
    target->m_checked = checked;
    target->Refresh();
    inner->Add(target, 0, wxALIGN_CENTER_VERTICAL, 0);
    inner->AddSpacer(10);
    auto* label = new wxStaticText(m_page1Panel, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    applyTextColours(label);
    inner->Add(label, 0, wxALIGN_CENTER_VERTICAL, 0);
    outer->Add(inner, proportion, wxEXPAND | wxTOP, 0);
}

void tqHostPopup::onClosing(bool byButton, bool accepted) {
    // The flag is cleared first, so a close box, Escape or Cancel leaves it false and writes
    // nothing.
    m_changed = false;
    if (!byButton || !accepted) return;
    qvSettingsChoice choice;
    // A missing box leaves its optional empty, so qvApplySettingsChoice keeps that option as it
    // was. A missing debug box counts as unticked.
    choice.writeDebugLogs = m_debugCheckbox && m_debugCheckbox->m_checked;
    if (m_disableAutoUpdateCheckbox) choice.disableAutoUpdate = m_disableAutoUpdateCheckbox->m_checked.load();
    if (m_bypassDiskSecurityCheckbox) choice.bypassDiskSecurity = m_bypassDiskSecurityCheckbox->m_checked.load();
    if (m_reduceMemoryUsageCheckbox) choice.reduceMemoryUsage = m_reduceMemoryUsageCheckbox->m_checked.load();
    WrenfoldDebugOptions& options = getWrenfoldDebugOptions();
    m_changed = qvApplySettingsChoice(options, choice);
    if (!m_changed) return;
    const QvResult written = options.save();
    // A failed save is only logged. The in-memory options keep the new values.
    if (written.error) QV_LOG(qvLogLevels::ERR, "Options file not written : " + std::string(written.messageText()));
}

void tqHostPopup::OnOpenLogsFolder(wxCommandEvent&) {
    // With logging off, the user is warned and only the final log folder is revealed, if one is
    // known. No archive is made.
    if (getWrenfoldDebugOptions().logLevel == qvLogLevels::DESACTIVATED) {
        wxMessageBox(
            "WARNING - Logs are not activated and you hit this button. The normal behavior should be to activate logs, "
            "reproduce your issue, and then click on this button !",
            "Message", wxOK | wxCENTRE, nullptr);
        qvUtf8String folder;
        (void)getFinalLogFolder(folder);
        if (!folder.empty()) revealInExplorer(folder);
        return;
    }
    // The exclusion callback is set before every export, so the archive leaves out whatever
    // getFilesToExcludeFromLogZip names.
    zipExcludeCallback() = getFilesToExcludeFromLogZip;
    std::string failure;
    const qvUtf8String archive = exportZipLogs(&failure);
    if (!archive.empty()) {
        revealInExplorer(archive);
        return;
    }
    // Without an archive there is nothing to show in the file manager: the user hears why.
    const std::string text = "ERROR - The logs zip could not be created : " + failure;
    QV_LOG(qvLogLevels::ERR, text);
    wxMessageBox(wxString::FromUTF8(text), "Message", wxOK | wxCENTRE, nullptr);
}
