// Finding a top-level window of a running program, for the launch task's
// "visible" test.
//
// On an X display (DISPLAY set) the window manager's stacking list is
// searched from the top window down; the X library is loaded when first
// needed, so machines without it simply find nothing. Elsewhere (no
// DISPLAY, Wayland without X) no window is ever found. Any thread; searches
// are serialised.
#pragma once

#include <cstdint>

// The X id of the first window that matches, or 0. A window matches when
// `pid` is 0 or the window's owner process (_NET_WM_PID), the owner pattern
// is null or empty or matches the owner's program name (/proc/<pid>/comm),
// the title pattern is null or empty or matches the window's title
// (_NET_WM_NAME), and, with `on_screen_only`, the window is viewable.
// Patterns are case-sensitive '*' wildcards. Windows that do not name
// their owner process are skipped.
uint64_t Platform_FindWindow(const char* title_pattern, const char* owner_pattern, bool on_screen_only, int pid);
