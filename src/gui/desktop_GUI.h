#pragma once
// Opening the program's window: started without arguments, or by the panel with
// "-uiFromPProPanel". Both return once the window has closed, with 0 whatever happened.

#include <vector>

#include "core/qvUtf8String.h"

class hxHost;

int WF_launchWrenfoldGUI(bool fromPanel);
int command_uiFromPProPanel(const std::vector<qvUtf8String>& args);
// The start without arguments.
int command_launchWrenfoldGUI(const std::vector<qvUtf8String>& args);
// Starts the GUI library when needed and shows the settings window modally; the window's end code,
// or 0 when no window could be made (no usable display).
int runHostPopup(hxHost& host);
