// Progress window and OS version stand-ins.
#include "host/standin/progress-dialog.h"

#include <memory>

#include "skin/l10n/l10n.h"
#include "skin/native-ui.h"

namespace {

// The holder is allocated once and not deleted, so no static destructor touches a window still
// held at process exit.
std::unique_ptr<core::ProgressWindow>& Slot() {
  static auto* slot = new std::unique_ptr<core::ProgressWindow>;
  return *slot;
}

}  // namespace

namespace host {

bool ProgressDialog::Start(const char* title, const char* text) {
  skin::L10N& l10n = skin::L10N::Get();
  std::unique_ptr<core::ProgressWindow> window =
      core::ProgressWindow::Start(l10n.LocalizeString(title).c_str(), l10n.LocalizeString(text).c_str());
  if (!window) return false;
  // Assigned only once the new window has opened, so a failed Start leaves the earlier one in
  // place.
  Slot() = std::move(window);
  return true;
}

bool ProgressDialog::IsOpen() { return Slot() != nullptr; }

bool ProgressDialog::Remove() {
  Slot().reset();
  return true;
}

bool CheckOsMinVersion() { return true; }

}  // namespace host
