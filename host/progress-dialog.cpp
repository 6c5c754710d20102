/*
 * Feeds task progress into a single window and takes the window down when a workflow run
 * completes. Start registers the raw window pointer with the notification center and then moves
 * ownership into the slot. Remove unregisters that same pointer before destroying the window, so
 * OnStatus isn't left registered with a dead one.
 */
#include "host/progress-dialog.h"

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "skin/l10n/l10n.h"

namespace {

std::unique_ptr<core::ProgressWindow>& Slot() {
  // Allocated once and not deleted, so no static destructor closes a window while the process
  // exits.
  static auto* slot = new std::unique_ptr<core::ProgressWindow>;
  return *slot;
}

bool OnStatus(void* user, const char*, const char*, const char*, void* status) {
  int type = kDictionaryTypeUnknown;
  double progress = 0;
  // A status without a numeric, non-negative overallProgress is ignored and the window keeps its
  // last value.
  if (status == nullptr || !Dictionary_GetTypeByKey(status, "overallProgress", &type)) return true;
  if (type != kDictionaryTypeInt64 && type != kDictionaryTypeFloat64) return true;
  if (!Dictionary_GetFloatByKey(status, "overallProgress", &progress) || progress < 0) return true;
  static_cast<core::ProgressWindow*>(user)->SetProgress(progress);
  return true;
}

bool OnComplete(void*, const char*, const char*, const char*, void*) { return host::ProgressDialog::Remove(); }

void Observe(core::ProgressWindow* window, bool add) {
  auto* change = add ? NotificationCenter_AddInstanceObserver : NotificationCenter_RemoveInstanceObserver;
  change("Task", "Status", nullptr, window, OnStatus);
  change("WorkflowRun", "Complete", nullptr, window, OnComplete);
}

}  // namespace

namespace host {

bool ProgressDialog::Start(const char* title, const char* text) {
  skin::L10N& l10n = skin::L10N::Get();
  return Start(core::ProgressWindow::Start(l10n.LocalizeString(title).c_str(), l10n.LocalizeString(text).c_str()));
}

bool ProgressDialog::Start(std::unique_ptr<core::ProgressWindow> window) {
  // Checked before Remove, so a failed start leaves the current window open.
  if (!window) return false;
  Remove();
  Observe(window.get(), true);
  Slot() = std::move(window);
  return true;
}

const core::ProgressWindow* ProgressDialog::Window() { return Slot().get(); }

bool ProgressDialog::Remove() {
  if (Slot()) {
    Observe(Slot().get(), false);
    Slot().reset();
  }
  return true;
}

}  // namespace host
