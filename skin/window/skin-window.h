// A skin window: one native top-level window hosting one embedded browser
// that shows one page of the skin. A window is a reference-counted handle
// (core/runtime/core-class.h, tag kSkinWindowClassTag); its instance id is
// the sender of its notifications, the requester of the script objects its
// page creates and the "window=" value of its page address.
//
// Configuration (SkinWindow_LoadConfig) is merged over the defaults
// ("title" "Host", "minWidth" 600, "minHeight" 400, "loadTimeout" 30,
// "windowFrame" {"style": "Normal", "resizable": false}, "cef.webSecurity"
// true, the other flags false). With a browser back end it creates the
// native window (content size minWidth × minHeight, the frame style, the
// localised and expanded title), embeds the browser, centres the window and
// shows it when "visible" is true.
//
// The pump (SkinWindow_Process, once per pass of the skin application) runs
// the states 0 embedding → 1 navigated (the page's address requested) → 2
// unembedding → 3 finished. The load check ends a window whose browser never
// embedded, and a hidden main window whose page never called Loaded, after
// "loadTimeout" seconds (0 or less: never) with the ERROR and box "Timeout
// waiting for window to load". A window without a browser (no back end in
// this process) ends quietly at its load time-out.
//
// Closing (the user, SkinWindow_Close, the skin application's shutdown)
// follows the close protocol: nothing while embedding or unembedding; a
// loaded window that may not close (canClose false) fires "SkinWindow" /
// "Close" for its page instead; while the page's script objects live the
// close is retried every 250 ms for 30 s, then it goes on with the WARNING
// "%d native instance(s) leaked"; then the browser is unembedded and the
// pump finishes the window.
//
// Window events (class "SkinWindow", sender the window's id): "Close" and
// "Message" (at once), "Move" ("x", "y") and "Size" ("width", "height")
// queued for the next notification pass, each with "frameNotification":
// false while a script's operation is in progress, true otherwise. "Move"
// gives the frame's origin bottom-left on the primary screen; a script's
// move or size queues its event from the geometry asked for, and the X
// server's later confirmation of an unchanged geometry raises nothing. At
// once: "Activate" / "Deactivate" (desktop focus), "Show" / "Hide" (on and
// off screen; an iconified window stays shown), "Minimize", "Restore"
// (de-iconified), "Maximize" (each with "frameNotification"), and during a
// page-driven move "BeginMove" ("x", "y": the pointer) and "EndMove" ("x",
// "y": where it began; "deltaX", "deltaY": its travel, y upwards).
//
// Every function takes the handle first and stops the process for a null
// handle or another class's handle. Main thread, except the dropped paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kSkinWindowClassTag = 0xc65da205;

// --- Lifecycle --------------------------------------------------------------

// A new window with the default configuration and one reference; tracked
// under a fresh instance id.
void* SkinWindow_Create();
// Applies a window configuration (a Dictionary; null: the defaults only)
// and creates the native window when there is a browser. True.
bool SkinWindow_LoadConfig(void* window, void* config);
// One pump step; false once the window has finished.
bool SkinWindow_Process(void* window);
// When the pump next has a step to take (see SkinWindow::NextProcessTime).
double SkinWindow_GetNextProcessTime(void* window, double now);
void* SkinWindow_AddRef(void* window);
// Drops the reference in *window and clears it; the last one deletes the
// window. The remaining count.
int SkinWindow_Release(void** window);
const char* SkinWindow_GetInstanceId(void* window);
// Process-wide start and end of the window layer (the cursor lock is
// released by both). Init: true when it was not started; Remove: true when
// it was.
bool SkinWindow_Init(const char* unused);
bool SkinWindow_Remove();
// Another instance's window: never found here (null).
void* SkinWindow_Locate();

// --- Script callbacks and script class --------------------------------------

// Hands one callback call to the page (name cut to 35 characters); a call
// of 1 s or more logs the stall with its data masked and cut to 256 bytes.
// The page's answer, false when it is not on the content origin.
bool SkinWindow_ExecuteScript(void* window, const char* name, const char* data);
// The "QVR.SkinWindow" binding: decodes one script call (apigen.h) and
// answers into `result` under "returnValue". False for an unknown method or
// a missing or mistyped argument (logged), true otherwise.
bool SkinWindow_Invoke(void* window, void* arguments, void* result);

// --- Dialogs: answered later through the script callback `callback_id` ------
// (its event's "info": "successful" and "path", or "successful" and
// "result" for the message box; skin/window/skin-window-dialog.h).

