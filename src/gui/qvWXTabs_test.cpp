/*
 * Tests the layout, hit, index, look and base-line helpers with fixed label sizes. It then tests a
 * real bar in a test frame: measuring while hidden, choosing tabs by click, presses in the margin,
 * double clicks, hover tracking and custom colours. The choice events that a bar posts are
 * collected into m_choices for checking.
 */
#include "gui/qvWXTabs.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include "gui/gui_testkit.h"

namespace {

// Theme colours are greys, so the red channel stands for all three.
int grey(const QvWXColorPair& pair) { return QvWXColor(pair).Red(); }

// The settings window's four tabs: the first is hidden.
std::vector<TabDescriptor> windowTabs() {
    // With start index 1, the first visible tab, Settings, is selected, and a click on tab n
    // reports descriptor n + 1.
    return {{"", false, "   "}, {"", true, "Settings"}, {"", true, "User Guide"}, {"", true, "About Wrenfold"}};
}

// at() throws for a label that the test did not list.
TabLabelMeasure fixedMeasures(std::map<wxString, std::pair<double, double>> sizes) {
    return [sizes](const wxString& label) { return sizes.at(label); };
}

TEST(qvLayoutTabsTest, tabsLieSideBySideWithAGapAndShareTheTallestHeight) {
    const std::vector<TabDescriptor> tabs = {{"", true, "a"}, {"", true, "b"}};
    std::vector<TabItem> items;
    // At s = 1 the widths are 32 + 50 = 82 and 32 + 70 = 102, and the heights are 28 + 16 = 44.
    // The second tab starts at 8 + 82 + 8 = 98, and the bar needs 98 + 102 + 8 = 208 by 8 + 44 =
    // 52.
    const wxSize min = qvLayoutTabs(tabs, 0, 1, fixedMeasures({{"a", {50, 16}}, {"b", {70, 16}}}), nullptr, items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].position, wxPoint(8, 8));
    EXPECT_EQ(items[1].position, wxPoint(98, 8));
    EXPECT_EQ(items[0].width, 82);
    EXPECT_EQ(items[1].width, 102);
    EXPECT_EQ(items[0].height, 44);
    EXPECT_EQ(items[1].height, 44);
    EXPECT_EQ(min, wxSize(208, 52));
    EXPECT_TRUE(items[0].selected);
    EXPECT_FALSE(items[1].selected);

    std::vector<TabItem> uneven;
    // 28 + 20.5 = 48.5 rounds up to 49, and the shorter tab is raised to match.
    qvLayoutTabs(tabs, 1, 1, fixedMeasures({{"a", {50, 16}}, {"b", {70, 20.5}}}), nullptr, uneven);
    EXPECT_EQ(uneven[0].height, 49);
    EXPECT_EQ(uneven[1].height, 49);
}

