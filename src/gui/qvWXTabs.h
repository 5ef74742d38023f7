#pragma once
// The row of tabs at the top of the settings window, drawn in the dark theme. It is handed a list
// of tab descriptors once, lays out one tab per visible descriptor from left to right and keeps
// one selected. A click on a tab selects it and queues a wxEVT_RADIOBUTTON command event
// (identifier 0) on the bar whose integer is the chosen descriptor's position in the list. A
// base line runs along the bottom except under the selected tab, which stays open to the page.

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/geometry.h>
#include <wx/panel.h>

#include "core/qvMutex.h"
#include "gui/qvWXColor.h"

class qvWXTabs;
class wxDC;

// One entry of the list a tab bar is given; only visible entries get a tab.
struct TabDescriptor {
    const char* name = "";  // not read by the tab bar
    bool visible = false;
    std::string label;  // UTF-8
};

// One drawn tab.
struct TabItem {
    TabItem(qvWXTabs* owner, const wxString& label, const wxPoint& position)
        : owner(owner), label(label), position(position) {}

    qvWXTabs* owner;
    bool hovered = false;
    bool selected = false;
    bool pressed = false;
    double width = 0;
    double height = 0;
    wxString label;
    wxPoint position;
    double textWidth = 0;
    double textHeight = 0;
    wxColour borderNormal, borderHover, borderPressed, borderSelected;
    wxColour fillNormal, fillHover, fillPressed, fillSelected;
    wxColour textNormal, textHover, textPressed, textSelected;
};

// Measures a label in the bar's font: width and height.
using TabLabelMeasure = std::function<std::pair<double, double>(const wxString&)>;

// Appends to items one tab per visible descriptor, laid out at DPI scale s, the tab of
// descriptor selectedIndex selected; then makes every item as tall as the tallest and returns the
// bar's minimum size. Without measure (no graphics context) no tab is made.
wxSize qvLayoutTabs(const std::vector<TabDescriptor>& tabs, int selectedIndex, double s, const TabLabelMeasure& measure,
                    qvWXTabs* owner, std::vector<TabItem>& items);

// Whether point lies strictly inside the tab (edges are outside).
bool qvTabContains(const TabItem& item, const wxPoint& point);

// The position in tabs of the descriptor behind the chosen-th visible one (from 0); 0 when none.
int qvTabDescriptorIndex(const std::vector<TabDescriptor>& tabs, int chosen);

// How a tab is drawn: the first of selected, pressed, hovered, else normal.
enum class qvTabLook { Normal, Hover, Pressed, Selected };
qvTabLook qvTabLookOf(const TabItem& item);

struct qvTabColours {
    QvWXColorPair border;
    QvWXColorPair fill;
    QvWXColorPair text;
};
qvTabColours qvTabLookColours(qvTabLook look);

// The two pieces of the base line of a bar of width x height at scale s, leaving open the part
// under the selected tab's fill (selX, selW are 0 when no tab is selected).
std::array<wxRect2DDouble, 2> qvTabBaseLine(double s, int width, int height, double selX, double selW);

class qvWXTabs : public wxPanel {
public:
    explicit qvWXTabs(wxWindow* parent, const wxString& name = "slider");
    ~qvWXTabs() override;

    // Builds the tabs of the visible descriptors and the bar's minimum size.
    void setTabs(const std::vector<TabDescriptor>& tabs, int selectedIndex);
    // The bar's and every tab's colours from the theme.
    void refreshColours();
    // The bar's and every existing tab's colours, for a popup that does not use the theme.
    void setColours(const wxColour& line, const wxColour& background, const wxColour& borderNormal,
                    const wxColour& borderHover, const wxColour& borderPressed, const wxColour& borderSelected,
                    const wxColour& fillNormal, const wxColour& fillHover, const wxColour& fillPressed,
                    const wxColour& fillSelected, const wxColour& textNormal, const wxColour& textHover,
                    const wxColour& textPressed, const wxColour& textSelected);
    // Draws the bar as it looks now over the whole of dc (the window's size).
    void draw(wxDC& dc);

    wxColour m_lineColour;
    wxColour m_backgroundColour;
    std::vector<TabItem> m_items;
    std::vector<TabDescriptor> m_tabs;
    wxFont m_font;
    qvMutex m_mutex;

private:
    void repaint() { Refresh(true); }
    void onPress(wxMouseEvent& event);
    void onRelease(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onCaptureLost(wxMouseCaptureLostEvent& event);
    void onEnter(wxMouseEvent& event);
    void onLeave(wxMouseEvent& event);
    void onPaint(wxPaintEvent& event);
};
