/*
 * Stands in for a progress window without showing one: starting it logs the title and text, and
 * later progress values are merely stored.
 */
#include "skin/native-ui.h"

#include "core/runtime/log.h"

namespace core {

std::unique_ptr<ProgressWindow> ProgressWindow::Start(const char* title, const char* text) {
  LOG_INFO("Progress window: %s - %s", title != nullptr ? title : "", text != nullptr ? text : "");
  return std::unique_ptr<ProgressWindow>(new ProgressWindow());
}

ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::SetProgress(double fraction) { progress_ = fraction; }

}  // namespace core
