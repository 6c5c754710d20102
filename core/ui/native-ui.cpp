/*
 * Puts a plain function interface in front of the windowing module. Calls go down through the
 * table that Ui answers, and events come back through kHostCalls to the owner object given at
 * creation. When the table is null, message boxes go to stderr, choosers answer an empty string
 * and no window is created. The dialog responder and the cursor permission are also kept here, so
 * that they can be set before a window exists; NativeWindow_Create passes them on again.
 */
#include "core/ui/native-ui.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/files/path.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/text/strw.h"
#include "core/text/utf8-codec.h"
#include "core/ui/native-ui-internal.h"
#include "core/ui/ui-module.h"

namespace {

NativeMessageBoxFunc g_override = nullptr;
int (*g_responder)(void* dialog) = nullptr;
bool g_cursor_permitted = true;

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Text for GTK, which takes only well-formed UTF-8 (pages and files may give
// anything).
std::string GtkText(const char* text) { return core::utf8::MakeWellFormed(Text(text)); }

void OnCloseRequested(void* owner) { static_cast<core::NativeWindowEvents*>(owner)->OnCloseRequested(); }
void OnLoadFinished(void* owner, bool failed) { static_cast<core::NativeViewEvents*>(owner)->OnLoadFinished(failed); }

bool OnAuthenticate(void* owner, bool proxy, const char* host, int port, const char* realm, void* request,
                    void (*answer_with)(void* request, const char* username, const char* password)) {
  std::string username, password;
  // On a refusal answer_with is not called, and false tells the module so.
  if (!static_cast<core::NativeViewEvents*>(owner)->OnAuthenticate(proxy, host, port, realm, &username, &password))
    return false;
  // Both pointers are valid for this call alone; the strings end with the function.
  answer_with(request, username.c_str(), password.c_str());
  // The secret does not outlive the answer.
  std::fill(password.begin(), password.end(), '\0');
  return true;
}

// The owner arrives as void*, and the cast back is right only if the pointer had this very type
// when it was handed over, as the parameter types of NativeWindow_Create and NativeSurface_Create
// ensure. In a class with several bases, each base may have a different address.
core::NativeWindowEvents* Owner(void* owner) { return static_cast<core::NativeWindowEvents*>(owner); }
core::NativeSurfaceEvents* Surface(void* owner) { return static_cast<core::NativeSurfaceEvents*>(owner); }

// Filled by position, so the order must be that of UiModuleHostCalls. Several entries share a
// signature, those for OnActivated and OnShown for instance, and the compiler would not notice if
// they were swapped. The lambdas capture nothing, which lets them convert to plain function
// pointers.
constexpr UiModuleHostCalls kHostCalls = {
    OnCloseRequested,
    OnLoadFinished,
    [](void* owner, bool active) { Owner(owner)->OnActivated(active); },
    [](void* owner, bool shown) { Owner(owner)->OnShown(shown); },
    [](void* owner, int x, int y, int frame_height, int width, int height) {
      Owner(owner)->OnConfigured(x, y, frame_height, width, height);
    },
    [](void* owner, bool maximized, bool minimized) { Owner(owner)->OnStateChanged(maximized, minimized); },
    [](void* owner, int x, int y, bool released) { Owner(owner)->OnDrag(x, y, released); },
    [](void* owner, int kind, int x, int y, int modifiers) { Surface(owner)->OnSurfaceMouse(kind, x, y, modifiers); },
    [](void* owner, int x, int y, int delta) { Surface(owner)->OnSurfaceWheel(x, y, delta); },
    [](void* owner, bool down, int key, int character, int unmodified, int modifiers) {
      Surface(owner)->OnSurfaceKey(down, key, character, unmodified, modifiers);
    },
    [](void* owner, bool focused) { Surface(owner)->OnSurfaceFocus(focused); },
    [](void* owner, int width, int height) { Surface(owner)->OnSurfaceResized(width, height); },
    [](void* owner, int command) { Surface(owner)->OnSurfaceEdit(command); },
    OnAuthenticate,
};

// The module's table while graphical; null in console mode.
const UiModuleTable* Ui() { return UiModule_Get(); }

bool IsMainThread() { return core::impl::IsMainThread(); }

// A fatal stop shows its message before the process ends; off the main
// thread GTK must not be called, so that box takes the console form.
void AbortBox(const char* file, int line, const char* message) {
  if (!IsMainThread()) {
    NativeUI_MessageBoxCmdLine(message, "Internal error...", 0x10);
  } else if (g_override != nullptr) {
    g_override(nullptr, message, "Internal error...", 0x2010);
  } else {
    NativeWindow_MessageBoxDefault(nullptr, message, "Internal error...", 0x10);
  }
}

struct FrameName {
  const char* name;
  int code;
};
// Both translations search this table, so a name and its code are kept in one place. The codes are
// not consecutive: 3 has no entry and comes back as "Normal".
constexpr FrameName kFrames[] = {{"Normal", 0}, {"Popup", 2}, {"Borderless", 1}, {"Resizable", 4}};

}  // namespace

const UiModuleHostCalls* NativeUI_HostCalls() { return &kHostCalls; }

bool NativeUI_Init() {
  Debug_AbortOverride(AbortBox);
  return true;
}

bool NativeUI_Remove() {
  // The hook goes before the menu and the tile do, so a fatal stop during the teardown no longer
  // reaches AbortBox.
  Debug_AbortOverride(nullptr);
  NativeUI_DockMenuRemove();
  NativeUI_DockTileRemove();
  return true;
}

bool NativeUI_IsGraphical() { return Ui() != nullptr; }

bool NativeUI_MessageBoxOverride(NativeMessageBoxFunc override_function) {
  g_override = override_function;
  return true;
}

// An override that wants the standard box must call NativeWindow_MessageBoxDefault; calling this
// function again would lead straight back to the override without end.
int NativeWindow_MessageBox(void* owner, const char* text, const char* caption, int type) {
  if (g_override != nullptr) return g_override(owner, text, caption, type);
  return NativeWindow_MessageBoxDefault(owner, text, caption, type);
}

int NativeWindow_MessageBoxDefault(void* owner, const char* text, const char* caption, int type) {
  // Off the main thread the module is not even asked for, since GTK must not be called there; the
  // box then becomes a line on stderr.
  const UiModuleTable* ui = IsMainThread() ? Ui() : nullptr;
  if (ui == nullptr) return NativeUI_MessageBoxCmdLine(text, caption, type);
  return ui->MessageBox(GtkText(text).c_str(), GtkText(caption).c_str(), type);
}

int NativeUI_MessageBoxCmdLine(const char* text, const char* caption, int type) {
  std::string line = std::string(Text(caption)) + ": " + Text(text);
  // The log gets the text with its line breaks; they are flattened afterwards for stderr alone, so
  // that one box is one line there.
  LOG_DEBUG("%s", line.c_str());
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // With nobody to ask, the low four bits of `type` choose a fixed answer: 1 and 3 give 2, 4 gives
  // 7, the rest 0. AbortBox's 0x10 has low bits of 0 and so gives 0.
  switch (type & 0xf) {
    case 1:
    case 3:
      return 2;
    case 4:
      return 7;
    default:
      return 0;
  }
}

bool NativeChooser_GetNewDirectory(void* parent, const char* text, const char* start_path, void* user,
                                   NativeChosenFunc chosen) {
  CHECK_POINTER(chosen);
  const UiModuleTable* ui = IsMainThread() ? Ui() : nullptr;
  // The callback still runs, with an empty string, so a caller that waits for it is answered in
  // console mode and off the main thread too.
  if (ui == nullptr) {
    chosen(user, "");
    return true;
  }
  const std::string suggested = *Text(start_path) != '\0' ? Path_FixSlash(Path_Resolve(start_path), true) : "";
  // `base` is empty when the directory already existed or could not be made, and then nothing is
  // removed below; a directory that was there before the panel opened is thus left alone.
  const std::string base = suggested.empty() ? "" : core::NativeChooser::CreateSuggestedDirectory(suggested);
  std::string path = ui->Choose(parent, GtkText(core::DecodeHtml(Text(text)).c_str()).c_str(), suggested.c_str(), "",
                                "", "", true);
  if (!path.empty()) Path_FixSlash(path, true);
  // A cancelled panel comes through here too, with an empty path. For a suggestion
  // /home/u/Games/X/ made under the existing /home/u/, X and then Games are taken away while each
  // is empty, and the walk stops at /home/u/.
  if (!base.empty() && !suggested.empty()) core::NativeChooser::RemoveSuggestedDirectory(suggested, base, path);
  // Called last, so that the callback can put files into the chosen directory without the removal
  // running after it.
  chosen(user, path.c_str());
  return true;
}

bool NativeChooser_GetLoadFilename(void* parent, const char* text, const char* start_path, const char* start_file,
                                   const char* file_type_desc, const char* file_type_ext, void* user,
                                   NativeChosenFunc chosen) {
  CHECK_POINTER(chosen);
  const UiModuleTable* ui = IsMainThread() ? Ui() : nullptr;
  const std::string directory = *Text(start_path) != '\0' ? Path_Resolve(start_path) : "";
  // The start path and file are file names (bytes), the rest display text.
  chosen(user, ui != nullptr ? ui->Choose(parent, GtkText(core::DecodeHtml(Text(text)).c_str()).c_str(),
                                          directory.c_str(), Text(start_file), GtkText(file_type_desc).c_str(),
                                          GtkText(file_type_ext).c_str(), false)
                             : "");
  return true;
}

void NativeUI_SetDialogResponder(int (*responder)(void* dialog)) {
  g_responder = responder;
  if (const UiModuleTable* ui = Ui()) ui->SetDialogResponder(responder);
}

int NativeWindow_TranslateFrameString(const char* name) {
  for (const FrameName& frame : kFrames) {
    if (name != nullptr && strcasecmp(frame.name, name) == 0) return frame.code;
  }
  // Null and unknown names fall back to 0, the code of "Normal". Case does not matter above, so
  // "popup" gives 2.
  return 0;
}

const char* NativeWindow_TranslateFrame(int code) {
  for (const FrameName& frame : kFrames) {
    if (frame.code == code) return frame.name;
  }
  return "Normal";
}

void* NativeWindow_Create(core::NativeWindowEvents* owner, int width, int height, int frame) {
  CHECK_POINTER(owner);
  const UiModuleTable* ui = Ui();
  if (ui == nullptr) return nullptr;
  if (g_responder != nullptr) ui->SetDialogResponder(g_responder);
  ui->SetCursorPermitted(g_cursor_permitted);
  return ui->WindowCreate(owner, width, height, frame);
}

void NativeWindow_Destroy(void** window) {
  CHECK_POINTER(window);
  // Ui is used in place of WindowTable because a null *window is allowed here and does nothing.
  if (*window != nullptr) Ui()->WindowDestroy(*window);
  *window = nullptr;
}

// Every other window operation needs a window, which exists only while the
// module is mapped.
static const UiModuleTable* WindowTable(void* window) {
  CHECK_POINTER(window);
  return Ui();
}

bool NativeWindow_SetTitle(void* window, const char* title) {
  WindowTable(window)->WindowSetTitle(window, GtkText(title).c_str());
  return true;
}

std::string NativeWindow_GetTitle(void* window) { return WindowTable(window)->WindowGetTitle(window); }

bool NativeWindow_SetFrame(void* window, int frame) {
  WindowTable(window)->WindowSetFrame(window, frame);
  return true;
}

int NativeWindow_GetFrame(void* window) { return WindowTable(window)->WindowGetFrame(window); }

bool NativeWindow_SetSizeHints(void* window, int min_width, int min_height, int max_width, int max_height,
                               double aspect_ratio) {
  WindowTable(window)->WindowSetSizeHints(window, min_width, min_height, max_width, max_height, aspect_ratio);
  return true;
}

bool NativeWindow_Show(void* window) {
  WindowTable(window)->WindowShow(window);
  return true;
}

bool NativeWindow_Hide(void* window) {
  WindowTable(window)->WindowHide(window);
  return true;
}

bool NativeWindow_IsVisible(void* window) { return WindowTable(window)->WindowIsVisible(window); }

bool NativeWindow_Center(void* window) {
  WindowTable(window)->WindowCenter(window);
  return true;
}

bool NativeWindow_Move(void* window, int x, int y) {
  WindowTable(window)->WindowMove(window, x, y);
  return true;
}

bool NativeWindow_Size(void* window, int width, int height) {
  WindowTable(window)->WindowSize(window, width, height);
  return true;
}

int NativeWindow_GetX(void* window) {
  int x = 0;
  // A null output asks for one coordinate only, so the module's WindowGetPosition has to accept
  // null in either place.
  WindowTable(window)->WindowGetPosition(window, &x, nullptr);
  return x;
}

int NativeWindow_GetY(void* window) {
  int y = 0;
  WindowTable(window)->WindowGetPosition(window, nullptr, &y);
  return y;
}

bool NativeWindow_GetSize(void* window, int* width, int* height) {
  WindowTable(window)->WindowGetSize(window, width, height);
  return true;
}

bool NativeWindow_Maximize(void* window) {
  WindowTable(window)->WindowMaximize(window);
  return true;
}

bool NativeWindow_Minimize(void* window) {
  WindowTable(window)->WindowMinimize(window);
  return true;
}

bool NativeWindow_Restore(void* window) {
  WindowTable(window)->WindowRestore(window);
  return true;
}

bool NativeWindow_IsMaximized(void* window) { return WindowTable(window)->WindowIsMaximized(window); }

bool NativeWindow_IsMinimized(void* window) { return WindowTable(window)->WindowIsMinimized(window); }

bool NativeWindow_BeginDrag(void* window, int* x, int* y) {
  // Locals come first, so that the caller's outputs stay untouched when no drag begins.
  int left = 0, top = 0;
  if (!WindowTable(window)->WindowBeginDrag(window, &left, &top)) return false;
  if (x != nullptr) *x = left;
  if (y != nullptr) *y = top;
  return true;
}

void* NativeSurface_Create(core::NativeSurfaceEvents* owner, void* window) {
  CHECK_POINTER(owner);
  return WindowTable(window)->SurfaceCreate(owner, window);
}

void NativeSurface_Destroy(void** surface) {
  CHECK_POINTER(surface);
  if (*surface != nullptr) Ui()->SurfaceDestroy(*surface);
  *surface = nullptr;
}

bool NativeSurface_Show(void* surface, const void* pixels, int width, int height) {
  CHECK_POINTER(pixels);
  WindowTable(surface)->SurfaceShow(surface, pixels, width, height);
  return true;
}

bool NativeWindow_SaveImage(void* window, const char* path) {
  const std::string resolved = Path_Resolve(std::string_view(Text(path)));
  const size_t dot = resolved.rfind('.');
  const size_t slash = resolved.rfind('/');
  // A dot starts an extension only after the last slash: in /tmp/a.b/shot the dot is at 6 and the
  // slash at 8, so the extension is empty and the format stays png.
  const std::string extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash) ? resolved.substr(dot + 1) : "";
  // Kept for every extension not matched below; the path itself is not altered to fit the format.
  const char* format = "png";
  if (strcasecmp(extension.c_str(), "tiff") == 0) {
    format = "tiff";
  } else if (strcasecmp(extension.c_str(), "bmp") == 0) {
    format = "bmp";
  } else if (strcasecmp(extension.c_str(), "jpg") == 0) {
    format = "jpeg";
  }
  return WindowTable(window)->WindowSaveImage(window, resolved.c_str(), format);
}

