#include "skin/standin/skin-window.h"

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"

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
      // Ending there is how a headless window ends, not a failure of it.
      if (load_timeout_ > 0 && Time_GetCurrent() - load_start_ > load_timeout_) {
        LOG_INFO("Headless window closed at its load time-out (%g s): there is no browser to show it yet",
                 load_timeout_);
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

bool SkinWindow::ExecuteScript(const char* name, const char*) {
  LOG_DEBUG("Headless window has no page for the script callback (%s)", name != nullptr ? name : "");
  return false;
}

}  // namespace skin
