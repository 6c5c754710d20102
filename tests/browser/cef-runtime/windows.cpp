// X11 windows of the runtime's windowed browsers, made as CEF makes them on
// Linux when TARNEX_CEF_RUNTIME_WINDOWS is set and a display is open: a
// child of parent_window, or a top-level window (popups, developer tools)
// when there is none. Its own connection through xcb, whose errors come
// back as replies (no process-wide error handler beside the program's
// GTK). UI thread only.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {
namespace {

xcb_connection_t* Connection() {
  static xcb_connection_t* connection = [] () -> xcb_connection_t* {
    const char* enabled = std::getenv("TARNEX_CEF_RUNTIME_WINDOWS");
    if (enabled == nullptr || *enabled == '\0') return nullptr;
    xcb_connection_t* opened = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(opened) != 0) {
      xcb_disconnect(opened);
      return nullptr;
    }
    return opened;
  }();
  return connection;
}

// Waits until the server has handled every request sent so far, so that
// the program's own connection sees their effect.
void Sync(xcb_connection_t* connection) {
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace

bool Window_Exists(unsigned long xid) {
  xcb_connection_t* connection = Connection();
  if (connection == nullptr || xid == 0) return false;
  xcb_generic_error_t* error = nullptr;
  xcb_get_geometry_reply_t* reply =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, static_cast<xcb_window_t>(xid)), &error);
  free(error);
  const bool exists = reply != nullptr;
  free(reply);
  return exists;
}

unsigned long Window_Create(unsigned long parent, const cef_rect_t& bounds, const std::string& name) {
  xcb_connection_t* connection = Connection();
  if (connection == nullptr) return 0;
  if (parent != 0 && !Window_Exists(parent)) {
    Record("window parent is no X11 window");
    return 0;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  const uint32_t background = screen->white_pixel;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, parent != 0 ? parent : screen->root,
                    static_cast<int16_t>(bounds.x), static_cast<int16_t>(bounds.y),
                    static_cast<uint16_t>(bounds.width > 0 ? bounds.width : 800),
                    static_cast<uint16_t>(bounds.height > 0 ? bounds.height : 600), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(name.size()), name.data());
  xcb_map_window(connection, window);
  Sync(connection);
  Record(std::string("window ") + (parent != 0 ? "child" : "top-level"));
  return window;
}

void Window_Destroy(unsigned long xid) {
  xcb_connection_t* connection = Connection();
  if (connection == nullptr || xid == 0) return;
  xcb_destroy_window(connection, static_cast<xcb_window_t>(xid));
  Sync(connection);
}

}  // namespace cef_runtime
