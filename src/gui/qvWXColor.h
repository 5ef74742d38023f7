#pragma once
// The dark colour theme of the settings window: twelve colour names, each with up to four
// values, one per interaction state of a control. QvWXColor(name, state) is that colour,
// lifted by colourLift; a pair that is not in the map throws std::out_of_range.

#include <cstdint>
#include <map>

#include <wx/colour.h>

// The interaction state of a control (1 has no entry in any colour name).
namespace QvWXColorState {
enum Value : int {
    Normal = 0,
    Hover = 2,
    Disabled = 3,
    Pressed = 4,
};
}  // namespace QvWXColorState

// The colour names; 3 and 7 to 11 are in the map, but no window of this program asks for them.
namespace QvWXColorName {
enum Value : int {
    Background = 0,
    Text = 1,
    Separator = 2,
    Spare3 = 3,
    ControlFill = 4,
    ControlBorder = 5,
    ControlText = 6,
    Spare7 = 7,
    Spare8 = 8,
    Spare9 = 9,
    Spare10 = 10,
    Spare11 = 11,
};
}  // namespace QvWXColorName

// Colour name -> state -> 0xAABBGGRR. Filled before the process entry, never changed.
using QvWXColorMapType = std::map<int, std::map<int, std::uint32_t>>;
extern const QvWXColorMapType qvWXColorMap;

// Added to red, green and blue of every map value; a sum above 255 gives 255.
inline constexpr std::uint8_t colourLift = 20;

// The lifted value of a stored 0xAABBGGRR colour, in the same layout.
std::uint32_t liftColourValue(std::uint32_t stored);

// A (colour name, state) pair: what the colour rules of the controls hand back.
struct QvWXColorPair {
    int name;
    int state;
    bool operator==(const QvWXColorPair&) const = default;
};

class QvWXColor : public wxColour {
public:
    QvWXColor(const int& name, const int& state);
    explicit QvWXColor(const QvWXColorPair& pair) : QvWXColor(pair.name, pair.state) {}
};