bool SkinWindow_BrowseForFolder(void* window, const char* text, const char* start_path, const char* callback_id);
bool SkinWindow_BrowseForFile(void* window, const char* text, const char* file_type_desc,
                              const char* file_type_ext, const char* start_path, const char* start_file,
                              const char* callback_id);
bool SkinWindow_MessageBox(void* window, const char* text, const char* caption, int type, const char* callback_id);

// --- Messages and flags -----------------------------------------------------

// Fires "SkinWindow"/"Message" with "message" at once. True.
bool SkinWindow_SendMessage(void* window, const char* message);
// The page declared itself loaded: load checks stop. True.
bool SkinWindow_Loaded(void* window);
bool SkinWindow_IsLoaded(void* window);
// The flags: setters store and answer true.
bool SkinWindow_SetCanActivate(void* window, bool value);
bool SkinWindow_SetCanClose(void* window, bool value);
bool SkinWindow_SetCanMove(void* window, bool value);
bool SkinWindow_SetCanShow(void* window, bool value);
bool SkinWindow_SetCanHide(void* window, bool value);
bool SkinWindow_SetCanMaximize(void* window, bool value);
bool SkinWindow_SetCanMinimize(void* window, bool value);
bool SkinWindow_SetCanRestore(void* window, bool value);
bool SkinWindow_SetMinimizeToNotificationArea(void* window, bool value);
bool SkinWindow_SetUseNotificationArea(void* window, bool value);
bool SkinWindow_GetCanActivate(void* window);
bool SkinWindow_GetCanClose(void* window);
bool SkinWindow_GetCanMove(void* window);
bool SkinWindow_GetCanShow(void* window);
bool SkinWindow_GetCanHide(void* window);
bool SkinWindow_GetCanMaximize(void* window);
bool SkinWindow_GetCanMinimize(void* window);
bool SkinWindow_GetCanRestore(void* window);
bool SkinWindow_GetMinimizeToNotificationArea(void* window);
bool SkinWindow_GetUseNotificationArea(void* window);
bool SkinWindow_IsActivated(void* window);
// The page failed to load or its renderer ended: canClose, the "Normal"
// frame, and the page's script objects released. True.
bool SkinWindow_SetReadyEmergencyClose(void* window);
// A page starts loading: its script objects are released. True.
bool SkinWindow_EmergencyLeave(void* window);

// --- Window operations (no-ops answering false without a native window) -----

// Show, hide, minimise, maximise: script frame changes; true. Show does
// nothing while canShow is false, minimise while canMinimize is false,
// maximise while canMaximize is false.
bool SkinWindow_Show(void* window);
bool SkinWindow_Hide(void* window);
bool SkinWindow_Close(void* window);
bool SkinWindow_Minimize(void* window);
bool SkinWindow_Maximize(void* window);
// False (nothing done) when the window is neither minimised nor maximised.
bool SkinWindow_Restore(void* window);
// False when canMove is false or there is no native window; else centres
// the window and queues "Move".
bool SkinWindow_Center(void* window);
// False and nothing done when either value is negative.
bool SkinWindow_SetSize(void* window, int width, int height);
// Top-left screen coordinates; nothing while canMove is false. True, but
// false (nothing done) when the frame placed there would reach past the
// int range of screen coordinates.
bool SkinWindow_SetOrigin(void* window, int x, int y);
// Negative values count as 0. True.
bool SkinWindow_SetMinSize(void* window, int width, int height);
// Each maximum is raised to at least its minimum. True.
bool SkinWindow_SetMaxSize(void* window, int width, int height);
bool SkinWindow_IsVisible(void* window);
bool SkinWindow_IsMinimized(void* window);
bool SkinWindow_IsMaximized(void* window);
int32_t SkinWindow_GetX(void* window);
int32_t SkinWindow_GetY(void* window);
// The content size; either output may be null. False without a window.
bool SkinWindow_GetSize(void* window, int* width, int* height);
int32_t SkinWindow_GetWidth(void* window);
int32_t SkinWindow_GetHeight(void* window);
int32_t SkinWindow_GetMinWidth(void* window);
int32_t SkinWindow_GetMinHeight(void* window);
int32_t SkinWindow_GetMaxWidth(void* window);
int32_t SkinWindow_GetMaxHeight(void* window);
// The screen of the window: "primary", "scaleFactor", "dpi", "bounds",
// "size", "workArea", "workAreaSize" into the Dictionary; false when there
// is no screen.
bool SkinWindow_GetScreenInfo(void* window, void* dictionary);
// The full frame of that screen; 0 without one.
int32_t SkinWindow_GetScreenWidth(void* window);
int32_t SkinWindow_GetScreenHeight(void* window);
std::string SkinWindow_GetTitle(void* window);
// Decodes HTML entities and character references. True.
bool SkinWindow_SetTitle(void* window, const char* title);
// A style name of the frame table ("Normal", "Borderless", "Popup"; unknown:
// "Normal"), without the resizable bit. The native result.
bool SkinWindow_SetWindowFrame(void* window, const char* name);
// "Popup" for a popup window, else the name of the frame's low two bits.
const char* SkinWindow_GetWindowFrame(void* window);
bool SkinWindow_GetWindowResizable(void* window);
bool SkinWindow_SetWindowResizable(void* window, bool resizable);
// Page-driven move and resize of a frameless window: the pointer is taken
// (not the window manager's drag) and the window follows it until the left
// button goes up; the resize keeps the aspect ratio and the size limits.
// Nothing without a native window or when the pointer cannot be taken.
// True.
bool SkinWindow_BeginMove(void* window);
bool SkinWindow_BeginSize(void* window);
// The page's cursor (names of the script vocabulary, unknown: "auto"); a
// name other than "auto" keeps the page's own cursor changes out until
// "auto" is set again. Nothing on a hidden window. True.
bool SkinWindow_SetCursor(void* window, const char* name);

