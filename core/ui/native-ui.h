// The native UI layer: top-level windows and message boxes over GTK (the
// windowing module, core/ui/ui-module.h). In console mode (command-line
// mode, no display, or GTK failed) there are no windows: message boxes
// answer on the console and NativeWindow_Create gives null.
//
// A window handle is the module's top-level window. Positions are screen
// pixels with the origin at the top left.
//
// Main thread only; a message box asked for on another thread is answered
// in the console form.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// What a native window tells its owner. The owner outlives its window.
class NativeWindowEvents {
 public:
  // The user or the window manager asked the window to close; nothing else
  // happens unless the owner acts.
  virtual void OnCloseRequested() = 0;
  // An item of the window's launcher menu (core/ui/native-menu.h) was
  // chosen; `id` is the item's id.
  virtual void OnDockMenuAction(int64_t /*id*/) {}
  // The window became (true) or stopped being the desktop's active window.
  virtual void OnActivated(bool) {}
  // The window came on screen (true) or left it after a hide; an
  // iconified window stays shown.
  virtual void OnShown(bool) {}
  // The window's geometry changed or was confirmed (the X server answers
  // moves and sizes a loop turn later, the program's own as well as the
  // user's): the frame's top-left corner and outer height, and the content
  // size.
  virtual void OnConfigured(int /*x*/, int /*y*/, int /*frame_height*/, int /*width*/, int /*height*/) {}
  // The window manager's maximised / iconified state.
  virtual void OnStateChanged(bool /*maximized*/, bool /*minimized*/) {}
  // During NativeWindow_BeginDrag: the pointer's screen position, and
  // `released` once the left button went up (the drag is over).
  virtual void OnDrag(int /*x*/, int /*y*/, bool /*released*/) {}

 protected:
  ~NativeWindowEvents() = default;
};

// What a surface (NativeSurface_Create) tells its owner: the user's input
// in the codes of core/ui/ui-module-table.h (kView*), positions in device
// pixels from the surface's top left.
class NativeSurfaceEvents {
 public:
  // `kind` kViewMouseMove/Down/Up/Leave; `modifiers` as the module's
  // surface_mouse gives them.
  virtual void OnSurfaceMouse(int kind, int x, int y, int modifiers) = 0;
  virtual void OnSurfaceWheel(int x, int y, int delta) = 0;
  virtual void OnSurfaceKey(bool down, int key, int character, int unmodified, int modifiers) = 0;
  virtual void OnSurfaceFocus(bool focused) = 0;
  // The surface's new size in points.
  virtual void OnSurfaceResized(int width, int height) = 0;
  // The user's editing shortcut: a kViewEdit* command (its keys are not
  // reported to OnSurfaceKey).
  virtual void OnSurfaceEdit(int command) = 0;

 protected:
  ~NativeSurfaceEvents() = default;
};

// What a web view tells its owner (the browser back end).
class NativeViewEvents {
 public:
  // The page finished loading; `failed`: it did not load (the view shows
  // WebKit's error page).
  virtual void OnLoadFinished(bool failed) = 0;
  // The page's server (`proxy`: its proxy) asks for credentials for `realm`
  // at host:port: true with the user name and password to answer with (for
  // this session only, never saved), false to refuse the page's request.
  virtual bool OnAuthenticate(bool proxy, const char* host, int port, const char* realm, std::string* username,
                              std::string* password) = 0;

 protected:
  ~NativeViewEvents() = default;
};

}  // namespace core

// Start and end of the layer. Init installs the fatal-stop box (the stop's
// message with the caption "Internal error..."; the console form off the
// main thread). True.
bool NativeUI_Init();
bool NativeUI_Remove();

// Whether windows can be shown (decides the display check on first call).
bool NativeUI_IsGraphical();

