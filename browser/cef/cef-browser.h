// The CEF back end's browser handles: the per-browser entries of its
// WebBrowserInterface table (browser/web-browser.h), each turned into calls
// on the CEF browser, its host and frames that the browser's client holds.
//
// A handle is made by Create (one reference), embedded once into a window
// by Embed, closed by Unembed (CEF closes the browser asynchronously; the
// client then reports OnUnembed) and freed by its last Release. Every entry
// checks the handle: null or a foreign handle stops the process. Entries
// without a client (or without a CEF browser) answer their default without
// calling CEF. Main thread (CEF's UI thread); only the reference count is
// changed atomically.
#pragma once

#include <cstdint>

#include "browser/cef/capi/cef-browser.h"
#include "browser/web-browser.h"

namespace browser::cef {

inline constexpr uint32_t kCefBrowserTag = 0x5dcec48a;

// The kind of CEF window: 0 top-level (no parent), 1 windowless (off-screen,
// with a parent), anything else a child view of the parent.
using ChildType = int;

// CEF's event flags for the skin's modifier bits; `buttons` keeps only the
// first pressed button (left, else right, else middle), `caps_lock` maps
// bit 0x200 (key events only).
uint32_t CefBrowser_TranslateModifiers(int modifiers, bool buttons, bool caps_lock);

// The window-information record of a new browser window: windowless for
// kind 1, a child of `parent` for any kind but 0 (top level, no parent).
// The caller clears window_name (CefString_Clear) when done with it.
void CefBrowser_InitWindowInfo(cef_window_info_t* info, unsigned long parent, int width, int height, ChildType type,
                               const char* window_name);

namespace ops {
bool Embed(void* browser, void* parent, void* config);
bool CheckEmbed(void* browser);
bool Unembed(void* browser);
bool Navigate(void* browser, const char* url);
bool NotifyMoveOrResizeStarted(void* browser);
bool Hide(void* browser);
bool Show(void* browser);
bool SetSize(void* browser, int width, int height);
bool SetDPI(void* browser, int dpi_x, int dpi_y);
bool WasHidden(void* browser, bool hidden);
bool Invalidate(void* browser);
bool SetMouseCursorChangeEnabled(void* browser, bool enabled);
bool IsMouseCursorChangeEnabled(void* browser);
bool SetCursor(void* browser, const char* name);
bool SimulateFocus(void* browser, bool focus);
bool SimulateCaptureLost(void* browser);
bool SimulateKeyDown(void* browser, int native_key_code, int character, bool unmodified, int modifiers);
bool SimulateKeyUp(void* browser, int native_key_code, int character, bool unmodified, int modifiers);
bool SimulateCharacter(void* browser, int native_key_code, int character, bool unmodified, int modifiers);
bool SimulateMouseMove(void* browser, int x, int y, int modifiers, bool leave);
bool SimulateMouseDown(void* browser, int x, int y, int modifiers);
bool SimulateMouseUp(void* browser, int x, int y, int modifiers);
bool SimulateMouseWheel(void* browser, int x, int y, int delta);
bool SimulateUndo(void* browser);
bool SimulateRedo(void* browser);
bool SimulateCut(void* browser);
bool SimulateCopy(void* browser);
bool SimulatePaste(void* browser);
bool SimulateSelectAll(void* browser);
bool ExecuteScript(void* browser, const char* name, const char* data);
bool SetViewChangeCallback(void* browser, void* context, WebBrowserViewChangeFunc callback);
void* Create();
bool Release(void** browser);
}  // namespace ops

}  // namespace browser::cef
