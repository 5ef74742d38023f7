#pragma once
// The mouse handling that the custom button and check box share: hover and press flags that
// choose the look, the mouse captured while the left button is held, and a click when a press
// on the control is released inside it while the control is enabled.

#include <atomic>

#include <wx/panel.h>

class qvWXPressPanel : public wxPanel {
public:
    ~qvWXPressPanel() override;

    std::atomic<bool> m_pressed{false};  // the left button went down here and is still held
    std::atomic<bool> m_hovered{false};  // the mouse is over the control (followed while enabled)

protected:
    qvWXPressPanel(wxWindow* parent, int id, const wxString& name);

    // A completed click: the control's own reaction (an event, a toggle).
    virtual void onClicked() = 0;
    virtual void onPaint(wxPaintEvent& event) = 0;

    // Invalidates the whole control; it is painted later, from the event loop.
    void repaint() { Refresh(true); }

private:
    void onPress(wxMouseEvent& event);
    void onRelease(wxMouseEvent& event);
    void onCaptureLost(wxMouseCaptureLostEvent& event);
    void onEnter(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);
};
