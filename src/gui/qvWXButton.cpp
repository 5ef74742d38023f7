/*
 * Sizes, colours and draws the settings button. qvButtonMinSize turns a measured label into a
 * minimum size, qvButtonLook picks colour pairs from the button's flags, and the members keep
 * m_label, m_font and the resize flags under m_mutex. setLabel only marks the size stale; draw
 * does the measuring at the next paint, growing the minimum size but never shrinking it. fitLabels
 * measures a whole list at once and then fixes the size, and draw uses a graphics context for
 * rounded corners, falling back to square ones on the device context.
 */
#include "gui/qvWXButton.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>

#include "gui/qvDpiScale.h"
#include "gui/qvMutexHold.h"

using namespace QvWXColorName;
using namespace QvWXColorState;

// Example at s = 1 with a 40.3 x 15.2 label: 41 + 2*18 = 77 wide and 16 + 2*3 = 22 high, above the
// floors 60 and 20. With measured false the label counts as 0, so the floors decide, and floor
// wins whenever it is larger; wxDefaultSize (-1, -1) never does.
wxSize qvButtonMinSize(double s, bool measured, double tw, double th, const wxSize& floor) {
    const int padX = static_cast<int>(std::ceil(18 * s));
    const int padY = static_cast<int>(std::ceil(3 * s));
    const int minW = static_cast<int>(std::ceil(60 * s));
    const int minH = static_cast<int>(std::ceil(20 * s));
    // floor(t + 1) rounds a fractional extent up and adds a pixel to a whole one: 40.3 and 40 both
    // give 41.
    const int w0 = measured ? static_cast<int>(std::floor(tw + 1)) : 0;
    const int h0 = measured ? static_cast<int>(std::floor(th + 1)) : 0;
    return wxSize(std::max({w0 + 2 * padX, minW, floor.x}), std::max({h0 + 2 * padY, minH, floor.y}));
}

// The first matching rule wins: disabled overrides held, and held overrides hover. A primary
// button takes its fill from the Text or ControlBorder pairs and always writes its label in the
// pressed text colour.
qvButtonColours qvButtonLook(bool enabled, bool pressed, bool hovered, bool primary) {
    if (!enabled) return {{ControlFill, Disabled}, {ControlText, Disabled}, {ControlBorder, Disabled}};
    if (pressed && primary) return {{Text, Hover}, {ControlText, Pressed}, {Text, Hover}};
    if (pressed) return {{ControlFill, Pressed}, {ControlText, Pressed}, {ControlBorder, Pressed}};
    if (hovered && primary) return {{ControlBorder, Hover}, {ControlText, Pressed}, {ControlBorder, Hover}};
    if (hovered) return {{ControlFill, Hover}, {ControlText, Hover}, {ControlBorder, Hover}};
    if (primary) return {{ControlBorder, Normal}, {ControlText, Pressed}, {ControlBorder, Normal}};
    return {{ControlFill, Normal}, {ControlText, Normal}, {ControlBorder, Normal}};
}

qvWXButton::qvWXButton(wxWindow* parent, int id, const wxString& label, const wxString& name)
    : qvWXPressPanel(parent, id, name), m_label(label) {
    m_mutex.m_name = "qvWXButton";
    m_font = GetFont();
    // Measures once with a temporary client DC; without a graphics context the minimum size is
    // left as the panel set it.
    wxClientDC dc(this);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc) updateMinSize(gc.get(), wxDefaultSize);
}

qvWXButton::~qvWXButton() = default;

// A null gc leaves tw and th at 0 and passes measured false, so the result is just the scaled
// floors or minimum, whichever is larger.
void qvWXButton::updateMinSize(wxGraphicsContext* gc, const wxSize& minimum) {
    double tw = 0;
    double th = 0;
    if (gc) {
        gc->SetFont(m_font, *wxBLACK);
        gc->GetTextExtent(m_label, &tw, &th);
    }
    SetMinSize(qvButtonMinSize(qvDpiScale(*this), gc != nullptr, tw, th, minimum));
}

// Only marks the size stale under the lock, because measuring needs the graphics context that draw
// has; after fitLabels, m_fixedSize keeps the mark off.
void qvWXButton::setLabel(const wxString& label) {
    {
        qvMutexHold hold(m_mutex);
        m_label = label;
        if (!m_fixedSize) m_needsResize = true;
    }
    repaint();
}

// Measures each label in turn with the minimum just set as the next floor, so the result fits the
// widest and tallest of them; the label shown before is put back afterwards.
void qvWXButton::fitLabels(const std::vector<wxString>& labels) {
    {
        qvMutexHold hold(m_mutex);
        const wxString shown = m_label;
        wxClientDC dc(this);
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (gc) {
            for (const wxString& label : labels) {
                m_label = label;
                updateMinSize(gc.get(), GetMinSize());
            }
        }
        m_label = shown;
        m_fixedSize = true;
    }
    repaint();
}

void qvWXButton::makeBold() {
    qvMutexHold hold(m_mutex);
    m_font.SetNumericWeight(700);
}

// Posted rather than processed, so the handler runs later from the event loop, after the mouse
// handling that called this has returned.
void qvWXButton::onClicked() {
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    click.SetInt(0);
    click.SetString(wxEmptyString);
    wxPostEvent(GetEventHandler(), click);
}

void qvWXButton::onPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

void qvWXButton::draw(wxDC& dc) {
    const double s = qvDpiScale(*this);
    const wxColour background = QvWXColor(Background, Normal);
    dc.SetBackground(wxBrush(background));
    dc.SetBrush(wxBrush(background));
    dc.SetPen(wxPen(background, 1));
    // Clears to the theme background, so the corners outside the rounded rectangle show it.
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));

    wxFont font;
    wxString label;
    {
        qvMutexHold hold(m_mutex);
        // The current minimum is the floor here, so a shorter label never shrinks the button, only
        // a longer one grows it.
        if (gc && m_needsResize) {
            updateMinSize(gc.get(), GetMinSize());
            m_needsResize = false;
        }
        // Copies taken under the lock, so the drawing below does not hold it.
        font = m_font;
        label = m_label;
    }

    const qvButtonColours look = qvButtonLook(IsEnabled(), m_pressed, m_hovered, m_isPrimary);
    const QvWXColor fill(look.fill);
    const QvWXColor text(look.text);
    const QvWXColor border(look.border);
    const wxSize size = GetSize();
    const double width = size.x;
    const double height = size.y;

    if (gc) {
        // The border is drawn as the full rectangle, then the fill inset by s on each side, so the
        // border shows as a ring s wide.
        gc->SetBrush(wxBrush(border));
        gc->DrawRoundedRectangle(0, 0, width, height, 10 * s);
        gc->SetBrush(wxBrush(fill));
        gc->DrawRoundedRectangle(s, s, width - 2 * s, height - 2 * s, 10 * s);
        gc->SetFont(font, text);
        double tw = 0;
        double th = 0;
        gc->GetTextExtent(label, &tw, &th);
        // Centred, then raised by one unit.
        gc->DrawText(label, (width - tw) * 0.5, (height - th) * 0.5 - 1);
        return;
    }
    // No graphics context: square corners on the device context itself.
    dc.SetBrush(wxBrush(border));
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetBrush(wxBrush(fill));
    dc.DrawRectangle(1, 1, size.x - 2, size.y - 2);
    dc.SetFont(font);
    dc.SetTextForeground(text);
    wxCoord tw = 0;
    wxCoord th = 0;
    dc.GetTextExtent(label, &tw, &th);
    dc.DrawText(label, (size.x - tw) / 2, (size.y - th) / 2 - 1);
}
