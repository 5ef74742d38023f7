/*
 * Checks qvPopupPalette against a desktop host descriptor: each test sets a switch or entry, calls
 * one operation and compares palette entries or window colours with the descriptor's values. The
 * expected numbers are the descriptor's own entries except where the theme overwrites them, so a
 * write to the wrong index shows up as a changed entry the operation should have left alone.
 */
#include "gui/qvPopupPalette.h"

#include <gtest/gtest.h>

#include <wx/panel.h>

#include "gui/gui_testkit.h"
#include "gui/hxHost.h"

namespace {

class qvPopupPaletteTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        m_host.setupHostKind();
    }
    PaletteEntry at(int index) const { return m_host.m_palette[index]; }

    tqHost m_host{hxHostKind::Desktop};
    qvPopupPalette m_palette{&m_host};
};

TEST_F(qvPopupPaletteTest, theThemeWritesFiveEntriesAndTheWindowBackground) {
    // m_useHostPalette starts false here so that the test shows applyColourTheme turning it on.
    m_palette.m_useColourMap = true;
    m_palette.m_useHostPalette = false;
    m_palette.applyColourTheme(m_frame);
    EXPECT_TRUE(m_palette.m_useHostPalette);
    // With the colour map the window gets the same theme background that is written to
    // paletteBackground.
    EXPECT_EQ(m_frame->GetBackgroundColour(), wxColour(40, 40, 40));
    EXPECT_EQ(at(paletteBackground), (PaletteEntry{40, 40, 40}));
    EXPECT_EQ(at(paletteText), (PaletteEntry{203, 203, 203}));
    EXPECT_EQ(at(paletteButtonHover), (PaletteEntry{28, 28, 28}));
    EXPECT_EQ(at(paletteButton), (PaletteEntry{34, 34, 34}));
    EXPECT_EQ(at(paletteTextHover), (PaletteEntry{250, 250, 250}));
    // The entries the theme does not own keep the descriptor's values.
    EXPECT_EQ(at(paletteButtonText), (PaletteEntry{149, 149, 149}));
    EXPECT_EQ(at(paletteAccent), (PaletteEntry{47, 146, 211}));
    EXPECT_EQ(at(paletteAccentHover), (PaletteEntry{0, 0, 0}));
    EXPECT_EQ(at(paletteAccentText), (PaletteEntry{255, 255, 255}));
}

TEST_F(qvPopupPaletteTest, withoutTheThemeOnlyTheTextHoverChanges) {
    const wxColour before = m_frame->GetBackgroundColour();
    auto expected = m_host.m_palette;
    // The only change expected without the colour map: hovered text takes the button colour.
    expected[paletteTextHover] = expected[paletteButton];
    m_palette.applyColourTheme(m_frame);
    EXPECT_EQ(m_host.m_palette, expected);
    // m_useColourMap is off by default, so the window keeps its background.
    EXPECT_EQ(m_frame->GetBackgroundColour(), before);
}

TEST_F(qvPopupPaletteTest, textColoursSetTheBackgroundOnlyWithTheHostPalette) {
    wxPanel* label = new wxPanel(m_frame);
    label->SetBackgroundColour(wxColour(1, 2, 3));
    m_palette.m_useHostPalette = false;
    m_palette.applyTextColours(label);
    EXPECT_EQ(label->GetBackgroundColour(), wxColour(1, 2, 3));
    // The foreground is set either way, here to the descriptor's paletteText, while the background
    // keeps the 1, 2, 3 set above.
    EXPECT_EQ(label->GetForegroundColour(), wxColour(155, 155, 155));
    m_palette.m_useHostPalette = true;
    m_palette.applyTextColours(label);
    // With the host palette the background switches to the descriptor's paletteBackground.
    EXPECT_EQ(label->GetBackgroundColour(), wxColour(42, 42, 42));
    // A null window is ignored; the call must simply return.
    m_palette.applyTextColours(nullptr);
}

TEST_F(qvPopupPaletteTest, buttonColoursFollowThePrimaryIdentifiers) {
    const struct {
        int id;
        wxColour background;
        wxColour text;
    } cases[] = {
        {2, wxColour(47, 146, 211), wxColour(255, 255, 255)},
        {1004, wxColour(47, 146, 211), wxColour(255, 255, 255)},
        {3, wxColour(26, 26, 26), wxColour(149, 149, 149)},
    };
    // Both primary identifiers get the accent pair; identifier 3 gets paletteButton and
    // paletteButtonText. The operation reads only the identifier, so a panel with that identifier
    // is enough.
    for (const auto& c : cases) {
        wxPanel* button = new wxPanel(m_frame, c.id);
        m_palette.applyButtonColours(button);
        EXPECT_EQ(button->GetBackgroundColour(), c.background) << c.id;
        EXPECT_EQ(button->GetForegroundColour(), c.text) << c.id;
        // The border is dropped under the host palette whether the button is primary or not.
        EXPECT_TRUE(button->GetWindowStyle() & wxBORDER_NONE) << c.id;
    }
    wxPanel* plain = new wxPanel(m_frame, 3);
    plain->SetBackgroundColour(wxColour(9, 9, 9));
    m_palette.m_useHostPalette = false;
    // Without the host palette the background stays 9, 9, 9 and the foreground takes paletteAccent
    // even for a non-primary identifier.
    m_palette.applyButtonColours(plain);
    EXPECT_EQ(plain->GetBackgroundColour(), wxColour(9, 9, 9));
    EXPECT_EQ(plain->GetForegroundColour(), wxColour(47, 146, 211));
    m_palette.applyButtonColours(nullptr);
}

TEST_F(qvPopupPaletteTest, theSetterDropsAlphaAndTheGetterGivesItBackOpaque) {
    // Index 5 with alpha 0: the stored entry keeps only red, green and blue.
    m_palette.setPaletteColour(5, wxColour(10, 20, 30, 0));
    EXPECT_EQ(at(5), (PaletteEntry{10, 20, 30}));
    const wxColour back = m_palette.getPaletteColour(5);
    EXPECT_EQ(back, wxColour(10, 20, 30, 255));
    EXPECT_EQ(back.Alpha(), 255);
}

}  // namespace
