// The windowing module, mapped on first need.
//
// UiModule_Get decides once per process whether this process shows windows:
// not in command-line mode (debug flag 0x10), not without DISPLAY and
// WAYLAND_DISPLAY, not when the module does not load or GTK cannot open the
// display. Then it answers the module's table, else null (console mode; one
// DEBUG line says why). The module is "libtarnex-ui.so" beside the
// executable, else the one of the build tree.
//
// Main thread. The module stays mapped until the process ends (GTK cannot
// be unloaded).
#pragma once

#include "core/ui/ui-module-table.h"

// The module's table in a graphical process; null in console mode.
const UiModuleTable* UiModule_Get();
// Why the process is in console mode ("" while graphical or undecided).
const char* UiModule_ConsoleReason();
