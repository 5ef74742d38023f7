/*
 * Lays out, colours and draws the tab bar, and turns mouse presses into tab choices. setTabs
 * measures each visible label with a graphics context and passes the sizes to qvLayoutTabs, which
 * builds m_items. refreshColours then fills the colours of every look of every item from the
 * theme. The mouse handlers only set the hovered, pressed and selected flags and invalidate the
 * bar; draw later picks each tab's colours through qvTabLookOf. setTabs, the colour setters, the
 * handlers and draw hold m_mutex while they touch the items.
 */
#include "gui/qvWXTabs.h"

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

// Example at s = 1 with labels of 50x16 and 70x16: the gap is 8, and the first tab at (8, 8) is
// ceil(32 + 50) = 82 wide and 44 tall. x then moves to 8 + 8 + 82 = 98 for the second tab, which
// is 102 wide, and ends at 98 + 8 + 102 = 208. The returned width thus includes a trailing gap,
// but the height 8 + 44 = 52 has no gap below the tabs.
wxSize qvLayoutTabs(const std::vector<TabDescriptor>& tabs, int selectedIndex, double s, const TabLabelMeasure& measure,
                    qvWXTabs* owner, std::vector<TabItem>& items) {
    const double gap = s * 8;
    int x = static_cast<int>(gap);
    const int y = x;
    double maxHeight = 0;
    if (measure) {
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            if (!tabs[i].visible) continue;
            TabItem item(owner, wxString::FromUTF8(tabs[i].label), wxPoint(x, y));
            std::tie(item.textWidth, item.textHeight) = measure(item.label);
            item.width = std::ceil(32 * s + item.textWidth);
            item.height = std::ceil(28 * s + item.textHeight);
            // The width is already whole after ceil, so int() loses nothing; the gap is rounded up
            // before it is added.
            x = x + static_cast<int>(std::ceil(gap)) + static_cast<int>(item.width);
            maxHeight = std::max(maxHeight, item.height);
            // selectedIndex counts descriptors, hidden ones included. An index that names a hidden
            // descriptor, or no descriptor at all, selects no tab.
            if (static_cast<int>(i) == selectedIndex) item.selected = true;
            items.push_back(item);
        }
    }
    // Every tab gets the tallest height so that their bottoms line up on the base line. A tab of
    // 48.5 makes all of them 49.
    for (TabItem& item : items)
        item.height = std::ceil(maxHeight);
    // Without measure the loop is skipped, and the size is just (gap, gap).
    return wxSize(x, y + static_cast<int>(std::ceil(maxHeight)));
}

bool qvTabContains(const TabItem& item, const wxPoint& point) {
    // Width and height are truncated and the comparisons are strict. A tab at x 8 that is 82.7
    // wide is therefore hit only for x from 9 to 89.
    const int right = item.position.x + static_cast<int>(item.width);
    const int bottom = item.position.y + static_cast<int>(item.height);
    return point.x > item.position.x && point.x < right && point.y > item.position.y && point.y < bottom;
}

int qvTabDescriptorIndex(const std::vector<TabDescriptor>& tabs, int chosen) {
    int count = 0;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (!tabs[i].visible) continue;
        // chosen counts visible descriptors only, so hidden ones are skipped without being
        // counted.
        if (count == chosen) return static_cast<int>(i);
        ++count;
    }
    // A chosen value past the last visible descriptor falls back to 0, even when descriptor 0 is
    // hidden.
    return 0;
}

qvTabLook qvTabLookOf(const TabItem& item) {
    // The order sets the priority: a selected tab keeps its look while it is pressed or hovered.
    if (item.selected) return qvTabLook::Selected;
    if (item.pressed) return qvTabLook::Pressed;
    if (item.hovered) return qvTabLook::Hover;
    return qvTabLook::Normal;
}

