/*
 * Tests the check box's scaled side and its colour rule as tables, then real boxes on the test
 * frame driven by synthetic mouse events. Their wxEVT_CHECKBOX events are collected as
 * (identifier, state) pairs once processPending has delivered them.
 */
#include "gui/qvWXCheckbox.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gui/gui_testkit.h"

namespace {

// Compares colours by their red channel only; the numbers in the table are that channel.
int grey(const QvWXColorPair& pair) { return QvWXColor(pair).Red(); }

TEST(qvCheckboxLookTest, theSideScalesWithTheDpi) {
    EXPECT_EQ(qvCheckboxMinSide(1), 15);
    EXPECT_EQ(qvCheckboxMinSide(1.25), 19);
    EXPECT_EQ(qvCheckboxMinSide(2), 30);
}

TEST(qvCheckboxLookTest, aCheckedBoxIsSolidInItsRingColourWithTheMarkInItsFill) {
    const struct {
        bool enabled, pressed, hovered, checked;
        int ring, inside, mark;
    } cases[] = {
        {true, false, false, false, 136, 34, 34},  // ring of 136 around 34
        {true, false, false, true, 136, 136, 34},  // solid 136, mark 34
        {true, false, true, false, 203, 28, 28},
        {true, false, true, true, 203, 203, 28},   // under the mouse: solid 203, mark 28
        {true, true, false, true, 203, 203, 203},  // held: the mark cannot be seen
        {false, true, true, true, 74, 74, 34},     // disabled: solid 74, mark 34
        {false, false, false, false, 74, 34, 34},
    };
    for (const auto& c : cases) {
        const qvCheckboxColours look = qvCheckboxLook(c.enabled, c.pressed, c.hovered, c.checked);
        SCOPED_TRACE(testing::Message() << c.enabled << c.pressed << c.hovered << c.checked);
        EXPECT_EQ(grey(look.ring), c.ring);
        EXPECT_EQ(grey(look.inside), c.inside);
        EXPECT_EQ(grey(look.mark), c.mark);
    }
}

class qvWXCheckboxTest : public GuiTest {
protected:
    // Binds a handler that checks the event comes from this very box and records its identifier
    // and integer state.
    qvWXCheckbox* make() {
        auto* box = new qvWXCheckbox(m_frame, 101);
        box->SetSize(box->GetMinSize());
        box->Bind(wxEVT_CHECKBOX, [this, box](wxCommandEvent& event) {
            EXPECT_EQ(event.GetEventObject(), box);
            m_toggles.emplace_back(event.GetId(), event.GetInt());
        });
        return box;
    }
    std::vector<std::pair<int, int>> m_toggles;
};

TEST_F(qvWXCheckboxTest, theMinimumSizeIsASquareOfTheScaledSide) {
    EXPECT_EQ(make()->GetMinSize(), wxSize(15, 15));
    // With the DPI override at 1.25, a box made afterwards takes ceil(18.75) = 19 as its side.
    qvSetDpiScaleOverride(1.25);
    EXPECT_EQ(make()->GetMinSize(), wxSize(19, 19));
}

TEST_F(qvWXCheckboxTest, aClickTogglesAndReportsTheNewState) {
    qvWXCheckbox* box = make();
    mouse(box, wxEVT_LEFT_DOWN, 7, 7);
    mouse(box, wxEVT_LEFT_UP, 7, 7);
    processPending();
    EXPECT_TRUE(box->m_checked);
    EXPECT_EQ(m_toggles, (std::vector<std::pair<int, int>>{{101, 1}}));
}

TEST_F(qvWXCheckboxTest, aDoubleClickTogglesTwiceAndEndsWhereItBegan) {
    qvWXCheckbox* box = make();
    // Starting checked, the first click reports 0, and the double click's press and release report
    // 1, so the box ends checked.
    box->m_checked = true;
    mouse(box, wxEVT_LEFT_DOWN, 7, 7);
    mouse(box, wxEVT_LEFT_UP, 7, 7);
    mouse(box, wxEVT_LEFT_DCLICK, 7, 7);
    mouse(box, wxEVT_LEFT_UP, 7, 7);
    processPending();
    EXPECT_TRUE(box->m_checked);
    EXPECT_EQ(m_toggles, (std::vector<std::pair<int, int>>{{101, 0}, {101, 1}}));
}

TEST_F(qvWXCheckboxTest, aPressDraggedOffOrADisabledBoxDoesNotToggle) {
    qvWXCheckbox* dragged = make();
    mouse(dragged, wxEVT_LEFT_DOWN, 7, 7);
    // Released at x = 40, outside the box, so the press does not toggle it.
    mouse(dragged, wxEVT_LEFT_UP, 40, 7);
    qvWXCheckbox* disabled = make();
    disabled->m_checked = true;
    // Checked, then disabled: its press and release must leave it checked and post nothing.
    disabled->Disable();
    mouse(disabled, wxEVT_LEFT_DOWN, 7, 7);
    mouse(disabled, wxEVT_LEFT_UP, 7, 7);
    processPending();
    EXPECT_FALSE(dragged->m_checked);
    EXPECT_TRUE(disabled->m_checked);
    // Neither box posted an event, and neither keeps the mouse capture.
    EXPECT_TRUE(m_toggles.empty());
    EXPECT_FALSE(dragged->HasCapture());
    EXPECT_FALSE(disabled->HasCapture());
}

}  // namespace
