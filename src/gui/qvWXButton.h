#pragma once
// The settings window's push button, drawn in the dark theme: a rounded rectangle with a thin
// border and a centred label whose colours follow the mouse. A click queues a wxEVT_BUTTON
// command event with the button's identifier; users bind their handler on the button.

#include <atomic>
#include <vector>

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "core/qvMutex.h"
#include "gui/qvWXColor.h"
#include "gui/qvWXPressPanel.h"

class wxDC;
class wxGraphicsContext;

// The minimum size of a button at DPI scale s whose label measures tw x th (measured false when
// there was no graphics context to measure with), never below floor.
wxSize qvButtonMinSize(double s, bool measured, double tw, double th, const wxSize& floor);

// The colours a button is drawn with.
struct qvButtonColours {
    QvWXColorPair fill;
    QvWXColorPair text;
    QvWXColorPair border;
};

// The look of a button: disabled first, then held, then under the mouse, then at rest; a primary
// button is light with dark text.
qvButtonColours qvButtonLook(bool enabled, bool pressed, bool hovered, bool primary);

class qvWXButton : public qvWXPressPanel {
public:
    // Created at the default position and size; the minimum size fits the label.
    qvWXButton(wxWindow* parent, int id, const wxString& label, const wxString& name = "button");
    ~qvWXButton() override;

    // Replaces the label; the next paint measures it and grows the button when it needs more room.
    void setLabel(const wxString& label);
    // Makes the minimum size fit every label of the list; afterwards setLabel no longer resizes.
    void fitLabels(const std::vector<wxString>& labels);
    // Bold label (weight 700). Neither measures nor repaints.
    void makeBold();
    // Draws the button as it looks now over the whole of dc (the window's size): the paint
    // handler's work, usable on a bitmap.
    void draw(wxDC& dc);

    std::atomic<bool> m_isPrimary{false};
    wxString m_label;
    wxFont m_font;
    qvMutex m_mutex;
    std::atomic<bool> m_fixedSize{false};
    std::atomic<bool> m_needsResize{false};

private:
    void updateMinSize(wxGraphicsContext* gc, const wxSize& minimum);
    void onClicked() override;
    void onPaint(wxPaintEvent& event) override;
};