qvTabColours qvTabLookColours(qvTabLook look) {
    switch (look) {
        case qvTabLook::Hover:
            return {{ControlBorder, Hover}, {ControlFill, Hover}, {ControlText, Hover}};
        case qvTabLook::Pressed:
            return {{ControlBorder, Pressed}, {ControlFill, Pressed}, {ControlText, Pressed}};
        case qvTabLook::Selected:
            // The selected tab is filled with the bar's Background colour. Its border is
            // ControlBorder/Normal, the same pair that refreshColours gives the base line, so the
            // tab reads as one with the page below.
            return {{ControlBorder, Normal}, {Background, Normal}, {ControlText, Hover}};
        case qvTabLook::Normal:
            break;
    }
    // A resting tab's border uses the Disabled shade, 74 after the lift, which is dimmer than the
    // selected tab's 136.
    return {{ControlBorder, Disabled}, {ControlFill, Normal}, {ControlText, Normal}};
}

std::array<wxRect2DDouble, 2> qvTabBaseLine(double s, int width, int height, double selX, double selW) {
    // right sits s left of the tab's right edge, and the left piece ends s past selX, so the
    // opening matches the fill that draw insets by s on both sides. Example at s = 1, selX 98,
    // selW 102 on a 400 x 52 bar: the pieces are (0, 51, 99, 1) and (199, 51, 201, 1). With no
    // selection, right is -s and the second piece spans the whole width.
    const double right = selX + selW - s;
    return {wxRect2DDouble(0, height - s, selX + s, s), wxRect2DDouble(right, height - s, width - right, s)};
}

namespace {

// The colours of one look of a tab, as references into the item.
struct TabLookSlots {
    wxColour& border;
    wxColour& fill;
    wxColour& text;
};

// Returns references, so writing through the result changes the item; the result must not outlive
// the item.
TabLookSlots slotsOf(TabItem& item, qvTabLook look) {
    switch (look) {
        case qvTabLook::Hover:
            return {item.borderHover, item.fillHover, item.textHover};
        case qvTabLook::Pressed:
            return {item.borderPressed, item.fillPressed, item.textPressed};
        case qvTabLook::Selected:
            return {item.borderSelected, item.fillSelected, item.textSelected};
        case qvTabLook::Normal:
            break;
    }
    return {item.borderNormal, item.fillNormal, item.textNormal};
}

// Lists every look, so refreshColours fills all twelve colours of each tab.
constexpr qvTabLook kLooks[] = {qvTabLook::Normal, qvTabLook::Hover, qvTabLook::Pressed, qvTabLook::Selected};

}  // namespace

qvWXTabs::qvWXTabs(wxWindow* parent, const wxString& name)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, name) {
    m_mutex.m_name = "qvWXTabs";
    // The paint handler clears the whole client area itself, and the erase event is swallowed
    // below.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_LEFT_DOWN, &qvWXTabs::onPress, this);
    Bind(wxEVT_LEFT_UP, &qvWXTabs::onRelease, this);
    Bind(wxEVT_MOTION, &qvWXTabs::onMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &qvWXTabs::onCaptureLost, this);
    Bind(wxEVT_ENTER_WINDOW, &qvWXTabs::onEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &qvWXTabs::onLeave, this);
    // A second press in quick succession can arrive as a double click instead of a left-down. It
    // is handled as a press, so each of the two releases reports a choice.
    Bind(wxEVT_LEFT_DCLICK, &qvWXTabs::onPress, this);
    Bind(wxEVT_PAINT, &qvWXTabs::onPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { repaint(); });
    // The font is copied once; setTabs measures the labels and draw writes them with this copy.
    m_font = GetFont();
}

qvWXTabs::~qvWXTabs() {
    if (HasCapture()) ReleaseMouse();
}