void NativeUI_SetCursorPermitted(bool permitted) {
  g_cursor_permitted = permitted;
  if (const UiModuleTable* ui = Ui()) ui->SetCursorPermitted(permitted);
}

bool NativeUI_GetCursorPermitted() { return g_cursor_permitted; }

bool NativeWindow_SetCursor(void* window, const char* name) {
  struct Alias {
    const char* script;
    const char* css;
  };
  // The script names that differ from the CSS cursor names.
  constexpr Alias kAliases[] = {{"auto", "default"}, {"allscroll", "all-scroll"}, {"nodrop", "no-drop"}};
  const char* css = Text(name);
  // Case is ignored for the aliases, so "NoDrop" gives "no-drop". A name without an alias goes on
  // unchanged, and a null one as an empty string.
  for (const Alias& alias : kAliases) {
    if (strcasecmp(css, alias.script) == 0) {
      css = alias.css;
      break;
    }
  }
  WindowTable(window)->WindowSetCursor(window, css);
  return true;
}

bool NativeScreenInfo_Get(void* window, NativeScreenInfo* info) {
  CHECK_POINTER(info);
  const UiModuleTable* ui = Ui();
  // The module fills locals, and *info is written only on success, so a failed call leaves the
  // caller's values as they were.
  int bounds[4] = {};
  int work[4] = {};
  NativeScreenInfo got;
  if (ui == nullptr || !ui->ScreenGet(window, &got.primary, &got.scale_factor, &got.dpi, bounds, work)) return false;
  got.x = bounds[0], got.y = bounds[1], got.width = bounds[2], got.height = bounds[3];
  got.work_x = work[0], got.work_y = work[1], got.work_width = work[2], got.work_height = work[3];
  *info = got;
  return true;
}

