/*
 * Keeps one process-wide override of the scale factor; any positive value replaces every window's
 * own factor.
 */
#include "gui/qvDpiScale.h"

#include <atomic>

#include <wx/window.h>

namespace {

std::atomic<double> dpiScaleOverride{0.0};

}  // namespace

double qvDpiScale(const wxWindow& window) {
    const double forced = dpiScaleOverride.load();
    return forced > 0 ? forced : window.GetDPIScaleFactor();
}

void qvSetDpiScaleOverride(double factor) { dpiScaleOverride.store(factor); }