// --- Icons, menu, notifications, images --------------------------------------

// Regions (x, y, width, height in pixels) of the sprite sheet, the image
// the configuration's "spriteSheet" names (decoded only where windows can
// show: a console process has none). False for a negative value, without a
// sprite sheet, for a region past the sheet's edge and when the cut fails;
// a width or height of 0 removes the icon. The big icon is the window's
// icon, the overlay the launcher tile's; the small and notification-area
// icons do not exist here and only answer whether the region is valid.
bool SkinWindow_SetBigIcon(void* window, int x, int y, int width, int height);
bool SkinWindow_SetSmallIcon(void* window, int x, int y, int width, int height);
bool SkinWindow_SetTaskbarOverlay(void* window, int x, int y, int width, int height);
bool SkinWindow_SetNotificationAreaIcon(void* window, int x, int y, int width, int height);
// The launcher tile's progress: -1 indeterminate, -2 none, 0 to 100
// percent (core/ui/native-taskbar.h). True.
bool SkinWindow_SetTaskbarProgress(void* window, int value);
// Replaces the window's items in the launcher menu (core/ui/native-menu.h)
// by the JSON list of items ({"id", "text", "checked", "subMenu"});
// choosing one fires "SkinWindow"/"ContextMenuSelect" with its "id". False
// for text that does not parse (the old items are gone already), for a
// malformed item and without a native window.
bool SkinWindow_SetContextMenu(void* window, const char* json);
// Checks or unchecks the item with that id; false before any menu.
bool SkinWindow_SetContextMenuSelect(void* window, int64_t id, bool select);
bool SkinWindow_Notify(void* window, int type, const char* caption, const char* message);
bool SkinWindow_SaveImage(void* window, const char* path);

// --- Configuration, dropped files, native handles ---------------------------

// The value text at the dotted key path (numbers as stored, booleans "true"
// / "false", null "null"), else `fallback` ("" for null). Never fails.
std::string SkinWindow_GetConfig(void* window, const char* key_path, const char* fallback);
// "popupFrame" when it is "resizable" (any case), else "Normal".
std::string SkinWindow_GetPopupFrame(void* window);
// Replaces the paths of the last drop (any thread); the getter's copy.
void SkinWindow_SetDroppedFilePaths(void* window, std::vector<std::string> paths);
std::vector<std::string> SkinWindow_GetDroppedFilePaths(void* window);
// The native window (core/ui/native-ui.h); null without a browser.
void* SkinWindow_GetNativeHandle(void* window);
void* SkinWindow_GetBasicWindowHandle(void* window);
// No small icon on this platform: false, *icon null.
bool SkinWindow_GetSmallIcon(void* window, void** icon);
// The application's icon (NativeWindow_GetDefaultIcon: the window's own,
// else the process's default) into *icon with one reference for the caller
// (NativeImage_Release), null when there is none. False, *icon null,
// without a native window. `icon` is required.
bool SkinWindow_GetDefaultIcon(void* window, void** icon);
// The pump state (0 embedding, 1 navigated, 2 unembedding, 3 finished).
int SkinWindow_GetState(void* window);
