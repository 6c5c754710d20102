#include "tests/support/x_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace test {
namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace

XPointer::XPointer(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  int event = 0, error = 0, major = 0, minor = 0;
  if (connection != nullptr && !XTestQueryExtension(connection, &event, &error, &major, &minor)) {
    XCloseDisplay(connection);
    connection = nullptr;
  }
  display_ = connection;
}

XPointer::~XPointer() {
  if (display_ != nullptr) XCloseDisplay(AsDisplay(display_));
}

void XPointer::MoveTo(int x, int y) {
  XTestFakeMotionEvent(AsDisplay(display_), -1, x, y, CurrentTime);
  XSync(AsDisplay(display_), False);  // done by the server before we go on
}

void XPointer::Button(int button, bool down) {
  XTestFakeButtonEvent(AsDisplay(display_), static_cast<unsigned>(button), down, CurrentTime);
  XSync(AsDisplay(display_), False);  // done by the server before we go on
}

}  // namespace test
