// The skin window's handle functions: checks, then the object's work.
#include <strings.h>

#include <algorithm>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/ui/native-notify.h"
#include "skin/window/skin-window-dialog.h"
#include "skin/window/skin-window-object.h"
#include "skin/window/skin-window.h"

namespace {

// Set between SkinWindow_Init and SkinWindow_Remove, so that each can refuse a second call.
bool g_layer_started = false;

// Destructor registered in the handle's header. The object goes first, while the handle it was
// given is still tracked and allocated; the caller's pointer is cleared last.
bool DeleteWindow(void** location) {
  auto* handle = static_cast<SkinWindowHandle*>(*location);
  CHECK_CLASS(handle, kSkinWindowClassTag);
  delete handle->object;
  Class_UntrackInstance(handle);
  MEMORY_FREE(handle);
  *location = nullptr;
  return true;
}

// Wraps a native operation as a script frame change: events it causes
// before the loop turns carry "frameNotification" false.
template <typename Operation>
bool ScriptFrameChange(skin::SkinWindow* self, Operation operation) {
  self->BeginScriptFrameChange();
  // The operation gets the native handle even when it is null, so one that needs a window is
  // wrapped in IfNative. Its outcome is not looked at: the result is true either way.
  operation(self->GetNativeHandle());
  self->EndScriptFrameChange();
  return true;
}

// A window without a browser back end has no native window: its native
// operations do nothing and its queries answer false or 0.
template <typename Operation>
auto IfNative(Operation operation) {
  // Captures the operation by value, since the wrapper outlives this call.
  return [operation](void* native) {
    if (native != nullptr) operation(native);
  };
}

template <typename Query>
auto AskNative(void* window, Query query) -> decltype(query(nullptr)) {
  void* native = SkinWindow_GetNativeHandle(window);
  // The fallback is a value-initialised result of the query's own type, such as false or 0; the
  // query(nullptr) inside decltype only names that type and is not run.
  return native != nullptr ? query(native) : decltype(query(nullptr))();
}

}  // namespace

// The tag check has to precede the cast, which takes the pointer for a SkinWindowHandle.
skin::SkinWindow* SkinWindow_Object(void* window) {
  CHECK_CLASS(window, kSkinWindowClassTag);
  return static_cast<SkinWindowHandle*>(window)->object;
}

// --- Lifecycle ---

void* SkinWindow_Create() {
  // The handle is raw zeroed memory, with object null until the last step. The header and the
  // tracking come before the object, whose constructor already receives the handle. DeleteWindow
  // undoes the steps in reverse.
  auto* handle = static_cast<SkinWindowHandle*>(MEMORY_ALLOC(sizeof(SkinWindowHandle), kMemoryZeroFill));
  handle->header = ClassStruct(kSkinWindowClassTag, DeleteWindow);
  Class_TrackInstance(handle);
  handle->object = new skin::SkinWindow(handle);
  return handle;
}

bool SkinWindow_LoadConfig(void* window, void* config) {
  SkinWindow_Object(window)->LoadConfig(config);
  return true;
}

bool SkinWindow_Process(void* window) { return SkinWindow_Object(window)->Process(); }
double SkinWindow_GetNextProcessTime(void* window, double now) {
  return SkinWindow_Object(window)->NextProcessTime(now);
}

void* SkinWindow_AddRef(void* window) {
  CHECK_CLASS(window, kSkinWindowClassTag);
  return Class_AddRef(window);
}

int SkinWindow_Release(void** window) {
  CHECK_POINTER(window);
  CHECK_CLASS(*window, kSkinWindowClassTag);
  return Class_Release(window);
}

const char* SkinWindow_GetInstanceId(void* window) { return SkinWindow_Object(window)->GetId(); }

// A second call without SkinWindow_Remove in between fails. The cursor permission is set back at
// both ends, since SkinWindow_SetCursor can leave it withdrawn.
bool SkinWindow_Init(const char*) {
  if (g_layer_started) return false;
  g_layer_started = true;
  NativeUI_SetCursorPermitted(true);
  return true;
}

bool SkinWindow_Remove() {
  if (!g_layer_started) return false;
  g_layer_started = false;
  NativeUI_SetCursorPermitted(true);
  return true;
}

