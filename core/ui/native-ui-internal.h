// Between the native UI layer and its module loader.
#pragma once

#include "core/ui/ui-module-table.h"

// The calls the windowing module makes back into the native UI layer.
const UiModuleHostCalls* NativeUI_HostCalls();
