// The entry table of the windowing module: the one shared module of this
// program linked against GTK 3 and WebKitGTK 4.1. The host maps it on first
// need (core/ui/ui-module.h) and reaches everything in it through this one
// table, so that processes without windows never map the toolkit.
//
// Plain C types only: both sides are built from this header, and the module
// links none of the host's libraries (it reports back only through the
// UiModuleHostCalls the host hands to Start).
//
// Everything runs on the main thread, on the GLib default main context that
// the host's loop runs.
#pragma once

#include <cstddef>
#include <cstdint>

// The codes of a surface's input (the values the browser facade's
// simulated input takes): buttons in mouse calls, modifiers in both.
enum : int {
  kViewLeft = 1,
  kViewMiddle = 2,
  kViewRight = 4,
  kViewShift = 8,
  kViewOption = 16,  // Alt
  kViewControl = 32,
  kViewCommand = 64,  // Super or Meta
  kViewKeypad = 128,
  kViewFunction = 256,  // F-keys, arrows, Home, End, Page Up/Down, Insert, Delete
};
// The kinds of a surface's mouse reports.
enum : int { kViewMouseMove = 0, kViewMouseDown = 1, kViewMouseUp = 2, kViewMouseLeave = 3 };
// Editing commands: what a surface's editing shortcuts ask for and what a
// web view carries out.
enum : int {
  kViewEditUndo = 0,
  kViewEditRedo = 1,
  kViewEditCut = 2,
  kViewEditCopy = 3,
  kViewEditPaste = 4,
  kViewEditSelectAll = 5,
};

// What the module tells the host. `owner` is the value given when the window
// or view was made.
struct UiModuleHostCalls {
  // The user (or the window manager) asked a window to close; the module
  // does nothing else about it.
  void (*window_close_requested)(void* owner);
  // A view's page finished loading (`failed` true: it did not load).
  void (*view_load_finished)(void* owner, bool failed);
  // The window gained (true) or lost the keyboard focus of the desktop.
  void (*window_activated)(void* owner, bool active);
  // The window was mapped (true) or unmapped while hidden by the program.
  void (*window_shown)(void* owner, bool shown);
  // The window's geometry as the X server reports it: the frame's top-left
  // corner and outer height (decoration included), and the content size.
  void (*window_configured)(void* owner, int x, int y, int frame_height, int width, int height);
  // The window manager maximised / iconified it, or undid that.
  void (*window_state_changed)(void* owner, bool maximized, bool minimized);
  // During a grab of WindowBeginDrag: the pointer moved with the left
  // button held (`released` false) or the left button went up (true); root
  // coordinates, top-left origin.
  void (*window_drag)(void* owner, int x, int y, bool released);
  // A surface's input, positions in device pixels from its top left. Mouse:
  // a kind, and for down/up the button code with at most one modifier
  // (Shift, else Control, else Command), for moves kViewLeft while that
  // button is held; a leave comes at (-1, -1).
  void (*surface_mouse)(void* owner, int kind, int x, int y, int modifiers);
  // The vertical wheel: up positive, 40 points a notch in device pixels.
  void (*surface_wheel)(void* owner, int x, int y, int delta);
  // A key went down or up: its GDK keyval, the first UTF-16 unit of its
  // character with and without modifiers (0: none), and the modifier sum.
  void (*surface_key)(void* owner, bool down, int key, int character, int unmodified, int modifiers);
  void (*surface_focus)(void* owner, bool focused);
  // The surface's new size in points.
  void (*surface_resized)(void* owner, int width, int height);
  // The user pressed an editing shortcut (Ctrl+Z undo, Ctrl+Shift+Z or
  // Ctrl+Y redo, Ctrl+X or Shift+Delete cut, Ctrl+C or Ctrl+Insert copy,
  // Ctrl+V or Shift+Insert paste, Ctrl+A select all): a kViewEdit* code.
  // The shortcut's key presses and releases are not reported as keys.
  void (*surface_edit)(void* owner, int command);
  // A page's server (or, `proxy`, its proxy) asks for credentials for
  // `realm` at host:port. The host answers with `answer_with` during the
  // call and true, or false to refuse the page's request. The answer is used
  // for this session only, never saved.
  bool (*view_authenticate)(void* owner, bool proxy, const char* host, int port, const char* realm, void* request,
                            void (*answer_with)(void* request, const char* username, const char* password));
};

