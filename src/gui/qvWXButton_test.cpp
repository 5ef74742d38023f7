/*
 * Tests the button in two layers. The pure functions qvButtonMinSize and qvButtonLook are checked
 * against tables. Real buttons on the test frame are then driven by synthetic mouse events, with
 * clicks collected through a wxEVT_BUTTON handler and counted after processPending delivers the
 * posted events. paint repeats a paint's work on a bitmap, so the resize-at-paint rule can be
 * watched without showing a window.
 */
#include "gui/qvWXButton.h"

#include <gtest/gtest.h>

#include <vector>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include "gui/gui_testkit.h"

namespace {

// Compares colours by their red channel only; the numbers in the look table are that channel.
int grey(const QvWXColorPair& pair) { return QvWXColor(pair).Red(); }

TEST(qvButtonMinSizeTest, labelPaddingsAndFloorsScaleWithTheDpi) {
    const struct {
        double s;
        bool measured;
        double tw, th;
        wxSize floor;
        wxSize expected;
    } cases[] = {
        {1, true, 0, 0, wxDefaultSize, {60, 20}},           // empty label: the floors
        {1, true, 40.3, 15.2, wxDefaultSize, {77, 22}},     // 41 + 2 * 18, 16 + 2 * 3
        {1, false, 40.3, 15.2, wxDefaultSize, {60, 20}},    // nothing measured
        {1.5, true, 0, 0, wxDefaultSize, {90, 30}},         // floors 90 and 30
        {1.5, true, 100, 30, wxDefaultSize, {155, 41}},     // 101 + 2 * 27, 31 + 2 * 5
        {1, true, 40.3, 15.2, wxSize(120, 24), {120, 24}},  // the given minimum is a floor too
        {2, true, 40, 15, wxDefaultSize, {120, 40}},
    };
    // The s = 2 case: 41 + 2*36 = 113 and 16 + 2*6 = 28 fall below the floors 120 and 40, so the
    // floors give the size.
    for (const auto& c : cases)
        EXPECT_EQ(qvButtonMinSize(c.s, c.measured, c.tw, c.th, c.floor), c.expected)
            << c.s << " " << c.tw << "x" << c.th;
}

// Each row gives the four flags and the expected red channels; the first two rows show a disabled
// button looks the same whatever the other flags say.
TEST(qvButtonLookTest, theFirstRuleThatAppliesGivesFillTextAndBorder) {
    const struct {
        bool enabled, pressed, hovered, primary;
        int fill, text, border;
    } cases[] = {
        {false, true, true, true, 34, 74, 74},  // disabled wins over everything
        {false, false, false, false, 34, 74, 74},  {true, true, true, true, 250, 28, 250},   // held primary
        {true, true, false, false, 203, 28, 203},  {true, false, true, true, 203, 28, 203},  // primary under the mouse
        {true, false, true, false, 28, 203, 203},  {true, false, false, true, 136, 28, 136},
        {true, false, false, false, 34, 150, 136},
    };
    for (const auto& c : cases) {
        const qvButtonColours look = qvButtonLook(c.enabled, c.pressed, c.hovered, c.primary);
        SCOPED_TRACE(testing::Message() << c.enabled << c.pressed << c.hovered << c.primary);
        EXPECT_EQ(grey(look.fill), c.fill);
        EXPECT_EQ(grey(look.text), c.text);
        EXPECT_EQ(grey(look.border), c.border);
    }
}

class qvWXButtonTest : public GuiTest {
protected:
    // Sizes the button to its minimum and records each click's identifier; the handler also checks
    // the integer and event object that onClicked sets.
    qvWXButton* make(const wxString& label) {
        auto* button = new qvWXButton(m_frame, 3, label);
        button->SetSize(button->GetMinSize());
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
            m_clicks.push_back(event.GetId());
            EXPECT_EQ(event.GetInt(), 0);
            EXPECT_NE(event.GetEventObject(), nullptr);
        });
        return button;
    }
    // What a paint would do, on a bitmap.
    static void paint(qvWXButton* button) {
        // The bitmap takes the button's size, since draw fills the whole DC as if it were the
        // window.
        wxBitmap bitmap(button->GetSize());
        wxMemoryDC dc(bitmap);
        button->draw(dc);
    }

    std::vector<int> m_clicks;
};

TEST_F(qvWXButtonTest, theMinimumFitsTheLabelAtOnce) {
    qvWXButton* button = make("Open Logs folder");
    const wxSize size = button->GetMinSize();
    EXPECT_GT(size.x, 60);
    EXPECT_GE(size.y, 20);
    // An empty label measures to nothing, and 1 + 36 by 1 + 6 falls below the floors, so the size
    // is 60 x 20 at scale 1.
    const qvWXButton* empty = new qvWXButton(m_frame, 4, "");
    EXPECT_EQ(empty->GetMinSize(), wxSize(60, 20));
}

