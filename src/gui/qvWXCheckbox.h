#pragma once
// The check box of the settings rows, drawn in the dark theme: a small rounded square, solid
// with a check mark when checked. It draws no text. A click toggles it and queues a
// wxEVT_CHECKBOX command event whose integer is the new state.

#include <atomic>

#include <wx/string.h>

#include "gui/qvWXColor.h"
#include "gui/qvWXPressPanel.h"

class wxDC;

// The side of the square at DPI scale s.
int qvCheckboxMinSide(double s);

// The colours a check box is drawn with: the square, the inside of its ring, and the mark
// (drawn only when checked). A checked box is solid in its ring colour with the mark in the
// state's fill colour.
struct qvCheckboxColours {
    QvWXColorPair ring;
    QvWXColorPair inside;
    QvWXColorPair mark;
};

qvCheckboxColours qvCheckboxLook(bool enabled, bool pressed, bool hovered, bool checked);

class qvWXCheckbox : public qvWXPressPanel {
public:
    qvWXCheckbox(wxWindow* parent, int id, const wxString& name = "button");
    ~qvWXCheckbox() override;

    // Draws the box as it looks now over the whole of dc (the window's size).
    void draw(wxDC& dc);

    std::atomic<bool> m_checked{false};  // users set it directly, then repaint

private:
    void onClicked() override;
    void onPaint(wxPaintEvent& event) override;
};
