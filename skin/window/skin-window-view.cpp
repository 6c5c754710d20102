/*
 * Joins a native surface to a browser in both directions. Frames from the browser go through
 * OnFrame, which checks them, copies them into frame_, shows them and then tells the delegate;
 * events from the surface go out again as simulated browser input. The callback holds a bare
 * pointer to the view, so the constructor registers it and the destructor withdraws it. The view
 * owns surface_ and frame_ but only borrows the browser and the delegate.
 */
#include "skin/window/skin-window-view.h"

#include <cstring>

#include "browser/cef-switches.h"
#include "browser/web-browser.h"
#include "core/runtime/cmdline.h"
#include "core/ui/ui-module-table.h"
#include "skin/app/skin-app.h"
#include "workflow/app/workflow-app.h"

namespace skin {

bool SkinWindowView::IsWindowless() {
  // A setting that is absent counts as off, and with CEF disabled neither the switch nor the
  // setting is looked at.
  return SkinApp_GetCEFEnabled() && (CommandLine_IsFieldSet(nullptr, browser::cef::kCefWindowless) ||
                                     WorkflowApp_GetConfigBoolean("cef.offscreenRender").value_or(false));
}

SkinWindowView::SkinWindowView(void* browser, void* native_window, SkinWindowViewDelegate* delegate)
    : browser_(browser), delegate_(delegate) {
  // The surface is made before the callback is registered, so the first frame already finds
  // surface_ set.
  surface_ = NativeSurface_Create(this, native_window);
  WebBrowser_SetViewChangeCallback(browser_, this, OnFrame);
}

SkinWindowView::~SkinWindowView() {
  // Withdrawn first: a frame arriving after the surface is destroyed would be drawn on a dead one.
  WebBrowser_SetViewChangeCallback(browser_, nullptr, nullptr);
  NativeSurface_Destroy(&surface_);
}

bool SkinWindowView::OnFrame(void* context, const void* pixels, int byte_count, int width, int height) {
  auto* view = static_cast<SkinWindowView*>(context);
  // Four bytes a pixel, so 800 × 600 needs 1,920,000 bytes. A negative size wraps here, but the
  // result is not used then, because the next test fails on the size itself.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (pixels == nullptr || width < 1 || height < 1 || byte_count < 0 || static_cast<size_t>(byte_count) < bytes)
    return false;
  // After a larger frame the buffer is longer than the current one, so readers must take width ×
  // height × 4 bytes and not the vector's size.
  if (view->frame_.size() < bytes) view->frame_.resize(bytes);
  std::memcpy(view->frame_.data(), pixels, bytes);
  view->width_ = width;
  view->height_ = height;
  // Without a surface the frame is still kept and the delegate still told.
  if (view->surface_ != nullptr) NativeSurface_Show(view->surface_, view->frame_.data(), width, height);
  view->delegate_->OnViewChange();
  return true;
}

void SkinWindowView::OnSurfaceMouse(int kind, int x, int y, int modifiers) {
  switch (kind) {
    case kViewMouseDown:
      WebBrowser_SimulateMouseDown(browser_, x, y, modifiers);
      return;
    case kViewMouseUp:
      WebBrowser_SimulateMouseUp(browser_, x, y, modifiers);
      return;
    case kViewMouseMove:
      WebBrowser_SimulateMouseMove(browser_, x, y, modifiers, false);
      return;
    case kViewMouseLeave:
      // When the delegate refuses, neither the browser nor the window hears of the leave.
      if (!delegate_->MouseLeavePasses()) return;
      WebBrowser_SimulateMouseMove(browser_, -1, -1, 0, true);
      WebBrowser_SimulateCaptureLost(browser_);
      delegate_->OnMouseLeave();
      return;
    default:
      return;
  }
}

void SkinWindowView::OnSurfaceWheel(int x, int y, int delta) { WebBrowser_SimulateMouseWheel(browser_, x, y, delta); }

void SkinWindowView::OnSurfaceKey(bool down, int key, int character, int unmodified, int modifiers) {
  if (!down) {
    WebBrowser_SimulateKeyUp(browser_, key, character, unmodified != 0, modifiers);
    return;
  }
  // The key down must come before its character, the order in which a real keyboard delivers them.
  WebBrowser_SimulateKeyDown(browser_, key, character, unmodified != 0, modifiers);
  // A key without a character (Shift alone, arrows) types nothing.
  if ((modifiers & kViewKeypad) == 0 && character != 0)
    WebBrowser_SimulateCharacter(browser_, key, character, unmodified != 0, modifiers);
}

void SkinWindowView::OnSurfaceFocus(bool focused) { WebBrowser_SimulateFocus(browser_, focused); }

void SkinWindowView::OnSurfaceResized(int width, int height) { WebBrowser_SetSize(browser_, width, height); }

void SkinWindowView::OnSurfaceEdit(int command) {
  switch (command) {
    case kViewEditUndo:
      WebBrowser_SimulateUndo(browser_);
      return;
    case kViewEditRedo:
      WebBrowser_SimulateRedo(browser_);
      return;
    case kViewEditCut:
      WebBrowser_SimulateCut(browser_);
      return;
    case kViewEditCopy:
      WebBrowser_SimulateCopy(browser_);
      return;
    case kViewEditPaste:
      WebBrowser_SimulatePaste(browser_);
      return;
    case kViewEditSelectAll:
      WebBrowser_SimulateSelectAll(browser_);
      return;
    default:
      return;
  }
}

}  // namespace skin
