// The launcher menu of the application (the "quicklist" the desktop's
// launcher shows for its entry): one menu per process, exported on the
// session bus (core/desktop/bus.h) as a com.canonical.dbusmenu object at
// kNativeDockMenuPath and named in the launcher-entry signal
// (core/ui/native-taskbar.h). Every item belongs to a window: choosing it
// calls that window's owner (core::NativeWindowEvents::OnDockMenuAction)
// with the item's id.
//
// Without a session bus the menu is kept but shown nowhere. Main thread
// only; the launcher's calls arrive on the GLib main context the host's
// loop runs.
#pragma once

#include <cstdint>

constexpr const char kNativeDockMenuPath[] = "/com/canonical/unity/launcherentry/tarnex/quicklist";

// Appends the items of `list` (a Dictionary List) for `window` to the
// launcher menu and answers the menu in *menu. `reserved1` and `reserved2`
// are not used. Each item is a Dictionary with an integer "id" and a string
// "text", optionally a boolean "checked": a list "subMenu" makes it a
// submenu, a text starting with "-" a separator, anything else an action.
// The walk stops at the first item that is not so formed and answers
// false; otherwise the answer is that of the last item (a submenu whose own
// walk failed is left out and ends the walk with false). An empty list
// answers false. A null list or out-pointer is fatal.
bool NativeWindow_CreateMenuFromDictionary(void* window, void* list, void* reserved1, void* reserved2, void** menu);
// The same into `menu` (the launcher menu or one of its submenus).
bool NativeWindow_CreateSubMenuFromDictionary(void* window, void* menu, void* list);
// Removes the window's items (with their submenus) from the launcher menu.
// True.
bool NativeWindow_ClearDockItems(void* window);
// Checks or unchecks the item with id `id`: the menu's own items first,
// then, from the last one back, inside each submenu. Nothing when there is
// none. True.
bool NativeWindow_SetMenuSelected(void* menu, int64_t id, bool selected);