// Message boxes. Type word: low 4 bits the buttons (0 OK; 1 OK, Cancel;
// 3 Yes, No, Cancel; 4 Yes, No), 0x10 error and 0x30 warning icon. Answers
// 1 OK, 2 Cancel, 6 Yes, 7 No. `text` and `caption` may be null (empty).
using NativeMessageBoxFunc = int (*)(void* owner, const char* text, const char* caption, int type);
// Installs the override NativeWindow_MessageBox calls (null: none). True.
bool NativeUI_MessageBoxOverride(NativeMessageBoxFunc override_function);
// The override's answer, else NativeWindow_MessageBoxDefault's.
int NativeWindow_MessageBox(void* owner, const char* text, const char* caption, int type);
// A modal box on screen; in console mode or off the main thread the
// console form. The owner is not used.
int NativeWindow_MessageBoxDefault(void* owner, const char* text, const char* caption, int type);
// The console form: the DEBUG line "caption: text", the same as one line on
// stderr, and the answer no one gave: 1 → 2, 2 → 0, 3 → 2, 4 → 7, else 0.
int NativeUI_MessageBoxCmdLine(const char* text, const char* caption, int type);
// Answers mapped message dialogs in place of a user (tests): called with the
// dialog, it returns the GTK response id, or 0 to leave it on screen. Null
// removes it. Takes effect in the module once it is mapped.
void NativeUI_SetDialogResponder(int (*responder)(void* dialog));

// Choosers: a modal open panel for one existing file or a folder chooser
// (which may create a folder). `chosen` gets the whole chosen path, "" when
// the user cancelled, before the call returns. In console mode or off the
// main thread nothing is shown and the path is "". A title is decoded from
// HTML entities; a start path is resolved ("~" expanded). True.
using NativeChosenFunc = void (*)(void* user, const char* path);
// The folder chooser starts in the start path with a trailing slash, made
// first when it is missing (CreateSuggestedDirectory); the chosen folder
// comes with a trailing slash, and the folders made for the start path go
// again unless the choice lies within it (RemoveSuggestedDirectory).
bool NativeChooser_GetNewDirectory(void* parent, const char* text, const char* start_path, void* user,
                                   NativeChosenFunc chosen);
// `file_type_ext`: patterns separated by ';' ("*.txt;*.md"); empty: any file.
bool NativeChooser_GetLoadFilename(void* parent, const char* text, const char* start_path, const char* start_file,
                                   const char* file_type_desc, const char* file_type_ext, void* user,
                                   NativeChosenFunc chosen);

namespace core {

struct NativeChooser {
  // Makes the directory `path` (with its missing parents) when it does not
  // exist, and answers the base: the nearest existing ancestor, with a
  // trailing slash. Empty when the directory existed or was not made.
  static std::string CreateSuggestedDirectory(const std::string& path);
  // Takes back what CreateSuggestedDirectory made for `suggested`: nothing
  // without a base, or when `chosen` begins with `suggested` (any case).
  // Otherwise from `suggested` upwards, each directory that is not `chosen`,
  // lies below the base and is empty (system files aside) is erased.
  static void RemoveSuggestedDirectory(const std::string& suggested, const std::string& base,
                                       const std::string& chosen);
};

}  // namespace core

// The screen (monitor) a window is on, or the primary one for null.
// Top-left origin, logical pixels.
struct NativeScreenInfo {
  bool primary = false;
  double scale_factor = 1;
  double dpi = 96;
  int x = 0, y = 0, width = 0, height = 0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
};
// False (info untouched) in console mode.
bool NativeScreenInfo_Get(void* window, NativeScreenInfo* info);
// The same into a Dictionary: "primary", "scaleFactor", "dpi", "bounds"
// and "workArea" ({"x", "y", "width", "height"}), "size" and
// "workAreaSize" ({"width", "height"}). False in console mode.
bool NativeScreenInfo_CopyToDictionary(void* window, void* dictionary);

