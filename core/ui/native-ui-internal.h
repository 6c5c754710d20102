// Between the native UI layer and its module loader.
#pragma once

#include "core/desktop/nativedock.h"
#include "core/ui/ui-module-table.h"

// The calls the windowing module makes back into the native UI layer.
const UiModuleHostCalls* NativeUI_HostCalls();

// The process's launcher tile, made on first use (native-taskbar.cpp), and
// its end with the layer's.
core::NativeDockTileView& NativeUI_DockTile();
void NativeUI_DockTileRemove();
// The launcher menu's end with the layer's (native-menu.cpp).
void NativeUI_DockMenuRemove();
