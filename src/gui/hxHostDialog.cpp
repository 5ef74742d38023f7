/*
 * Builds the About page of the settings window as a panel. The page holds an optional logo decoded
 * from the descriptor's PNG bytes and an enlarged bold version line. Below them, a read-only rich
 * text lists the product page, the credited libraries and the maker's links, each as a clickable
 * link. Colours come from the popup's palette. Link clicks go through onUrlClicked, which opens
 * only web addresses in the default browser.
 */
#include "gui/hxHostDialog.h"

#include <clocale>
#include <cmath>
#include <string>

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "gui/hxHost.h"
#include "gui/qvNavigation.h"
#include "gui/qvPopup.h"

namespace {

// The maker's own pages, listed after the credits; every one on the maker's own domain.
struct MakerLink {
    const char* text;
    const char* url;
};
// Written in this order after the credits, separated by " | ".
constexpr MakerLink kMakerLinks[] = {
    {"WWW", "https://www.quorvane.example/"},
    {"LinkedIn", "https://www.quorvane.example/linkedin/"},
    {"YouTube", "https://www.quorvane.example/youtube/"},
};

// Puts the C runtime's locale back as it was when the page started building.
class ScopedCLocale {
public:
    // Saves the name of the current locale and switches the whole C runtime to "C" until the
    // object goes out of scope.
    ScopedCLocale() {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) m_saved = current;
        std::setlocale(LC_ALL, "C");
    }
    ~ScopedCLocale() {
        // When the query gave no name, nothing is restored and the "C" locale stays.
        if (!m_saved.empty()) std::setlocale(LC_ALL, m_saved.c_str());
    }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    std::string m_saved;
};

// Each link opens and closes its own style and URL span, so the text written after it is plain.
void writeLink(wxRichTextCtrl* text, const wxRichTextAttr& linkStyle, const wxString& url, const wxString& shown) {
    text->BeginStyle(linkStyle);
    text->BeginURL(url);
    text->WriteText(shown);
    text->EndURL();
    text->EndStyle();
}

}  // namespace

hxHostDialog::hxHostDialog(qvPopup* popup, wxWindow* parent, int id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel"),
      m_popup(popup),
      m_host(popup->m_host) {
    // The panel's background follows the palette only when the popup asks for it; the text colour
    // always does.
    if (m_popup->m_palette.m_useHostPalette) SetBackgroundColour(m_popup->getPaletteColour(paletteBackground));
    SetForegroundColour(m_popup->getPaletteColour(paletteText));
    m_pageSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_pageSizer);
    buildAboutPage();
}

hxHostDialog::~hxHostDialog() = default;

void hxHostDialog::buildAboutPage() {
    // Held for the whole build, so every step below runs under the "C" locale and the previous
    // locale returns on any exit.
    const ScopedCLocale cLocale;

    // With no logo, or one that fails to decode, the page is simply built without it; decoding
    // errors are silenced.
    if (m_host->m_logoPng.data && m_host->m_logoPng.size != 0) {
        wxLogNull quiet;
        wxMemoryInputStream stream(m_host->m_logoPng.data, m_host->m_logoPng.size);
        const wxImage image(stream, wxBITMAP_TYPE_PNG);
        if (image.IsOk()) {
            m_logo = new wxStaticBitmap(this, wxID_ANY, wxBitmap(image), wxDefaultPosition, wxDefaultSize, 0,
                                        "staticBitmap");
            m_pageSizer->Add(m_logo, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 8);
        }
    }

    const wxString version =
        "Version " + m_host->m_versionText + " (Build " + std::to_string(m_host->m_buildNumber) + ")";
    m_versionLabel = new wxStaticText(this, wxID_ANY, version, wxDefaultPosition, wxDefaultSize,
                                      wxALIGN_CENTRE_HORIZONTAL, "staticText");
    wxFont font = m_versionLabel->GetFont();
    font.SetNumericWeight(700);
    const wxSize pixels = font.GetPixelSize();
    // Both dimensions grow by 1.4 and are rounded: a 12-pixel height becomes 17 (from 16.8).
    font.SetPixelSize(
        wxSize(static_cast<int>(std::lround(pixels.x * 1.4)), static_cast<int>(std::lround(pixels.y * 1.4))));
    m_versionLabel->SetFont(font);
    m_pageSizer->Add(m_versionLabel, 0, wxEXPAND | wxALL, 8);

    // The text's height is twelve lines of the enlarged font: a 17-pixel font gives 204 pixels.
    m_infoText = new wxRichTextCtrl(
        this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 12 * font.GetPixelSize().y),
        wxTE_READONLY | wxTE_MULTILINE | wxTE_NO_VSCROLL | wxTE_CENTRE | wxTE_AUTO_URL | wxBORDER_NONE | wxHSCROLL,
        wxDefaultValidator, "text");
    m_infoText->SetBackgroundColour(m_popup->getPaletteColour(paletteBackground));
    m_infoText->ShowScrollbars(wxSHOW_SB_DEFAULT, wxSHOW_SB_NEVER);

    wxRichTextAttr linkStyle;
    linkStyle.SetFontUnderlined(wxTEXT_ATTR_UNDERLINE_SOLID);

    // Freeze and Thaw bracket the writing, so the control redraws once.
    m_infoText->Freeze();
    m_infoText->SetDefaultStyle(wxRichTextAttr());
    m_infoText->BeginAlignment(wxTEXT_ALIGNMENT_CENTRE);
    m_infoText->BeginTextColour(m_popup->getPaletteColour(paletteText));
    m_infoText->WriteText("More Infos on : ");
    writeLink(m_infoText, linkStyle, m_host->m_productPageUrl, m_host->m_productPageUrl);
    m_infoText->WriteText("\n\nUsing :");
    for (const CreditEntry& credit : m_host->m_credits) {
        m_infoText->WriteText("\n" + wxString::FromUTF8(credit.name) + " : ");
        writeLink(m_infoText, linkStyle, wxString::FromUTF8(credit.url), wxString::FromUTF8(credit.linkText));
    }
    m_infoText->WriteText("\n\nMade with care by Quorvane, find us on : ");
    for (std::size_t i = 0; i < std::size(kMakerLinks); ++i) {
        // The separator goes only between links, never before the first.
        if (i != 0) m_infoText->WriteText(" | ");
        writeLink(m_infoText, linkStyle, kMakerLinks[i].url, kMakerLinks[i].text);
    }
    m_infoText->WriteText("\n");
    m_infoText->EndTextColour();
    m_infoText->EndAlignment();
    m_infoText->Thaw();

    m_infoText->Bind(wxEVT_TEXT_URL, &hxHostDialog::onUrlClicked, this);
    m_pageSizer->Add(m_infoText, 1, wxEXPAND | wxALL, 0);
    m_popup->applyTextColours(m_infoText);
}

void hxHostDialog::onUrlClicked(wxTextUrlEvent& event) {
    // Only web addresses reach the browser.
    const wxString url = event.GetString();
    // Skip passes the event on, whether or not a browser was opened.
    if (qvIsWebAddress(url.utf8_string())) wxLaunchDefaultBrowser(url, 0);
    event.Skip();
}