// Shows a named cursor over the window (script names: "pointer", "text",
// "allscroll", "nodrop", "ew-resize", ...; unknown ones: the default).
// False without a window.
bool NativeWindow_SetCursor(void* window, const char* name);

// Writes what the window shows into the file at `path` (resolved as
// core/files/path.h does: "~" is the home folder), its format by the
// extension without regard to case: "tiff", "bmp", "jpg" JPEG, anything
// else (also "jpeg", "jp2", "gif") PNG. False when nothing could be written.
bool NativeWindow_SaveImage(void* window, const char* path);

// The cursor lock: while not permitted, no cursor change anywhere in the
// process reaches the screen (the toolkit's and the web view's own
// included); NativeWindow_SetCursor too is held back. Permitted at start.
void NativeUI_SetCursorPermitted(bool permitted);
bool NativeUI_GetCursorPermitted();

// Frame styles: "Normal" 0, "Borderless" 1, "Popup" 2, "Resizable" 4.
// A name compares without regard to case; an unknown name gives 0, an
// unknown code "Normal".
int NativeWindow_TranslateFrameString(const char* name);
const char* NativeWindow_TranslateFrame(int code);

// A hidden top-level window of content size width × height with the frame
// style `frame`; null in console mode.
void* NativeWindow_Create(core::NativeWindowEvents* owner, int width, int height, int frame);
// Destroys the window (null is ignored) and clears *window.
void NativeWindow_Destroy(void** window);
bool NativeWindow_SetTitle(void* window, const char* title);
std::string NativeWindow_GetTitle(void* window);
bool NativeWindow_SetFrame(void* window, int frame);
int NativeWindow_GetFrame(void* window);
// The limits of the window's content size that a user's resize keeps to
// (the window manager's size hints; GTK keeps the program's own sizes to
// them too): the minimum; the maximum, a dimension limited only by a value
// above 0; the ratio of width to height, kept only when above 0.
bool NativeWindow_SetSizeHints(void* window, int min_width, int min_height, int max_width, int max_height,
                               double aspect_ratio);
bool NativeWindow_Show(void* window);
bool NativeWindow_Hide(void* window);
bool NativeWindow_IsVisible(void* window);
bool NativeWindow_Center(void* window);
bool NativeWindow_Move(void* window, int x, int y);
bool NativeWindow_Size(void* window, int width, int height);
int NativeWindow_GetX(void* window);
int NativeWindow_GetY(void* window);
// Either pointer may be null.
bool NativeWindow_GetSize(void* window, int* width, int* height);
bool NativeWindow_Maximize(void* window);
bool NativeWindow_Minimize(void* window);
bool NativeWindow_Restore(void* window);
bool NativeWindow_IsMaximized(void* window);
bool NativeWindow_IsMinimized(void* window);
// Takes the pointer until the left button goes up; its moves reach the
// owner's OnDrag. `x`, `y` (either may be null) get its screen position now.
// False when the pointer could not be taken (another grab, not mapped).
bool NativeWindow_BeginDrag(void* window, int* x, int* y);

// The X11 id of the window's content, for windows of other programs or
// libraries placed in it; 0 in console mode or off X11.
unsigned long NativeWindow_GetXid(void* window);
// The pointer's position from the top left of the window's content; false
// (x, y untouched) in console mode or without a pointer.
bool NativeWindow_GetPointer(void* window, int* x, int* y);

// A surface filling the window, for pages drawn off screen: it shows the
// frames given to NativeSurface_Show and reports the user's input to
// `owner`, which outlives it. Null in console mode.
void* NativeSurface_Create(core::NativeSurfaceEvents* owner, void* window);
// Destroys the surface (null is ignored) and clears *surface.
void NativeSurface_Destroy(void** surface);
// Shows width × height BGRA pixels (premultiplied, rows of width × 4 bytes)
// one on each device pixel. They are not copied: the caller keeps them
// unchanged until its next call or the surface's end.
bool NativeSurface_Show(void* surface, const void* pixels, int width, int height);
