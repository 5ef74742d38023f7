/*
 * Reads and writes colours in the host descriptor's palette, which all five operations share: the
 * get and set operations convert between three-channel entries and wxColour, and the others use
 * them to colour windows. applyColourTheme also turns m_useHostPalette on, which applyTextColours
 * and applyButtonColours check.
 */
#include "gui/qvPopupPalette.h"

#include <wx/window.h>

#include "gui/hxHost.h"
#include "gui/qvWXColor.h"

namespace {

// Only these two identifiers get the accent pair; every other button takes paletteButton and
// paletteButtonText.
bool isPrimaryButton(const wxWindow& button) { return button.GetId() == 2 || button.GetId() == 1004; }

}  // namespace

void qvPopupPalette::applyColourTheme(wxWindow* window) {
    // Turned on before the colour-map check, so it holds after either branch.
    m_useHostPalette = true;
    if (!m_useColourMap) {
        // The window passed in is left unpainted in this branch.
        m_host->m_palette[paletteTextHover] = m_host->m_palette[paletteButton];
        return;
    }
    const QvWXColor background(QvWXColorName::Background, QvWXColorState::Normal);
    if (window) window->SetBackgroundColour(background);
    setPaletteColour(paletteBackground, background);
    setPaletteColour(paletteText, QvWXColor(QvWXColorName::Text, QvWXColorState::Normal));
    setPaletteColour(paletteTextHover, QvWXColor(QvWXColorName::Text, QvWXColorState::Hover));
    setPaletteColour(paletteButton, QvWXColor(QvWXColorName::ControlFill, QvWXColorState::Normal));
    setPaletteColour(paletteButtonHover, QvWXColor(QvWXColorName::ControlFill, QvWXColorState::Hover));
}

void qvPopupPalette::applyTextColours(wxWindow* window) {
    if (!window) return;
    if (m_useHostPalette) window->SetBackgroundColour(getPaletteColour(paletteBackground));
    window->SetForegroundColour(getPaletteColour(paletteText));
}

void qvPopupPalette::applyButtonColours(wxWindow* button) {
    if (!button) return;
    const bool primary = isPrimaryButton(*button);
    if (m_useHostPalette) {
        button->SetWindowStyle(wxBORDER_NONE);
        button->SetBackgroundColour(getPaletteColour(primary ? paletteAccent : paletteButton));
        button->SetForegroundColour(getPaletteColour(primary ? paletteAccentText : paletteButtonText));
    } else {
        // Without the host palette the native background and border stay; only the text takes
        // paletteAccent, primary or not.
        button->SetForegroundColour(getPaletteColour(paletteAccent));
    }
}

wxColour qvPopupPalette::getPaletteColour(int index) const {
    const PaletteEntry& entry = m_host->m_palette.at(index);
    // For example the entry {10, 20, 30} comes back as wxColour(10, 20, 30, 255).
    return wxColour(entry[0], entry[1], entry[2], wxALPHA_OPAQUE);
}

void qvPopupPalette::setPaletteColour(int index, wxColour colour) {
    m_host->m_palette.at(index) = {colour.Red(), colour.Green(), colour.Blue()};
}
