// Entry of wrenfold-gui.so: the settings window and the GUI library it needs, loaded only when
// the program opens its window.

#include "core/WrenfoldModule.h"
#include "gui/desktop_GUI.h"

namespace {

int launchFromDesktop(const std::vector<qvUtf8String>&) { return WF_launchWrenfoldGUI(false); }

const ModuleCommand commands[] = {
    {"-uiFromPProPanel", command_uiFromPProPanel},
    {"launchWrenfoldGUI", launchFromDesktop},
};

}  // namespace

WRENFOLD_MODULE("gui", commands)