void* SkinWindow_Locate() { return nullptr; }

// --- Script callbacks ---

bool SkinWindow_ExecuteScript(void* window, const char* name, const char* data) {
  return SkinWindow_Object(window)->ExecuteScript(name, data);
}

// --- Dialogs ---

namespace {

// The dialog's answer becomes the page's callback.
bool RelayPromptResponse(void* user, const char* type, const char* notification, const char* sender,
                         void* arguments) {
  auto* callback = static_cast<InteropCallback*>(user);
  // Removing the observer first makes each callback answer once. The arguments must match those of
  // the registration, callback pointer included, so this comes before the callback is released.
  NotificationCenter_RemoveInstanceObserver(type, notification, sender, user, RelayPromptResponse);
  void* event = Dictionary_Create();
  Dictionary_SetStringByKey(event, "callbackId", Interop_GetCallbackId(callback));
  Dictionary_SetStringByKey(event, "type", "SkinWindow");
  Dictionary_SetStringByKey(event, "sender", sender);
  // The answer's own values, such as "successful" and "path", go under "info"; without arguments
  // nothing is merged into it.
  void* info = Dictionary_AddDictionary(event, "info");
  if (arguments != nullptr) Dictionary_Merge(info, arguments, kDictionaryMergeOverwrite);
  Interop_RaiseCallback(callback, event);
  Dictionary_Release(&event);
  Interop_ReleaseCallback(&callback);
  return true;
}

void QueueScriptEvent(void* user, void* dictionary) { Interop_Execute(user, dictionary); }

// Must run before the dialog is submitted: outside thread mode the dialog runs inside the submit
// call, and a file chooser's answer can fire before that call returns, so a later observer would
// miss it. The window id as sender keeps the answers of other windows away.
void AwaitResponse(skin::SkinWindow* self, const char* event, const char* callback_id) {
  InteropCallback* callback = Interop_AddCallback(callback_id, nullptr, QueueScriptEvent);
  NotificationCenter_AddInstanceObserver("SkinWindow", event, self->GetId(), callback, RelayPromptResponse);
}

}  // namespace

bool SkinWindow_BrowseForFolder(void* window, const char* text, const char* start_path, const char* callback_id) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  AwaitResponse(self, "BrowseForFolderResponse", callback_id);
  return SkinWindowDialog_BrowseForFolder(self->GetDialogs(), text, start_path);
}

bool SkinWindow_BrowseForFile(void* window, const char* text, const char* file_type_desc,
                              const char* file_type_ext, const char* start_path, const char* start_file,
                              const char* callback_id) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  AwaitResponse(self, "BrowseForFileResponse", callback_id);
  return SkinWindowDialog_BrowseForFile(self->GetDialogs(), text, file_type_desc, file_type_ext, start_path,
                                        start_file);
}

bool SkinWindow_MessageBox(void* window, const char* text, const char* caption, int type, const char* callback_id) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  AwaitResponse(self, "MessageBoxResponse", callback_id);
  return SkinWindowDialog_MessageBox(self->GetDialogs(), text, caption, type);
}

// --- Messages and flags ---

bool SkinWindow_SendMessage(void* window, const char* message) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  void* arguments = Dictionary_Create();
  // A null message is sent as the empty string, so observers find the key in either case.
  Dictionary_AddString(arguments, "message", message != nullptr ? message : "");
  NotificationCenter_Fire("SkinWindow", "Message", self->GetId(), arguments);
  Dictionary_Release(&arguments);
  return true;
}

bool SkinWindow_Loaded(void* window) {
  SkinWindow_Object(window)->Loaded();
  return true;
}

bool SkinWindow_IsLoaded(void* window) { return SkinWindow_Object(window)->IsLoaded(); }

// Defines a setter and a getter per flag: SKIN_WINDOW_FLAG(CanMove, can_move) gives
// SkinWindow_SetCanMove and SkinWindow_GetCanMove. A setter only stores the value; it takes effect
// when an operation or a native report next reads it.
#define SKIN_WINDOW_FLAG(Name, field)                        \
  bool SkinWindow_Set##Name(void* window, bool value) {      \
    SkinWindow_Object(window)->flags.field = value;          \
    return true;                                             \
  }                                                          \
  bool SkinWindow_Get##Name(void* window) { return SkinWindow_Object(window)->flags.field; }