bool NativeScreenInfo_CopyToDictionary(void* window, void* dictionary) {
  CHECK_POINTER(dictionary);
  NativeScreenInfo info;
  // Read before anything is added, so a failure leaves the dictionary as it was.
  if (!NativeScreenInfo_Get(window, &info)) return false;
  Dictionary_AddBoolean(dictionary, "primary", info.primary);
  Dictionary_AddFloat(dictionary, "scaleFactor", info.scale_factor);
  Dictionary_AddFloat(dictionary, "dpi", info.dpi);
  const auto rectangle = [dictionary](const char* key, int x, int y, int width, int height) {
    void* child = Dictionary_AddDictionary(dictionary, key);
    Dictionary_AddInt(child, "x", x);
    Dictionary_AddInt(child, "y", y);
    Dictionary_AddInt(child, "width", width);
    Dictionary_AddInt(child, "height", height);
  };
  const auto size = [dictionary](const char* key, int width, int height) {
    void* child = Dictionary_AddDictionary(dictionary, key);
    Dictionary_AddInt(child, "width", width);
    Dictionary_AddInt(child, "height", height);
  };
  rectangle("bounds", info.x, info.y, info.width, info.height);
  size("size", info.width, info.height);
  rectangle("workArea", info.work_x, info.work_y, info.work_width, info.work_height);
  size("workAreaSize", info.work_width, info.work_height);
  return true;
}

unsigned long NativeWindow_GetXid(void* window) {
  const UiModuleTable* ui = Ui();
  // 0 is never a real X11 window id, so it can stand for no window or no module. Unlike in the
  // calls through WindowTable, a null window is not fatal here.
  return ui != nullptr && window != nullptr ? ui->WindowGetXid(window) : 0;
}

bool NativeWindow_GetPointer(void* window, int* x, int* y) {
  CHECK_POINTER(x);
  CHECK_POINTER(y);
  const UiModuleTable* ui = Ui();
  // Null outputs are fatal, but a null window or an absent module is an ordinary false; the order
  // of the tests keeps the call from going through a null table.
  return ui != nullptr && window != nullptr && ui->WindowGetPointer(window, x, y);
}