TEST_F(qvWXButtonTest, aLongerLabelGrowsTheButtonAtTheNextPaintAndAShorterOneNeverShrinksIt) {
    qvWXButton* button = make("OK");
    const wxSize small = button->GetMinSize();
    button->setLabel("A much longer label than before");
    // setLabel alone leaves the minimum unchanged; the growth comes only when the button is drawn.
    EXPECT_EQ(button->GetMinSize(), small);
    paint(button);
    const wxSize grown = button->GetMinSize();
    EXPECT_GT(grown.x, small.x);
    button->setLabel("OK");
    paint(button);
    // The shorter label keeps the grown minimum, since draw uses the current minimum as the floor.
    EXPECT_EQ(button->GetMinSize(), grown);
}

TEST_F(qvWXButtonTest, afterFitLabelsNewLabelsKeepTheSize) {
    qvWXButton* button = make("Settings");
    button->fitLabels({"Settings", "User Guide"});
    const wxSize fitted = button->GetMinSize();
    EXPECT_EQ(button->m_label, "Settings");
    // With m_fixedSize set, setLabel no longer marks a resize, so painting keeps the fitted size
    // while the label changes.
    button->setLabel("User Guide");
    paint(button);
    EXPECT_EQ(button->GetMinSize(), fitted);
    EXPECT_EQ(button->m_label, "User Guide");
    button->setLabel("Settings");
    paint(button);
    EXPECT_EQ(button->GetMinSize(), fitted);
}

TEST_F(qvWXButtonTest, makeBoldChangesOnlyTheFontWeight) {
    qvWXButton* button = make("OK");
    const wxSize before = button->GetMinSize();
    button->makeBold();
    EXPECT_EQ(button->m_font.GetNumericWeight(), 700);
    // makeBold measures nothing, so the minimum stays as it was until something measures again.
    EXPECT_EQ(button->GetMinSize(), before);
}

TEST_F(qvWXButtonTest, aClickNeedsAPressOnTheButtonAndAReleaseInsideItWhileEnabled) {
    // A throwaway button supplies the size for the release points; each case then makes its own
    // button.
    const wxSize size = make("probe")->GetSize();
    const int inX = size.x / 2;
    const int inY = size.y / 2;
    const struct {
        const char* what;
        bool press;
        wxPoint release;
        bool enabled;
        std::size_t clicks;
    } cases[] = {
        {"press and release inside", true, {inX, inY}, true, 1},
        {"press dragged off to the right", true, {size.x + 5, inY}, true, 0},
        {"press dragged off above", true, {inX, -3}, true, 0},
        {"release without a press here", false, {inX, inY}, true, 0},
        {"disabled", true, {inX, inY}, false, 0},
    };
    for (const auto& c : cases) {
        m_clicks.clear();
        qvWXButton* button = make("probe");
        button->Enable(c.enabled);
        if (c.press) mouse(button, wxEVT_LEFT_DOWN, inX, inY);
        // In every case the press flag follows the press, the disabled case included; what differs
        // is whether the release queues a click.
        EXPECT_EQ(button->m_pressed.load(), c.press) << c.what;
        mouse(button, wxEVT_LEFT_UP, c.release.x, c.release.y);
        processPending();
        EXPECT_EQ(m_clicks.size(), c.clicks) << c.what;
        // Whatever the case, the release leaves the button unpressed and without the mouse
        // capture.
        EXPECT_FALSE(button->m_pressed) << c.what;
        EXPECT_FALSE(button->HasCapture()) << c.what;
    }
}

TEST_F(qvWXButtonTest, aDoubleClickGivesTwoClicks) {
    qvWXButton* button = make("Cancel");
    mouse(button, wxEVT_LEFT_DOWN, 5, 5);
    mouse(button, wxEVT_LEFT_UP, 5, 5);
    // The second press arrives as a double click and counts as a press, so two press-release pairs
    // give two clicks, each with identifier 3.
    mouse(button, wxEVT_LEFT_DCLICK, 5, 5);
    mouse(button, wxEVT_LEFT_UP, 5, 5);
    processPending();
    EXPECT_EQ(m_clicks, (std::vector<int>{3, 3}));
}

TEST_F(qvWXButtonTest, theMouseFlagsFollowEnterLeaveAndALostCapture) {
    qvWXButton* button = make("OK");
    mouse(button, wxEVT_ENTER_WINDOW, 3, 3);
    EXPECT_TRUE(button->m_hovered);
    mouse(button, wxEVT_LEFT_DOWN, 3, 3);
    EXPECT_TRUE(button->m_pressed);
    EXPECT_TRUE(button->m_hovered);
    // A lost capture clears both pressed and hovered, though the mouse never left.
    wxMouseCaptureLostEvent lost(button->GetId());
    button->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(button->m_pressed);
    EXPECT_FALSE(button->m_hovered);
    // Releases a capture still held, so it does not outlast this test.
    if (button->HasCapture()) button->ReleaseMouse();
    // Disabled, the button no longer follows the mouse.
    button->Disable();
    mouse(button, wxEVT_ENTER_WINDOW, 3, 3);
    EXPECT_FALSE(button->m_hovered);
}

}  // namespace
