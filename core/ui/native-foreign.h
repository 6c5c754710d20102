// Top-level windows that another library made and placed on the screen
// itself (a CEF browser's popup or developer-tools window), reached by
// their X11 id so that they can be placed, titled and framed like the
// layer's own windows.
//
// A handle holds the window by reference; it does not own the window,
// which its maker destroys. Main thread only.
#pragma once

// The window with that X11 id; null in console mode, off X11, or when the
// id names no window. Released with NativeForeign_Release.
void* NativeForeign_Wrap(unsigned long xid);
// Drops the handle (null is ignored) and clears *foreign.
void NativeForeign_Release(void** foreign);
// The content's top-left corner on the screen and its size; false (the
// outputs untouched) once the window is gone.
bool NativeForeign_GetGeometry(void* foreign, int* x, int* y, int* width, int* height);
bool NativeForeign_MoveResize(void* foreign, int x, int y, int width, int height);
bool NativeForeign_SetTitle(void* foreign, const char* title);
// A frame style of NativeWindow_TranslateFrameString; a window whose style
// is not resizable is held at width × height.
bool NativeForeign_SetFrame(void* foreign, int frame, int width, int height);
// Keeps the window above the layer's window `owner` (null: above none).
bool NativeForeign_SetOwner(void* foreign, void* owner);