SKIN_WINDOW_FLAG(CanActivate, can_activate)
SKIN_WINDOW_FLAG(CanClose, can_close)
SKIN_WINDOW_FLAG(CanMove, can_move)
SKIN_WINDOW_FLAG(CanShow, can_show)
SKIN_WINDOW_FLAG(CanHide, can_hide)
SKIN_WINDOW_FLAG(CanMaximize, can_maximize)
SKIN_WINDOW_FLAG(CanMinimize, can_minimize)
SKIN_WINDOW_FLAG(CanRestore, can_restore)
SKIN_WINDOW_FLAG(MinimizeToNotificationArea, minimize_to_notification_area)
SKIN_WINDOW_FLAG(UseNotificationArea, use_notification_area)
#undef SKIN_WINDOW_FLAG

bool SkinWindow_IsActivated(void* window) { return SkinWindow_Object(window)->flags.is_activated; }

bool SkinWindow_SetReadyEmergencyClose(void* window) {
  SkinWindow_Object(window)->OnPageLoadFailed();
  return true;
}

// Works on the handle alone: it removes the interop instances active with this window as
// requester, without asking the object.
bool SkinWindow_EmergencyLeave(void* window) {
  CHECK_CLASS(window, kSkinWindowClassTag);
  Interop_RemoveInstancesActiveInRequester(window);
  return true;
}

// --- Window operations ---

bool SkinWindow_Show(void* window) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  // A refused show counts as handled, so the caller sees true and no event is raised.
  if (!self->flags.can_show) return true;
  return ScriptFrameChange(self, IfNative([self](void* native) {
    NativeWindow_Show(native);
    // Noted inside the script change, so "Show" carries "frameNotification" false; when OnShown
    // reports the same state later, NoteShown finds no change.
    self->NoteShown(true);
  }));
}

bool SkinWindow_Hide(void* window) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  return ScriptFrameChange(self, IfNative([self](void* native) {
    NativeWindow_Hide(native);
    self->NoteShown(false);
  }));
}

// Not wrapped in IfNative, because a window without a native one must be closable too.
bool SkinWindow_Close(void* window) {
  return ScriptFrameChange(SkinWindow_Object(window), [window](void*) { SkinWindow_Object(window)->Close(); });
}

bool SkinWindow_Minimize(void* window) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  if (!self->flags.can_minimize) return true;
  return ScriptFrameChange(self, IfNative(NativeWindow_Minimize));
}

bool SkinWindow_Maximize(void* window) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  // Already maximized is success without a second event.
  if (!self->flags.can_maximize || SkinWindow_IsMaximized(window)) return true;
  ScriptFrameChange(self, IfNative(NativeWindow_Maximize));
  // These steps stand outside IfNative, so they also run for a window without a native one, unlike
  // the note in SkinWindow_Show.
  self->NoteMaximized(true);
  NotificationCenter_FireWithJSON("SkinWindow", "Maximize", self->GetId(), "{\"frameNotification\": false}");
  return true;
}

bool SkinWindow_Restore(void* window) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  // Read before restoring: the answer changes with the restore, and the event at the end depends
  // on the state before it.
  const bool maximized = SkinWindow_IsMaximized(window);
  // A window in its normal state has nothing to restore, and one without a native window counts as
  // such, since both queries answer false.
  if (!maximized && !SkinWindow_IsMinimized(window)) return false;
  // The flag does not stop the restore; it only adds the log line.
  if (!self->flags.can_restore) LOG_DEBUG("%s output not supported", "SkinWindow_Restore");
  ScriptFrameChange(self, IfNative(NativeWindow_Restore));
  self->NoteMaximized(false);
  // Only leaving the zoom is raised here; leaving the minimized state raises its "Restore" in
  // OnStateChanged.
  if (maximized)
    NotificationCenter_FireWithJSON("SkinWindow", "Restore", self->GetId(), "{\"frameNotification\": false}");
  return true;
}

