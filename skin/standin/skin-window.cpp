#include "skin/standin/skin-window.h"

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "skin/native-ui.h"

namespace skin {

SkinWindow::SkinWindow(void* config) : load_start_(Time_GetCurrent()) {
  double timeout = 0;
  if (config != nullptr && Dictionary_GetFloatByPath(config, "loadTimeout", &timeout)) load_timeout_ = timeout;
}

bool SkinWindow::Process() {
  switch (state_) {
    case kEmbedding:
      // Never embedded (there is no browser) and never visible: only the
      // load time-out ends the wait.
      if (load_timeout_ > 0 && Time_GetCurrent() - load_start_ > load_timeout_) {
        LOG_ERROR("Timeout waiting for window to load");
        NativeWindow_MessageBox(nullptr, "Timeout waiting for window to load", "Host", 16);
        state_ = kUnembedding;
      }
      return true;
    case kUnembedding:
      state_ = kFinished;
      return true;
    case kFinished:
      Interop_RemoveInstancesActiveInRequester(this);
      return false;
  }
  return false;
}

void SkinWindow::Close() {
  if (state_ == kEmbedding) state_ = kUnembedding;
}

}  // namespace skin
