#pragma once
// The popup's colour source for standard controls: the descriptor's palette and the two
// switches that say how the popup uses it. applyColourTheme copies five theme colours into the
// palette when the window is built, so that the palette and the custom controls agree.

#include <wx/colour.h>

class hxHost;
class wxWindow;

class qvPopupPalette {
public:
    explicit qvPopupPalette(hxHost* host) : m_host(host) {}

    // Sets m_useHostPalette; with m_useColourMap, paints window's background and copies the
    // theme's background, text, text hover, control fill and its hover into the palette;
    // otherwise only copies paletteButton into paletteTextHover.
    void applyColourTheme(wxWindow* window);
    // Background paletteBackground (only with m_useHostPalette), foreground paletteText.
    void applyTextColours(wxWindow* window);
    // The host palette's look for a native button; primary is identifier 2 or 1004.
    void applyButtonColours(wxWindow* button);
    // The entry with alpha 255.
    wxColour getPaletteColour(int index) const;
    // Copies red, green and blue; alpha is dropped.
    void setPaletteColour(int index, wxColour colour);

    hxHost* m_host;
    bool m_useHostPalette = true;
    bool m_useColourMap = false;
};
