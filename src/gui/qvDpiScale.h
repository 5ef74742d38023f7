#pragma once
// The DPI scale factor of the custom controls (the window's vertical DPI divided by 96: 1 on a
// plain screen, 2 with GDK_SCALE=2), read in one place so tests can choose it.

class wxWindow;

// The window's factor, or the override when one is set.
double qvDpiScale(const wxWindow& window);

// Makes qvDpiScale answer factor for every window; 0 goes back to the windows' own factors.
void qvSetDpiScaleOverride(double factor);