// Answers a mapped message dialog in place of a user (tests, remote runs):
// given the dialog (a GtkDialog*), answers the GTK response id to end it
// with, or 0 to leave it to the user.
using UiModuleDialogResponder = int (*)(void* dialog);

struct UiModuleTable {
  uint32_t size;  // sizeof(UiModuleTable) of the module's build

  // gtk_init_check; false when no display can be opened. Once per process.
  bool (*Start)(const UiModuleHostCalls* calls);
  // The display GTK opened (for log lines); "" before Start.
  const char* (*DisplayName)();

  // A modal message box (Win32-style type word: low 4 bits buttons, 0x10
  // error / 0x30 warning icon); answers 1 OK, 2 Cancel, 6 Yes, 7 No.
  int (*MessageBox)(const char* text, const char* caption, int type);
  void (*SetDialogResponder)(UiModuleDialogResponder responder);

  // A top-level window (GtkWindow) of content size width × height, not
  // shown. `frame` is a frame style code: low two bits 0 decorated, else
  // not; 4 resizable.
  void* (*WindowCreate)(void* owner, int width, int height, int frame);
  void (*WindowDestroy)(void* window);
  void (*WindowSetFrame)(void* window, int frame);
  int (*WindowGetFrame)(void* window);
  void (*WindowSetTitle)(void* window, const char* title);
  // The title; valid until the next call on the window.
  const char* (*WindowGetTitle)(void* window);
  // The size limits the window manager keeps a user's resize to (and GTK
  // the program's own): the minimum content size; the maximum, where a
  // value above 0 limits its dimension; the width-to-height ratio, when
  // above 0.
  void (*WindowSetSizeHints)(void* window, int min_width, int min_height, int max_width, int max_height,
                             double aspect_ratio);
  void (*WindowShow)(void* window);
  void (*WindowHide)(void* window);
  bool (*WindowIsVisible)(void* window);
  void (*WindowCenter)(void* window);
  void (*WindowMove)(void* window, int x, int y);
  void (*WindowSize)(void* window, int width, int height);
  void (*WindowGetPosition)(void* window, int* x, int* y);
  void (*WindowGetSize)(void* window, int* width, int* height);
  void (*WindowMaximize)(void* window);
  void (*WindowMinimize)(void* window);
  void (*WindowRestore)(void* window);
  bool (*WindowIsMaximized)(void* window);
  bool (*WindowIsMinimized)(void* window);
  // Grabs the pointer of the window's seat (gdk_seat_grab) until the left
  // button goes up, reporting its moves through window_drag; `x`, `y` get
  // its root position now. False when the grab failed (nothing reported).
  bool (*WindowBeginDrag)(void* window, int* x, int* y);

  // A WebKitWebView filling `window`; null on failure. `data_dir` and
  // `cache_dir` hold the web view's storage.
  void* (*ViewCreate)(void* owner, void* window, const char* data_dir, const char* cache_dir);
  void (*ViewDestroy)(void* view);
  bool (*ViewLoad)(void* view, const char* url);
  // The address the view shows (or is loading); "" when none.
  const char* (*ViewGetUri)(void* view);
  // Runs `script` in the page's main world, its result ignored.
  bool (*ViewEvaluate)(void* view, const char* script);
  // Carries out a kViewEdit* command in the page's focused frame as the
  // user's own editing would (the clipboard is the desktop's).
  void (*ViewEdit)(void* view, int command);
  void (*ViewSetVisible)(void* view, bool visible);
  // The web engine's version, "major.minor.micro".
  const char* (*ViewEngineVersion)();
  // The user agent a web view sends unless it is given another one.
  const char* (*ViewDefaultUserAgent)();