void qvWXTabs::setTabs(const std::vector<TabDescriptor>& tabs, int selectedIndex) {
    {
        // The lock is held only while the tabs are copied and laid out. refreshColours takes the
        // lock again itself after the block.
        qvMutexHold hold(m_mutex);
        m_tabs = tabs;
        // A client DC works before the bar is shown, so the labels can be measured during setup.
        wxClientDC dc(this);
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        TabLabelMeasure measure;
        // Without a graphics context, measure stays empty and qvLayoutTabs makes no tab.
        if (gc) {
            gc->SetFont(m_font, *wxBLACK);
            // gc is captured by reference. measure is called only inside qvLayoutTabs, while gc
            // still lives.
            measure = [&gc](const wxString& label) {
                double width = 0;
                double height = 0;
                gc->GetTextExtent(label, &width, &height);
                return std::make_pair(width, height);
            };
        }
        // Items are appended to m_items, and the returned size becomes the bar's minimum size.
        SetMinSize(qvLayoutTabs(m_tabs, selectedIndex, qvDpiScale(*this), measure, this, m_items));
    }
    // Colours are filled after layout, so the tabs just made get theme colours. This also
    // overwrites anything set earlier by setColours.
    refreshColours();
    repaint();
}

void qvWXTabs::refreshColours() {
    qvMutexHold hold(m_mutex);
    // The base line shares its colour pair with the selected tab's border.
    m_lineColour = QvWXColor(ControlBorder, Normal);
    m_backgroundColour = QvWXColor(Background, Normal);
    for (TabItem& item : m_items) {
        for (qvTabLook look : kLooks) {
            const qvTabColours colours = qvTabLookColours(look);
            const TabLookSlots slots = slotsOf(item, look);
            slots.border = QvWXColor(colours.border);
            slots.fill = QvWXColor(colours.fill);
            slots.text = QvWXColor(colours.text);
        }
    }
}

// Only items that exist now are recoloured. A later setTabs calls refreshColours, which returns
// the bar to the theme.
void qvWXTabs::setColours(const wxColour& line, const wxColour& background, const wxColour& borderNormal,
                          const wxColour& borderHover, const wxColour& borderPressed, const wxColour& borderSelected,
                          const wxColour& fillNormal, const wxColour& fillHover, const wxColour& fillPressed,
                          const wxColour& fillSelected, const wxColour& textNormal, const wxColour& textHover,
                          const wxColour& textPressed, const wxColour& textSelected) {
    qvMutexHold hold(m_mutex);
    m_lineColour = line;
    m_backgroundColour = background;
    for (TabItem& item : m_items) {
        item.borderNormal = borderNormal;
        item.borderHover = borderHover;
        item.borderPressed = borderPressed;
        item.borderSelected = borderSelected;
        item.fillNormal = fillNormal;
        item.fillHover = fillHover;
        item.fillPressed = fillPressed;
        item.fillSelected = fillSelected;
        item.textNormal = textNormal;
        item.textHover = textHover;
        item.textPressed = textPressed;
        item.textSelected = textSelected;
    }
}

void qvWXTabs::onPress(wxMouseEvent& event) {
    {
        qvMutexHold hold(m_mutex);
        for (TabItem& item : m_items) {
            // Only the first tab under the point is pressed. Its hover is dropped so that the
            // pressed look shows.
            if (!qvTabContains(item, event.GetPosition())) continue;
            item.pressed = true;
            item.hovered = false;
            break;
        }
        // Also in a margin, so the release comes back here.
        if (!HasCapture()) CaptureMouse();
    }
    repaint();
}

void qvWXTabs::onRelease(wxMouseEvent&) {
    {
        qvMutexHold hold(m_mutex);
        // chosen is a position in m_items, which lists visible tabs only.
        int chosen = -1;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            // The release position is not checked, so the tab pressed earlier is chosen wherever
            // the release lands. A press that hit no tab chooses nothing.
            if (!m_items[i].pressed) continue;
            m_items[i].selected = true;
            m_items[i].pressed = false;
            chosen = static_cast<int>(i);
        }
        // A tab that is already selected still posts an event.
        if (chosen >= 0) {
            for (std::size_t i = 0; i < m_items.size(); ++i)
                if (static_cast<int>(i) != chosen) m_items[i].selected = false;
            // wxPostEvent queues the event, so its handlers run after this method returns and the
            // lock is released, not in the middle of the update.
            wxCommandEvent choice(wxEVT_RADIOBUTTON, 0);
            // Maps the tab position to the descriptor position. For example, tab 2 of the settings
            // window's list is descriptor 3 because descriptor 0 is hidden.
            choice.SetInt(qvTabDescriptorIndex(m_tabs, chosen));
            wxPostEvent(GetEventHandler(), choice);
        }
        if (HasCapture()) ReleaseMouse();
    }
    repaint();
}

