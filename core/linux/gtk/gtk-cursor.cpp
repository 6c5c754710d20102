// The cursor lock: while a page holds a cursor of its own choosing, no one
// else in the process (WebKit's hover feedback included) may change any
// window's cursor. The module defines gdk_window_set_cursor itself, so the
// toolkit and WebKit, which are loaded as its dependencies, reach this one
// first; it forwards to GDK's only while changes are permitted.
#include <dlfcn.h>

#include "core/linux/gtk/gtk-ui.h"

namespace {

bool g_permitted = true;

using SetCursorFunc = void (*)(GdkWindow*, GdkCursor*);

SetCursorFunc Next() {
  static const SetCursorFunc next = reinterpret_cast<SetCursorFunc>(dlsym(RTLD_NEXT, "gdk_window_set_cursor"));
  return next;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void gdk_window_set_cursor(GdkWindow* window, GdkCursor* cursor) {
  if (g_permitted && Next() != nullptr) Next()(window, cursor);
}

namespace gtkui {

void SetCursorPermitted(bool permitted) { g_permitted = permitted; }

}  // namespace gtkui
