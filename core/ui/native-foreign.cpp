/*
 * Forwards operations on windows made by another library to the windowing module's function table.
 * NativeForeign_Wrap turns an X11 id into a handle, and the other functions pass that handle
 * through ForeignTable, which stops on null before the table is used.
 */
#include "core/ui/native-foreign.h"

#include "core/core.h"
#include "core/text/utf8-codec.h"
#include "core/ui/ui-module.h"

namespace {

// The module while graphical; a handle exists only then.
const UiModuleTable* ForeignTable(void* foreign) {
  CHECK_POINTER(foreign);
  return UiModule_Get();
}

}  // namespace

void* NativeForeign_Wrap(unsigned long xid) {
  const UiModuleTable* ui = UiModule_Get();
  // The only call here that tests the table for null; the others rely on a handle existing only
  // while the module does.
  return ui != nullptr ? ui->ForeignWrap(xid) : nullptr;
}

void NativeForeign_Release(void** foreign) {
  CHECK_POINTER(foreign);
  // Tested before ForeignTable, which is fatal on a null handle.
  if (*foreign == nullptr) return;
  ForeignTable(*foreign)->ForeignRelease(*foreign);
  *foreign = nullptr;
}

bool NativeForeign_GetGeometry(void* foreign, int* x, int* y, int* width, int* height) {
  CHECK_POINTER(x);
  CHECK_POINTER(y);
  CHECK_POINTER(width);
  CHECK_POINTER(height);
  return ForeignTable(foreign)->ForeignGetGeometry(foreign, x, y, width, height);
}

bool NativeForeign_MoveResize(void* foreign, int x, int y, int width, int height) {
  ForeignTable(foreign)->ForeignMoveResize(foreign, x, y, width, height);
  return true;
}

bool NativeForeign_SetTitle(void* foreign, const char* title) {
  // GTK takes only well-formed UTF-8.
  ForeignTable(foreign)->ForeignSetTitle(foreign, core::utf8::MakeWellFormed(title != nullptr ? title : "").c_str());
  return true;
}

bool NativeForeign_SetFrame(void* foreign, int frame, int width, int height) {
  ForeignTable(foreign)->ForeignSetFrame(foreign, frame, width, height);
  return true;
}

bool NativeForeign_SetOwner(void* foreign, void* owner) {
  ForeignTable(foreign)->ForeignSetTransientFor(foreign, owner);
  return true;
}
