/*
 * Checks that every pair in the colour table yields its stored grey plus 20 with full alpha. It
 * also checks that a missing name or state throws, that the lift clamps each channel and keeps
 * alpha, and that a built colour copies into a plain wxColour without change.
 */
#include "gui/qvWXColor.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace QvWXColorName;
using namespace QvWXColorState;

// The grey level that (name, state) yields after the lift; -1 for a pair not in the map.
constexpr int kLevels[12][4] = {
    // Normal, Hover, Disabled, Pressed
    {40, -1, -1, -1},      // Background
    {203, 250, 74, 250},   // Text
    {74, 110, 60, 203},    // Separator
    {150, 203, 74, 250},   // 3
    {34, 28, 34, 203},     // ControlFill
    {136, 203, 74, 203},   // ControlBorder
    {150, 203, 74, 28},    // ControlText
    {110, 136, 74, 220},   // 7
    {203, 220, 110, 250},  // 8
    {46, 60, 46, 220},     // 9
    {150, 220, 110, 220},  // 10
    {203, 220, 110, 28},   // 11
};
// Column c of kLevels holds state kStates[c]. State 1 has no column because no name has it.
constexpr int kStates[4] = {Normal, Hover, Disabled, Pressed};

TEST(QvWXColorTest, everyPairYieldsItsLiftedOpaqueGrey) {
    for (int name = 0; name < 12; ++name) {
        for (int column = 0; column < 4; ++column) {
            const int level = kLevels[name][column];
            if (level < 0) continue;
            const QvWXColor colour(name, kStates[column]);
            SCOPED_TRACE(testing::Message() << "name " << name << " state " << kStates[column]);
            EXPECT_EQ(colour.Red(), level);
            EXPECT_EQ(colour.Green(), level);
            EXPECT_EQ(colour.Blue(), level);
            EXPECT_EQ(colour.Alpha(), 255);
        }
    }
}

TEST(QvWXColorTest, aPairOutsideTheMapThrowsOutOfRange) {
    // Background has only Normal, state 1 is absent from every name, and 12 and -1 are outside the
    // names.
    const int cases[][2] = {{Background, Hover}, {Background, Pressed}, {Text, 1},
                            {ControlFill, 1},    {12, Normal},          {-1, Normal}};
    for (const auto& pair : cases)
        EXPECT_THROW(QvWXColor(pair[0], pair[1]), std::out_of_range) << pair[0] << ", " << pair[1];
}

TEST(QvWXColorTest, theLiftStopsAt255AndKeepsAlpha) {
    EXPECT_EQ(liftColourValue(0xFFF0F0F0u), 0xFFFFFFFFu);
    // Alpha 0x80 is kept, 0xEB + 20 reaches 255 exactly, 0x0A gives 0x1E and 0x00 gives 0x14.
    EXPECT_EQ(liftColourValue(0x80EB0A00u), 0x80FF1E14u);
    // An alpha of 0 stays 0, because the lift never touches the top byte.
    EXPECT_EQ(liftColourValue(0x00000000u), 0x00141414u);
}

TEST(QvWXColorTest, aColourIsAnOrdinaryColourOnceBuilt) {
    // QvWXColor adds no data, so turning it into a wxColour keeps everything.
    static_assert(sizeof(QvWXColor) == sizeof(wxColour));
    // ControlText/Pressed stores 0x08, and 8 + 20 gives 28 per channel. wxColour's three-argument
    // constructor is opaque, like the lifted value.
    const wxColour copy = QvWXColor(QvWXColorPair{ControlText, Pressed});
    EXPECT_EQ(copy, wxColour(28, 28, 28));
}

}  // namespace