  // A modal chooser over `parent` (a window or null): a folder (`folder`)
  // or one existing file matching the ';'-separated patterns of `ext`
  // (empty: any). The chosen path, "" when cancelled; valid until the next
  // call.
  const char* (*Choose)(void* parent, const char* title, const char* start_path, const char* start_file,
                        const char* desc, const char* ext, bool folder);
  // The monitor of `window` (null: the primary one): geometry and work area
  // as x, y, width, height each; false when there is none.
  bool (*ScreenGet)(void* window, bool* primary, double* scale, double* dpi, int* bounds, int* work_area);
  // A cursor by its CSS name over the window ("default" for unknown names).
  void (*WindowSetCursor)(void* window, const char* css_name);
  // The cursor lock: false keeps every cursor change in the process out.
  void (*SetCursorPermitted)(bool permitted);
  // Writes what the window shows to `path` as `format` (a gdk-pixbuf
  // writer: "png", "jpeg", "bmp", "tiff"); false when it cannot.
  bool (*WindowSaveImage)(void* window, const char* path, const char* format);

  // Images (GdkPixbufs, one reference each for the caller). Decode: the
  // bytes of any format gdk-pixbuf reads; null when they do not decode.
  void* (*ImageDecode)(const void* bytes, size_t size);
  // A copy of the region; null when it is empty or not inside the image.
  void* (*ImageCrop)(void* image, int x, int y, int width, int height);
  void (*ImageGetSize)(void* image, int* width, int* height);
  void (*ImageRelease)(void* image);
  // The window's icon (_NET_WM_ICON); null removes it.
  void (*WindowSetIcon)(void* window, void* image);
  // The window's icon, else the process's default icon, with one reference
  // for the caller; null when there is neither.
  void* (*WindowGetIcon)(void* window);
  // The owner given when the window was made.
  void* (*WindowGetOwner)(void* window);
  // A surface filling `window`: shows frames drawn off screen and reports
  // input through the surface_* calls with `owner`. Destroyed with its
  // window, or before it by SurfaceDestroy.
  void* (*SurfaceCreate)(void* owner, void* window);
  void (*SurfaceDestroy)(void* surface);
  // Shows width × height BGRA pixels (premultiplied, rows of width × 4
  // bytes), one on each device pixel. Not copied: they must stay as they are
  // until the next call or the surface's end.
  void (*SurfaceShow)(void* surface, const void* pixels, int width, int height);

  // The X11 id of the window's content (realising it first); 0 when the
  // display is not an X11 one.
  unsigned long (*WindowGetXid)(void* window);
  // The pointer's position from the top left of the window's content;
  // false when there is no pointer.
  bool (*WindowGetPointer)(void* window, int* x, int* y);

  // Top-level windows another library made (a CEF browser's own), as
  // foreign GdkWindows over their X11 id: null when the id names no
  // window. One reference for the caller, given back by ForeignRelease.
  void* (*ForeignWrap)(unsigned long xid);
  void (*ForeignRelease)(void* foreign);
  // The content's position on the screen and its size; false once the
  // window is gone.
  bool (*ForeignGetGeometry)(void* foreign, int* x, int* y, int* width, int* height);
  void (*ForeignMoveResize)(void* foreign, int x, int y, int width, int height);
  void (*ForeignSetTitle)(void* foreign, const char* title);
  // A frame style code as WindowSetFrame takes it; a window that is not
  // resizable is held at width × height.
  void (*ForeignSetFrame)(void* foreign, int frame, int width, int height);
  // Keeps the window above `owner` (one of the module's windows; null:
  // none), as the window manager does for a window's dialogs.
  void (*ForeignSetTransientFor)(void* foreign, void* owner);
};

// The module's one exported symbol.
#define UI_MODULE_ENTRY "TarnexUi_GetTable"
extern "C" const UiModuleTable* TarnexUi_GetTable();
