// A headless skin window: a window configuration and an instance id, with
// no native window and no browser. Its pump ends it once its load time-out
// ("loadTimeout", seconds from opening, default 30; 0 or less: never) has
// passed, with the ERROR and message box of a window whose page never
// loaded, or once it was closed. Stand-in until skin windows exist; main
// thread.
#pragma once

#include "core/runtime/printable.h"

namespace skin {

class SkinWindow {
 public:
  // Reads "loadTimeout" of the window configuration; the clock starts now.
  explicit SkinWindow(void* config);

  const char* GetId() const { return id_.GetId(); }
  // One pump step; false once the window has finished.
  bool Process();
  // Starts taking the window down; the next steps finish it.
  void Close();
  // Would run a script callback in the window's page; a headless window has
  // none: false (a DEBUG line).
  bool ExecuteScript(const char* name, const char* data);

 private:
  enum State { kEmbedding = 0, kUnembedding = 2, kFinished = 3 };

  core::Trackable id_;
  double load_start_;
  double load_timeout_ = 30;
  State state_ = kEmbedding;
};

}  // namespace skin
