/*
 * Holds the dark theme's colour table and turns one entry into a wxColour. Each stored value is an
 * opaque grey in 0xAABBGGRR layout. QvWXColor looks the value up by name and then by state,
 * brightens red, green and blue by colourLift through liftColourValue, and hands the four bytes to
 * wxColour::Set.
 */
#include "gui/qvWXColor.h"

#include <algorithm>

using namespace QvWXColorName;
using namespace QvWXColorState;

namespace {

// One opaque grey level, stored as the map keeps it.
constexpr std::uint32_t grey(std::uint32_t level) { return 0xFF000000u | level << 16 | level << 8 | level; }

}  // namespace

// The lookup goes by name, then by state, so a name with only a Normal entry, such as Background,
// throws for every other state. Example: Text/Hover stores grey(0xE6), which the lift makes 250.
const QvWXColorMapType qvWXColorMap = {
    {Background, {{Normal, grey(0x14)}}},
    {Text, {{Normal, grey(0xB7)}, {Hover, grey(0xE6)}, {Disabled, grey(0x36)}, {Pressed, grey(0xE6)}}},
    {Separator, {{Normal, grey(0x36)}, {Hover, grey(0x5A)}, {Disabled, grey(0x28)}, {Pressed, grey(0xB7)}}},
    {Spare3, {{Normal, grey(0x82)}, {Hover, grey(0xB7)}, {Disabled, grey(0x36)}, {Pressed, grey(0xE6)}}},
    {ControlFill, {{Normal, grey(0x0E)}, {Hover, grey(0x08)}, {Disabled, grey(0x0E)}, {Pressed, grey(0xB7)}}},
    {ControlBorder, {{Normal, grey(0x74)}, {Hover, grey(0xB7)}, {Disabled, grey(0x36)}, {Pressed, grey(0xB7)}}},
    {ControlText, {{Normal, grey(0x82)}, {Hover, grey(0xB7)}, {Disabled, grey(0x36)}, {Pressed, grey(0x08)}}},
    {Spare7, {{Normal, grey(0x5A)}, {Hover, grey(0x74)}, {Disabled, grey(0x36)}, {Pressed, grey(0xC8)}}},
    {Spare8, {{Normal, grey(0xB7)}, {Hover, grey(0xC8)}, {Disabled, grey(0x5A)}, {Pressed, grey(0xE6)}}},
    {Spare9, {{Normal, grey(0x1A)}, {Hover, grey(0x28)}, {Disabled, grey(0x1A)}, {Pressed, grey(0xC8)}}},
    {Spare10, {{Normal, grey(0x82)}, {Hover, grey(0xC8)}, {Disabled, grey(0x5A)}, {Pressed, grey(0xC8)}}},
    {Spare11, {{Normal, grey(0xB7)}, {Hover, grey(0xC8)}, {Disabled, grey(0x5A)}, {Pressed, grey(0x08)}}},
};

std::uint32_t liftColourValue(std::uint32_t stored) {
    std::uint32_t lifted = stored & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        // The sum is taken in 32 bits before the clamp, so it cannot wrap: 0xF0 + 20 = 260 becomes
        // 255, while 0x0A + 20 gives 0x1E.
        const std::uint32_t channel = std::min<std::uint32_t>((stored >> shift & 0xFFu) + colourLift, 255u);
        lifted |= channel << shift;
    }
    return lifted;
}

QvWXColor::QvWXColor(const int& name, const int& state) {
    // Either at() call throws std::out_of_range, for a missing name or a missing state, before any
    // colour is set.
    const std::uint32_t value = liftColourValue(qvWXColorMap.at(name).at(state));
    Set(value & 0xFF, value >> 8 & 0xFF, value >> 16 & 0xFF, value >> 24 & 0xFF);
}
