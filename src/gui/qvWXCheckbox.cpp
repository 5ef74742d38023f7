/*
 * Sizes, colours and draws the check box, and toggles it on a click. qvCheckboxLook picks one fill
 * and border pair by state, checking disabled, then held, then under the mouse. A checked box
 * swaps their roles: the square and its inside take the border colour and the mark takes the fill.
 * draw reads m_checked once and paints only through a graphics context; onClicked flips the flag,
 * repaints and posts a wxEVT_CHECKBOX event carrying the new state.
 */
#include "gui/qvWXCheckbox.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include "gui/qvDpiScale.h"

using namespace QvWXColorName;
using namespace QvWXColorState;

// 15 units scaled and rounded up: at 1.25 that is 18.75, so 19.
int qvCheckboxMinSide(double s) { return static_cast<int>(std::ceil(15 * s)); }

qvCheckboxColours qvCheckboxLook(bool enabled, bool pressed, bool hovered, bool checked) {
    QvWXColorPair fill{ControlFill, Normal};
    QvWXColorPair border{ControlBorder, Normal};
    if (!enabled) {
        fill = {ControlFill, Disabled};
        border = {ControlBorder, Disabled};
    } else if (pressed) {
        fill = {ControlFill, Pressed};
        border = {ControlBorder, Pressed};
    } else if (hovered) {
        fill = {ControlFill, Hover};
        border = {ControlBorder, Hover};
    }
    // Checked gives ring and inside both in the border colour and the mark in the fill; unchecked
    // shows the fill inside the ring, and the mark colour goes unused.
    if (checked) return {border, border, fill};
    return {border, fill, fill};
}

qvWXCheckbox::qvWXCheckbox(wxWindow* parent, int id, const wxString& name) : qvWXPressPanel(parent, id, name) {
    const int side = qvCheckboxMinSide(qvDpiScale(*this));
    SetMinSize(wxSize(side, side));
}

qvWXCheckbox::~qvWXCheckbox() = default;

void qvWXCheckbox::onClicked() {
    // The new state is computed once and used for both the flag and the event, so the event
    // reports exactly what was stored.
    const bool checked = !m_checked;
    m_checked = checked;
    repaint();
    wxCommandEvent toggle(wxEVT_CHECKBOX, GetId());
    toggle.SetEventObject(this);
    toggle.SetInt(checked ? 1 : 0);
    wxPostEvent(GetEventHandler(), toggle);
}

void qvWXCheckbox::onPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

void qvWXCheckbox::draw(wxDC& dc) {
    const double s = qvDpiScale(*this);
    dc.SetBackground(wxBrush(QvWXColor(Background, Normal)));
    dc.SetPen(*wxMEDIUM_GREY_PEN);
    dc.SetBrush(*wxMEDIUM_GREY_BRUSH);
    dc.Clear();
    const bool checked = m_checked;
    const qvCheckboxColours look = qvCheckboxLook(IsEnabled(), m_pressed, m_hovered, checked);

    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    // Without a graphics context only the cleared background is left.
    if (!gc) return;
    const wxSize size = GetSize();
    const double width = size.x;
    const double height = size.y;
    // When the window is not square, the box uses the smaller side, anchored at the top-left
    // corner.
    const double side = std::min(width, height);
    gc->SetBrush(wxBrush(QvWXColor(look.ring)));
    gc->DrawRoundedRectangle(0, 0, side, side, 3 * s);
    gc->SetBrush(wxBrush(QvWXColor(look.inside)));
    gc->DrawRoundedRectangle(2 * s, 2 * s, side - 4 * s, side - 4 * s, 3 * s);
    if (!checked) return;
    const QvWXColor mark(look.mark);
    gc->SetPen(wxPen(mark, 2, wxPENSTYLE_SOLID));
    gc->SetBrush(wxBrush(mark));
    // The mark's points are fractions of the whole window, not of the square.
    const wxPoint2DDouble points[] = {
        {0.25 * width, 0.5 * height}, {0.422 * width, 0.7 * height}, {0.75 * width, 0.3 * height}};
    gc->StrokeLines(3, points);
}
