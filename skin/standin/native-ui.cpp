#include "skin/native-ui.h"

bool NativeUI_Init() { return true; }
bool NativeUI_Remove() { return true; }
int NativeWindow_MessageBox(void* owner, const char* text, const char* caption, int style) { return 0; }

namespace core {

std::unique_ptr<ProgressWindow> ProgressWindow::Start(const char* title, const char* text) {
  return std::unique_ptr<ProgressWindow>(new ProgressWindow());
}
ProgressWindow::~ProgressWindow() = default;
void ProgressWindow::SetProgress(double fraction) { progress_ = fraction; }

}  // namespace core
