// Shows the settings window's custom controls in one dialog, so that a test can drive them
// with the mouse under a real X server and photograph them. Once every control has painted, it
// prints "RECT <name> <x> <y> <w> <h>" (screen pixels) per control, then "READY"; afterwards one
// line per event it receives ("BUTTON <id>", "CHECKBOX <id> <0|1>", "RADIO <n>"). Escape ends it
// with exit code 0.

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include "gui/qvWXButton.h"
#include "gui/qvWXCheckbox.h"
#include "gui/qvWXTabs.h"

namespace {

constexpr int kSpacing = 16;

class ShowcaseDialog : public wxDialog {
public:
    ShowcaseDialog() : wxDialog(nullptr, wxID_ANY, "Wrenfold controls") {
        SetBackgroundColour(QvWXColor(QvWXColorName::Background, QvWXColorState::Normal));
        auto* button = new qvWXButton(this, 3, "Cancel");
        button->makeBold();
        auto* primary = new qvWXButton(this, 2, "OK");
        primary->makeBold();
        primary->m_isPrimary = true;
        auto* disabledButton = new qvWXButton(this, 10002, "Open Logs folder");
        disabledButton->Disable();
        auto* box = new qvWXCheckbox(this, 101);
        auto* checkedBox = new qvWXCheckbox(this, 102);
        checkedBox->m_checked = true;
        auto* disabledBox = new qvWXCheckbox(this, 103);
        disabledBox->m_checked = true;
        disabledBox->Disable();
        auto* tabs = new qvWXTabs(this);
        tabs->setTabs(
            {{"", false, "   "}, {"", true, "Settings"}, {"", true, "User Guide"}, {"", true, "About Wrenfold"}}, 1);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->Add(button);
        buttons->AddSpacer(kSpacing);
        buttons->Add(primary);
        buttons->AddSpacer(kSpacing);
        buttons->Add(disabledButton);
        auto* boxes = new wxBoxSizer(wxHORIZONTAL);
        boxes->Add(box);
        boxes->AddSpacer(kSpacing);
        boxes->Add(checkedBox);
        boxes->AddSpacer(kSpacing);
        boxes->Add(disabledBox);
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(buttons, 0, wxALL, kSpacing);
        column->Add(boxes, 0, wxLEFT | wxRIGHT | wxBOTTOM, kSpacing);
        column->Add(tabs, 0, wxEXPAND);
        SetSizerAndFit(column);

        m_controls = {{"button", button}, {"primary", primary},       {"disabledButton", disabledButton},
                      {"box", box},       {"checkedBox", checkedBox}, {"disabledBox", disabledBox},
                      {"tabs", tabs}};
        for (const auto& [name, control] : m_controls) {
            control->Bind(wxEVT_PAINT, [this, control = control](wxPaintEvent& event) {
                event.Skip();
                notePainted(control);
            });
        }
        Bind(wxEVT_BUTTON, [](wxCommandEvent& event) { say("BUTTON " + std::to_string(event.GetId())); });
        Bind(wxEVT_CHECKBOX, [](wxCommandEvent& event) {
            say("CHECKBOX " + std::to_string(event.GetId()) + " " + std::to_string(event.GetInt()));
        });
        Bind(wxEVT_RADIOBUTTON, [](wxCommandEvent& event) { say("RADIO " + std::to_string(event.GetInt())); });
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            if (event.GetKeyCode() != WXK_ESCAPE) return event.Skip();
            Destroy();
        });
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    }

private:
    static void say(const std::string& line) { std::cout << line << std::endl; }

    // READY once every control has been painted: the dialog is on the screen and takes input.
    void notePainted(wxWindow* control) {
        if (m_ready || !m_painted.insert(control).second || m_painted.size() < m_controls.size()) return;
        m_ready = true;
        CallAfter([this] {
            for (const auto& [name, control] : m_controls) {
                const wxRect rect = control->GetScreenRect();
                say("RECT " + name + " " + std::to_string(rect.x) + " " + std::to_string(rect.y) + " " +
                    std::to_string(rect.width) + " " + std::to_string(rect.height));
            }
            say("READY");
        });
    }

    std::vector<std::pair<std::string, wxWindow*>> m_controls;
    std::set<wxWindow*> m_painted;
    bool m_ready = false;
};

}  // namespace

// Outside the unnamed namespace: the wxGetApp() that the macro defines for it would otherwise be
// a function of this file that nothing calls.
class ShowcaseApp : public wxApp {
public:
    bool OnInit() override {
        // A failed check of the toolkit is reported, never shown as a dialog in front of the test.
        wxSetAssertHandler(
            [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
                std::cerr << "assertion " << cond << " (" << msg << ") at " << file << ":" << line << std::endl;
            });
        auto* dialog = new ShowcaseDialog;
        dialog->Move(32, 32);
        dialog->Show();
        return true;
    }
};

wxIMPLEMENT_APP(ShowcaseApp);