bool SkinWindow_Center(void* window) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  void* native = self->GetNativeHandle();
  if (!self->flags.can_move || native == nullptr) return false;
  NativeWindow_Center(native);
  // The native side picks the position, so it is read back before it is queued.
  self->QueueMove(NativeWindow_GetX(native), NativeWindow_GetY(native));
  return true;
}

bool SkinWindow_SetSize(void* window, int width, int height) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  if (width < 0 || height < 0) return false;
  return ScriptFrameChange(self, IfNative([self, width, height](void* native) {
    NativeWindow_Size(native, width, height);
    self->QueueSize(width, height);
  }));
}

bool SkinWindow_SetOrigin(void* window, int x, int y) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  // Checked ahead of can_move: an origin whose far edges leave the int range is false, while a
  // refused move is true.
  if (!self->FrameFitsAt(x, y)) return false;
  if (!self->flags.can_move) return true;
  return ScriptFrameChange(self, IfNative([self, x, y](void* native) {
    NativeWindow_Move(native, x, y);
    self->QueueMove(x, y);
  }));
}

bool SkinWindow_SetMinSize(void* window, int width, int height) {
  SkinWindow_Object(window)->SetMinSize(width, height);
  return true;
}

bool SkinWindow_SetMaxSize(void* window, int width, int height) {
  SkinWindow_Object(window)->SetMaxSize(width, height);
  return true;
}

// These queries ask the native window at the moment of the call, not the state the object noted;
// false or 0 also stands for no native window.
bool SkinWindow_IsVisible(void* window) { return AskNative(window, NativeWindow_IsVisible); }
bool SkinWindow_IsMinimized(void* window) { return AskNative(window, NativeWindow_IsMinimized); }
bool SkinWindow_IsMaximized(void* window) { return AskNative(window, NativeWindow_IsMaximized); }
int32_t SkinWindow_GetX(void* window) { return AskNative(window, NativeWindow_GetX); }
int32_t SkinWindow_GetY(void* window) { return AskNative(window, NativeWindow_GetY); }

// Without a native window the outputs are left untouched, so the callers below set them to 0
// beforehand.
bool SkinWindow_GetSize(void* window, int* width, int* height) {
  return AskNative(window, [width, height](void* native) { return NativeWindow_GetSize(native, width, height); });
}

int32_t SkinWindow_GetWidth(void* window) {
  int width = 0;
  SkinWindow_GetSize(window, &width, nullptr);
  return width;
}

int32_t SkinWindow_GetHeight(void* window) {
  int height = 0;
  SkinWindow_GetSize(window, nullptr, &height);
  return height;
}

int32_t SkinWindow_GetMinWidth(void* window) { return SkinWindow_Object(window)->GetMinWidth(); }
int32_t SkinWindow_GetMinHeight(void* window) { return SkinWindow_Object(window)->GetMinHeight(); }
int32_t SkinWindow_GetMaxWidth(void* window) { return SkinWindow_Object(window)->GetMaxWidth(); }
int32_t SkinWindow_GetMaxHeight(void* window) { return SkinWindow_Object(window)->GetMaxHeight(); }

bool SkinWindow_GetScreenInfo(void* window, void* dictionary) {
  CHECK_POINTER(dictionary);
  // A null native handle is passed on, not held back as by AskNative; BottomLeftY uses the same
  // null for the primary screen.
  return NativeScreenInfo_CopyToDictionary(SkinWindow_GetNativeHandle(window), dictionary);
}

int32_t SkinWindow_GetScreenWidth(void* window) {
  NativeScreenInfo info;
  return NativeScreenInfo_Get(SkinWindow_GetNativeHandle(window), &info) ? info.width : 0;
}

int32_t SkinWindow_GetScreenHeight(void* window) {
  NativeScreenInfo info;
  return NativeScreenInfo_Get(SkinWindow_GetNativeHandle(window), &info) ? info.height : 0;
}

std::string SkinWindow_GetTitle(void* window) { return SkinWindow_Object(window)->GetTitle(); }

bool SkinWindow_SetTitle(void* window, const char* title) {
  SkinWindow_Object(window)->SetTitle(title);
  return true;
}