TEST(qvLayoutTabsTest, theStartIndexCountsHiddenDescriptorsAndMaySelectNothing) {
    const auto measure = fixedMeasures(
        {{"   ", {9, 16}}, {"Settings", {50, 16}}, {"User Guide", {70, 16}}, {"About Wrenfold", {90, 16}}});
    const struct {
        int start;
        int selectedTab;  // -1: none
    } cases[] = {{1, 0}, {3, 2}, {0, -1}, {4, -1}, {-1, -1}};
    for (const auto& c : cases) {
        std::vector<TabItem> items;
        qvLayoutTabs(windowTabs(), c.start, 1, measure, nullptr, items);
        ASSERT_EQ(items.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(items[i].selected, i == c.selectedTab) << c.start << " tab " << i;
    }
}

TEST(qvLayoutTabsTest, withoutMeasuringNoTabIsMade) {
    std::vector<TabItem> items;
    // The gap is 8 * s, so s = 1 gives (8, 8) and s = 1.5 gives (12, 12), with no tab made.
    EXPECT_EQ(qvLayoutTabs(windowTabs(), 1, 1, TabLabelMeasure(), nullptr, items), wxSize(8, 8));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(qvLayoutTabs(windowTabs(), 1, 1.5, TabLabelMeasure(), nullptr, items), wxSize(12, 12));
}

TEST(qvTabGeometryTest, onlyPointsStrictlyInsideATabHitIt) {
    TabItem item(nullptr, "t", wxPoint(8, 8));
    item.width = 82.7;
    item.height = 44;
    const struct {
        wxPoint point;
        bool inside;
    } cases[] = {{{9, 9}, true},   {{8, 20}, false}, {{89, 20}, true}, {{90, 20}, false},
                 {{50, 8}, false}, {{50, 51}, true}, {{50, 52}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(qvTabContains(item, c.point), c.inside) << c.point.x << "," << c.point.y;
}

TEST(qvTabGeometryTest, aTabMapsToTheDescriptorBehindIt) {
    const auto tabs = windowTabs();
    EXPECT_EQ(qvTabDescriptorIndex(tabs, 0), 1);
    EXPECT_EQ(qvTabDescriptorIndex(tabs, 1), 2);
    EXPECT_EQ(qvTabDescriptorIndex(tabs, 2), 3);
    // Only three tabs are visible, so a fourth falls back to 0.
    EXPECT_EQ(qvTabDescriptorIndex(tabs, 3), 0);
    const std::vector<TabDescriptor> middleHidden = {{"", true, "a"}, {"", false, "b"}, {"", true, "c"}};
    EXPECT_EQ(qvTabDescriptorIndex(middleHidden, 1), 2);
}

TEST(qvTabGeometryTest, theBaseLineIsOpenUnderTheSelectedTabOnly) {
    // The selected tab is at 98 and 102 wide, with s = 1. The left piece reaches 99 and the right
    // piece starts at 98 + 102 - 1 = 199, leaving open exactly the fill.
    const auto line = qvTabBaseLine(1, 400, 52, 98, 102);
    EXPECT_EQ(line[0], wxRect2DDouble(0, 51, 99, 1));
    EXPECT_EQ(line[1], wxRect2DDouble(199, 51, 201, 1));
    // No selection: the two pieces cover the whole width.
    const auto whole = qvTabBaseLine(1, 400, 52, 0, 0);
    // With no selection, the right piece starts at -1 and is 401 wide.
    EXPECT_LE(whole[1].m_x, 0);
    EXPECT_GE(whole[1].m_x + whole[1].m_width, 400);
}

TEST(qvTabLookTest, looksAndTheirColours) {
    TabItem item(nullptr, "t", wxPoint(0, 0));
    EXPECT_EQ(qvTabLookOf(item), qvTabLook::Normal);
    item.hovered = true;
    EXPECT_EQ(qvTabLookOf(item), qvTabLook::Hover);
    item.pressed = true;
    EXPECT_EQ(qvTabLookOf(item), qvTabLook::Pressed);
    item.selected = true;
    EXPECT_EQ(qvTabLookOf(item), qvTabLook::Selected);
    const struct {
        qvTabLook look;
        int border, fill, text;
    } cases[] = {{qvTabLook::Normal, 74, 34, 150},
                 {qvTabLook::Hover, 203, 28, 203},
                 {qvTabLook::Pressed, 203, 203, 28},
                 {qvTabLook::Selected, 136, 40, 203}};
    for (const auto& c : cases) {
        const qvTabColours colours = qvTabLookColours(c.look);
        EXPECT_EQ(grey(colours.border), c.border);
        EXPECT_EQ(grey(colours.fill), c.fill);
        EXPECT_EQ(grey(colours.text), c.text);
    }
}

class qvWXTabsTest : public GuiTest {
protected:
    qvWXTabs* make() {
        auto* bar = new qvWXTabs(m_frame);
        // Start index 1 selects the first visible tab. The size is the minimum size, so every tab
        // lies inside the window.
        bar->setTabs(windowTabs(), 1);
        bar->SetSize(bar->GetMinSize());
        bar->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent& event) {
            // The bar posts with identifier 0 and the descriptor index as the integer.
            EXPECT_EQ(event.GetId(), 0);
            m_choices.push_back(event.GetInt());
        });
        return bar;
    }
    static wxPoint centre(const TabItem& item) {
        // Width and height are truncated as qvTabContains truncates them, so the centre lies well
        // inside the tab.
        return item.position + wxPoint(static_cast<int>(item.width) / 2, static_cast<int>(item.height) / 2);
    }
    void click(qvWXTabs* bar, const wxPoint& down, const wxPoint& up) {
        mouse(bar, wxEVT_LEFT_DOWN, down.x, down.y);
        mouse(bar, wxEVT_LEFT_UP, up.x, up.y);
        // The choice is posted, not sent, so m_choices grows only once pending events are handled.
        processPending();
    }
    std::vector<int> m_choices;
};

TEST_F(qvWXTabsTest, setTabsMeasuresTheLabelsBeforeTheBarIsShown) {
    qvWXTabs* bar = new qvWXTabs(m_frame);
    bar->Hide();
    bar->setTabs(windowTabs(), 1);
    ASSERT_EQ(bar->m_items.size(), 3u);
    const TabItem& last = bar->m_items.back();
    // The bar is hidden, yet the labels are measured. The minimum size includes the trailing gap
    // of 8 but no gap below the tabs.
    EXPECT_GT(last.textWidth, 0);
    EXPECT_EQ(bar->GetMinSize(),
              wxSize(last.position.x + static_cast<int>(last.width) + 8, 8 + static_cast<int>(last.height)));
    EXPECT_TRUE(bar->m_items[0].selected);
    EXPECT_EQ(bar->m_items[0].label, "Settings");
    // 74 and 136 are the lifted ControlBorder greys, Disabled and Normal, filled in by
    // refreshColours.
    EXPECT_EQ(bar->m_items[1].borderNormal, wxColour(74, 74, 74));
    EXPECT_EQ(bar->m_lineColour, wxColour(136, 136, 136));
}

TEST_F(qvWXTabsTest, aClickChoosesTheTabAndReportsItsDescriptor) {
    qvWXTabs* bar = make();
    // Tab 2 sits on descriptor 3 because descriptor 0 is hidden.
    click(bar, centre(bar->m_items[2]), centre(bar->m_items[2]));
    EXPECT_EQ(m_choices, std::vector<int>{3});
    EXPECT_FALSE(bar->m_items[0].selected);
    EXPECT_TRUE(bar->m_items[2].selected);
    // The pressed tab is chosen wherever the button is released.
    click(bar, centre(bar->m_items[1]), centre(bar->m_items[2]));
    EXPECT_EQ(m_choices, (std::vector<int>{3, 2}));
    EXPECT_TRUE(bar->m_items[1].selected);
    EXPECT_FALSE(bar->m_items[2].selected);
    // A tab already selected still reports.
    click(bar, centre(bar->m_items[1]), centre(bar->m_items[1]));
    EXPECT_EQ(m_choices, (std::vector<int>{3, 2, 2}));
}

TEST_F(qvWXTabsTest, aPressInTheMarginCapturesTheMouseButChoosesNothing) {
    qvWXTabs* bar = make();
    // (2, 2) lies in the 8-pixel margin, left of and above the first tab.
    mouse(bar, wxEVT_LEFT_DOWN, 2, 2);
    EXPECT_TRUE(bar->HasCapture());
    // No tab carries the pressed flag, so the release over tab 2 posts nothing and the selection
    // stays.
    mouse(bar, wxEVT_LEFT_UP, centre(bar->m_items[2]).x, centre(bar->m_items[2]).y);
    processPending();
    EXPECT_FALSE(bar->HasCapture());
    EXPECT_TRUE(m_choices.empty());
    EXPECT_TRUE(bar->m_items[0].selected);
}

TEST_F(qvWXTabsTest, aDoubleClickReportsTwice) {
    qvWXTabs* bar = make();
    const wxPoint at = centre(bar->m_items[2]);
    mouse(bar, wxEVT_LEFT_DOWN, at.x, at.y);
    mouse(bar, wxEVT_LEFT_UP, at.x, at.y);
    // The second press arrives as a double click, which the bar binds to its press handler.
    mouse(bar, wxEVT_LEFT_DCLICK, at.x, at.y);
    mouse(bar, wxEVT_LEFT_UP, at.x, at.y);
    processPending();
    EXPECT_EQ(m_choices, (std::vector<int>{3, 3}));
}

TEST_F(qvWXTabsTest, theHoverFollowsTheMouse) {
    qvWXTabs* bar = make();
    mouse(bar, wxEVT_MOTION, centre(bar->m_items[1]).x, centre(bar->m_items[1]).y);
    EXPECT_TRUE(bar->m_items[1].hovered);
    EXPECT_FALSE(bar->m_items[2].hovered);
    // Leaving clears every hover, wherever the pointer went.
    mouse(bar, wxEVT_LEAVE_WINDOW, -1, -1);
    EXPECT_FALSE(bar->m_items[1].hovered);
    // Entering sets hover only on the tab under the entry point.
    mouse(bar, wxEVT_ENTER_WINDOW, centre(bar->m_items[2]).x, centre(bar->m_items[2]).y);
    EXPECT_TRUE(bar->m_items[2].hovered);
}

TEST_F(qvWXTabsTest, setColoursRecoloursTheExistingTabs) {
    qvWXTabs* bar = make();
    std::vector<wxColour> colours;
    for (int i = 0; i < 14; ++i)
        colours.emplace_back(i, i, i);
    bar->setColours(colours[0], colours[1], colours[2], colours[3], colours[4], colours[5], colours[6], colours[7],
                    colours[8], colours[9], colours[10], colours[11], colours[12], colours[13]);
    EXPECT_EQ(bar->m_lineColour, colours[0]);
    EXPECT_EQ(bar->m_backgroundColour, colours[1]);
    for (const TabItem& item : bar->m_items) {
        EXPECT_EQ(item.borderSelected, colours[5]);
        EXPECT_EQ(item.fillHover, colours[7]);
        EXPECT_EQ(item.textSelected, colours[13]);
    }
    // Painting with any colours works on a bitmap as on the screen.
    wxBitmap bitmap(bar->GetSize());
    wxMemoryDC dc(bitmap);
    // Only runs draw on a memory DC; nothing is compared.
    bar->draw(dc);
}

}  // namespace