void qvWXTabs::onMotion(wxMouseEvent& event) {
    qvMutexHold hold(m_mutex);
    for (TabItem& item : m_items)
        item.hovered = qvTabContains(item, event.GetPosition());
    repaint();
}

// The pressed and hover flags are dropped, but the selection stays and no event is posted.
void qvWXTabs::onCaptureLost(wxMouseCaptureLostEvent&) {
    qvMutexHold hold(m_mutex);
    for (TabItem& item : m_items) {
        item.pressed = false;
        item.hovered = false;
    }
    repaint();
}

void qvWXTabs::onEnter(wxMouseEvent& event) {
    qvMutexHold hold(m_mutex);
    for (TabItem& item : m_items) {
        // Only the tab under the entry point gets hover, and the bar is invalidated only when a
        // tab is hit.
        if (!qvTabContains(item, event.GetPosition())) continue;
        item.hovered = true;
        repaint();
        break;
    }
}

// Pressed flags are kept, so while the mouse is captured, a press dragged out of the bar still
// chooses its tab on release.
void qvWXTabs::onLeave(wxMouseEvent&) {
    qvMutexHold hold(m_mutex);
    for (TabItem& item : m_items) {
        item.hovered = false;
        repaint();
    }
}

void qvWXTabs::onPaint(wxPaintEvent&) {
    // Drawing goes through a buffer where the platform does not double-buffer, so the cleared
    // background and the tabs appear together.
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

void qvWXTabs::draw(wxDC& dc) {
    qvMutexHold hold(m_mutex);
    const wxSize size = GetSize();
    const double s = qvDpiScale(*this);
    dc.SetBackground(wxBrush(m_backgroundColour));
    dc.SetPen(*wxMEDIUM_GREY_PEN);
    dc.SetBrush(*wxMEDIUM_GREY_BRUSH);
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    // Without a graphics context, only the cleared background shows.
    if (!gc) return;

    double selX = 0;
    double selW = 0;
    for (TabItem& item : m_items) {
        const TabLookSlots look = slotsOf(item, qvTabLookOf(item));
        const double x = item.position.x;
        const double y = item.position.y;
        gc->SetBrush(wxBrush(look.border));
        // The border is the full tab rectangle. The fill drawn over it is inset by s on the left,
        // top and right but runs to the bottom, so the tab has no bottom border of its own.
        gc->DrawRectangle(x, y, item.width, item.height);
        gc->SetBrush(wxBrush(look.fill));
        gc->DrawRectangle(x + s, y + s, item.width - 2 * s, item.height - s);
        gc->SetFont(m_font, look.text);
        // The offsets are half the padding that qvLayoutTabs added (32 * s across, 28 * s down),
        // so the label is centred across. A shorter label in a taller tab sits above the middle.
        gc->DrawText(item.label, x + 16 * s, y + 14 * s);
        if (item.selected) {
            // selX and selW stay 0 when no tab is selected, and then qvTabBaseLine draws an
            // unbroken line.
            selX = x;
            selW = item.width;
        }
    }
    // The base line is drawn last, on the window's bottom rows. At the minimum height it covers
    // the bottom edge of every tab except the selected tab's fill.
    gc->SetBrush(wxBrush(m_lineColour));
    for (const wxRect2DDouble& piece : qvTabBaseLine(s, size.x, size.y, selX, selW))
        gc->DrawRectangle(piece.m_x, piece.m_y, piece.m_width, piece.m_height);
}