bool SkinWindow_SetWindowFrame(void* window, const char* name) {
  return SkinWindow_Object(window)->SetWindowFrame(name);
}

const char* SkinWindow_GetWindowFrame(void* window) { return SkinWindow_Object(window)->GetWindowFrame(); }

bool SkinWindow_GetWindowResizable(void* window) {
  void* native = SkinWindow_GetNativeHandle(window);
  // The value 4 in the frame word marks a resizable window.
  return native != nullptr && (NativeWindow_GetFrame(native) & 4) != 0;
}

bool SkinWindow_SetWindowResizable(void* window, bool resizable) {
  void* native = SkinWindow_GetNativeHandle(window);
  if (native == nullptr) return false;
  const int frame = NativeWindow_GetFrame(native);
  // Changes that bit alone: 3 becomes 7 when resizable, and 7 becomes 3 when not.
  return NativeWindow_SetFrame(native, resizable ? frame | 4 : frame & ~4);
}

// True does not mean that a drag began: BeginDrag gives up quietly without a native window or
// while another drag runs.
bool SkinWindow_BeginMove(void* window) {
  SkinWindow_Object(window)->BeginDrag(false);
  return true;
}

bool SkinWindow_BeginSize(void* window) {
  SkinWindow_Object(window)->BeginDrag(true);
  return true;
}

bool SkinWindow_SetCursor(void* window, const char* name) {
  void* native = SkinWindow_GetNativeHandle(window);
  // Also covers a null native handle, for which SkinWindow_IsVisible answers false.
  if (!SkinWindow_IsVisible(window)) return true;
  const char* shown = name != nullptr ? name : "auto";
  // An earlier named cursor may have left the permission withdrawn, so it is granted while the new
  // one is set. Afterwards only "auto" keeps it. The call takes no window, so the permission is
  // not kept per window.
  NativeUI_SetCursorPermitted(true);
  NativeWindow_SetCursor(native, shown);
  NativeUI_SetCursorPermitted(strcasecmp(shown, "auto") == 0);
  return true;
}

// --- Icons, menu, notifications, images ---

bool SkinWindow_Notify(void* window, int type, const char* caption, const char* message) {
  return NativeNotify_Update(SkinWindow_GetNativeHandle(window), 0, nullptr, type, caption, message);
}

bool SkinWindow_SaveImage(void* window, const char* path) {
  // False without a native window, since there is nothing to save.
  return AskNative(window, [path](void* native) { return NativeWindow_SaveImage(native, path); });
}

// --- Configuration, dropped files, native handles ---

std::string SkinWindow_GetConfig(void* window, const char* key_path, const char* fallback) {
  return SkinWindow_Object(window)->GetConfig(key_path, fallback);
}

std::string SkinWindow_GetPopupFrame(void* window) {
  const std::string frame = SkinWindow_GetConfig(window, "popupFrame", "");
  // "resizable" is matched in any case and returned as configured, so "Resizable" stays
  // "Resizable"; anything else becomes "Normal".
  return strcasecmp(frame.c_str(), "resizable") == 0 ? frame : "Normal";
}

void SkinWindow_SetDroppedFilePaths(void* window, std::vector<std::string> paths) {
  SkinWindow_Object(window)->SetDroppedFilePaths(std::move(paths));
}

std::vector<std::string> SkinWindow_GetDroppedFilePaths(void* window) {
  return SkinWindow_Object(window)->GetDroppedFilePaths();
}

void* SkinWindow_GetNativeHandle(void* window) { return SkinWindow_Object(window)->GetNativeHandle(); }

void* SkinWindow_GetBasicWindowHandle(void* window) { return SkinWindow_GetNativeHandle(window); }

// No small icon is offered: *icon is cleared, so that a caller who ignores the result still reads
// null.
bool SkinWindow_GetSmallIcon(void* window, void** icon) {
  CHECK_CLASS(window, kSkinWindowClassTag);
  CHECK_POINTER(icon);
  *icon = nullptr;
  return false;
}

int SkinWindow_GetState(void* window) { return SkinWindow_Object(window)->GetState(); }
