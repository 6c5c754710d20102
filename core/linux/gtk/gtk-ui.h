// Inside the windowing module: what its parts share.
#pragma once

#include <gtk/gtk.h>

#include "core/ui/ui-module-table.h"

namespace gtkui {

// The host's calls, set by Start.
const UiModuleHostCalls& Host();

// Windows (gtk-window.cpp) and what they report (gtk-window-events.cpp).
void ConnectWindowEvents(GtkWidget* window);
void* WindowCreate(void* owner, int width, int height, int frame);
void WindowDestroy(void* window);
void WindowSetFrame(void* window, int frame);
int WindowGetFrame(void* window);
void WindowSetTitle(void* window, const char* title);
const char* WindowGetTitle(void* window);
void WindowSetSizeHints(void* window, int min_width, int min_height, int max_width, int max_height, double aspect_ratio);
void WindowShow(void* window);
void WindowHide(void* window);
bool WindowIsVisible(void* window);
void WindowCenter(void* window);
void WindowMove(void* window, int x, int y);
void WindowSize(void* window, int width, int height);
void WindowGetPosition(void* window, int* x, int* y);
void WindowGetSize(void* window, int* width, int* height);
void WindowMaximize(void* window);
void WindowMinimize(void* window);
void WindowRestore(void* window);
bool WindowIsMaximized(void* window);
bool WindowIsMinimized(void* window);
// False when the window has no GdkWindow yet, a drag is already running or the pointer grab is
// refused; x and y are then left unwritten. After true, the host gets window_drag calls in screen
// coordinates until the left button's release or a broken grab sends the last one, with true.
bool WindowBeginDrag(void* window, int* x, int* y);
void WindowSetCursor(void* window, const char* css_name);
bool WindowSaveImage(void* window, const char* path, const char* format);
// The cursor lock (gtk-cursor.cpp).
void SetCursorPermitted(bool permitted);
bool ScreenGet(void* window, bool* primary, double* scale, double* dpi, int* bounds, int* work_area);

// Images and window icons (gtk-image.cpp).
void* ImageDecode(const void* bytes, size_t size);
// Null when the region is empty or leaves the sheet: x 24 with width 16 needs 40 columns, so a 32
// wide sheet refuses it. The result is released apart from the sheet.
void* ImageCrop(void* image, int x, int y, int width, int height);
void ImageGetSize(void* image, int* width, int* height);
// Drops one reference, so it is owed once for each non-null result of ImageDecode, ImageCrop and
// WindowGetIcon.
void ImageRelease(void* image);
// A null image unsets the window's own icon. The caller's reference is not consumed.
void WindowSetIcon(void* window, void* image);
// Falls back to the first default icon when the window has none of its own, and to null when there
// is no default either.
void* WindowGetIcon(void* window);
void* WindowGetOwner(void* window);

// Message boxes (gtk-dialogs.cpp).
int MessageBox(const char* text, const char* caption, int type);
// Applies to message boxes and Choose alike; null leaves dialogs to the user.
void SetDialogResponder(UiModuleDialogResponder responder);
// Blocks in a nested main loop until answered. Only parent may be null; the path, file, desc and
// ext strings are dereferenced, so pass "" for none.
const char* Choose(void* parent, const char* title, const char* start_path, const char* start_file,
                   const char* desc, const char* ext, bool folder);

// Surfaces for frames drawn off screen (gtk-surface.cpp).
void* SurfaceCreate(void* owner, void* window);
void SurfaceDestroy(void* surface);
// The pixels are wrapped, not copied, so they must stay valid until another buffer replaces them
// or the surface is gone. Rows are packed at width * 4 bytes: 800 pixels take 3200.
void SurfaceShow(void* surface, const void* pixels, int width, int height);

// X11 ids, the pointer and foreign windows (gtk-x11.cpp).
unsigned long WindowGetXid(void* window);
bool WindowGetPointer(void* window, int* x, int* y);
void* ForeignWrap(unsigned long xid);
void ForeignRelease(void* foreign);
bool ForeignGetGeometry(void* foreign, int* x, int* y, int* width, int* height);
void ForeignMoveResize(void* foreign, int x, int y, int width, int height);
void ForeignSetTitle(void* foreign, const char* title);
void ForeignSetFrame(void* foreign, int frame, int width, int height);
void ForeignSetTransientFor(void* foreign, void* owner);

// Web views (browser/webkitgtk/gtk/webkit-view.cpp).
void* ViewCreate(void* owner, void* window, const char* data_dir, const char* cache_dir);
void ViewDestroy(void* view);
bool ViewLoad(void* view, const char* url);
const char* ViewGetUri(void* view);
bool ViewEvaluate(void* view, const char* script);
void ViewEdit(void* view, int command);
void ViewSetVisible(void* view, bool visible);
const char* ViewEngineVersion();
const char* ViewDefaultUserAgent();

}  // namespace gtkui
