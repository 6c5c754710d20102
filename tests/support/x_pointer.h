// The pointer of a virtual X display, moved and clicked through the XTest
// extension as a user's hand would (its own connection to the display).
// Each call returns once the server has acted on it.
// Library tarnex_test_xpointer.
#pragma once

#include <string>

namespace test {

class XPointer {
 public:
  explicit XPointer(const std::string& display);
  ~XPointer();
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  // False when the display or its XTest extension is not there.
  bool ok() const { return display_ != nullptr; }
  // To (x, y) on the screen, top-left origin.
  void MoveTo(int x, int y);
  // Presses (down) or releases button 1..5.
  void Button(int button, bool down);

 private:
  void* display_ = nullptr;
};

}  // namespace test
