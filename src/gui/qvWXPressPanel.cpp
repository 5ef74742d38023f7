#include "gui/qvWXPressPanel.h"

qvWXPressPanel::qvWXPressPanel(wxWindow* parent, int id, const wxString& name)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, 0, name) {
    // Cleared only by the paint handler, so the control does not flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, [this](wxPaintEvent& event) { onPaint(event); });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &qvWXPressPanel::onCaptureLost, this);
    Bind(wxEVT_LEAVE_WINDOW, &qvWXPressPanel::onLeave, this);
    Bind(wxEVT_LEFT_UP, &qvWXPressPanel::onRelease, this);
    Bind(wxEVT_LEFT_DOWN, &qvWXPressPanel::onPress, this);
    Bind(wxEVT_ENTER_WINDOW, &qvWXPressPanel::onEnter, this);
    Bind(wxEVT_LEFT_DCLICK, &qvWXPressPanel::onPress, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { repaint(); });
}

qvWXPressPanel::~qvWXPressPanel() {
    if (HasCapture()) ReleaseMouse();
}

void qvWXPressPanel::onPress(wxMouseEvent&) {
    m_pressed = true;
    if (!HasCapture()) CaptureMouse();
    repaint();
}

void qvWXPressPanel::onRelease(wxMouseEvent& event) {
    const bool wasPressed = m_pressed.exchange(false);
    if (HasCapture()) ReleaseMouse();
    // A press dragged off the control, or a press elsewhere released over it, is no click: the
    // user let go somewhere other than where they started.
    const bool inside = GetClientRect().Contains(event.GetPosition());
    if (IsEnabled()) m_hovered = inside;
    repaint();
    if (wasPressed && inside && IsEnabled()) onClicked();
}

void qvWXPressPanel::onCaptureLost(wxMouseCaptureLostEvent&) {
    m_hovered = false;
    m_pressed = false;
    repaint();
}

void qvWXPressPanel::onEnter(wxMouseEvent&) {
    if (!IsEnabled()) return;
    m_hovered = true;
    repaint();
}

void qvWXPressPanel::onLeave(wxMouseEvent&) {
    if (!IsEnabled()) return;
    m_hovered = false;
    repaint();
}
