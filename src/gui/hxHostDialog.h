#pragma once
// The About page of the settings window: the logo, the version and build, and a read-only text
// whose links (the product's page, the credited libraries, the maker's pages) open in the
// default browser. Built once from the product descriptor.

#include <wx/panel.h>

class hxHost;
class qvPopup;
class wxBoxSizer;
class wxRichTextCtrl;
class wxStaticBitmap;
class wxStaticText;
class wxTextUrlEvent;

class hxHostDialog : public wxPanel {
public:
    hxHostDialog(qvPopup* popup, wxWindow* parent, int id);
    ~hxHostDialog() override;

    void buildAboutPage();
    void onUrlClicked(wxTextUrlEvent& event);

    qvPopup* m_popup;
    hxHost* m_host;
    wxBoxSizer* m_pageSizer = nullptr;
    wxRichTextCtrl* m_infoText = nullptr;
    wxStaticText* m_versionLabel = nullptr;
    wxStaticBitmap* m_logo = nullptr;
};
