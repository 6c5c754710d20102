// A CEF runtime for tests: a libcef.so of our own that plays CEF's part
// through the same C declarations the back end is built against
// (browser/cef/capi/), so the back end's calls, callbacks, threads and
// references can be checked without Chromium.
//
// Controlled by the environment, so that it behaves the same in a test
// process and in copies of tarnex and its helpers that tests start:
//   TARNEX_CEF_RUNTIME_RECORD   file every call is appended to, one line each
//   TARNEX_CEF_RUNTIME_HASH     the API hash cef_api_hash answers
//   TARNEX_CEF_RUNTIME_CHILDREN child process types launched after
//                               cef_initialize (comma-separated)
//   TARNEX_CEF_RUNTIME_CHILD_EXIT  the exit code of a child's run
//   TARNEX_CEF_RUNTIME_INIT_FAIL   cef_initialize fails with this exit code
//   TARNEX_CEF_RUNTIME_PAGES    frames' load_url plays page loads
//                               (navigation.cpp) and input (input.cpp)
//   TARNEX_CEF_RUNTIME_STYLE    the runtime style hosts report (default 0)
//   TARNEX_CEF_RUNTIME_WINDOWS  windowed browsers get X11 windows of their
//                               own on DISPLAY (windows.cpp)
//   TARNEX_CEF_RUNTIME_PAGE_SCRIPT  JavaScript a renderer runs for each
//                               page it loads (bridge.h)
// Process messages between a browser and its renderer helper, and the
// renderer's JavaScript: tests/browser/cef-runtime/bridge.h. Delayed UI
// tasks are recorded as "cef_post_delayed_task <ms>" and "delayed task run".
// A browser process holds its user-data directory (cache_path, else
// root_cache_path) locked as Chromium does: a second browser process on the
// same directory fails with exit code 24.
//
// Threads as CEF's: the UI thread is the thread of cef_initialize, whose
// GLib main context (the default one) runs cef_run_message_loop; children
// are launched from a launcher thread of the runtime.
//
// Browsers: cef_browser_host_create_browser_sync makes a browser whose host
// and frame calls are recorded; close_browser closes it later on the UI
// thread (do_close, on_before_close, the client given back); a windowless
// browser paints its whole view after each was_resized.
//
// References: every reference the runtime takes on a client structure is
// given back by cef_shutdown, and every runtime object (command lines) the
// client was handed must have been released by then; an imbalance stops
// the process with "CEF runtime: reference imbalance".
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "browser/cef/capi/cef-api.h"

namespace cef_runtime {

// Appends one line to the record file (when one is set).
void Record(const std::string& line);

std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const cef_string_t* text);
// A string the client frees with cef_string_userfree_utf16_free.
cef_string_userfree_t UserFree(const std::string& text);

// Stops the process unless called on the UI thread of an initialised
// runtime, as CEF's checks do.
void RequireUi(const char* function);
// References the runtime holds on the client's structures (checked at
// cef_shutdown).
std::atomic<int>& HeldReferences();

// Waits for the URL requests' transfers (cef_shutdown, before the I/O
// thread stops).
void JoinUrlRequests();
// Gives back the scheme handler factories registered (cef_shutdown).
void ReleaseSchemeHandlerFactories();

// Runtime objects alive now (made by the runtime, not yet released).
std::atomic<int>& LiveObjects();

// A runtime-made command line: the program, then switches and arguments,
// in the order given. One reference for the caller.
cef_command_line_t* CommandLine_Create(int argc, char** argv);
// Its arguments as a process would be started with them.
std::string CommandLine_Text(cef_command_line_t* line);
std::string CommandLine_Switch(cef_command_line_t* line, const std::string& name);
void CommandLine_Argv(cef_command_line_t* line, std::vector<std::string>* argv);

// Plays a page load of `url` in `frame` (navigation.cpp); the caller keeps
// its references.
void Navigation_Start(cef_client_t* client, cef_browser_t* browser, cef_frame_t* frame, const std::string& url);
// X11 windows of windowed browsers (windows.cpp); 0 and nothing made
// without TARNEX_CEF_RUNTIME_WINDOWS or a display. Recorded: "window child"
// or "window top-level", and "window parent is no X11 window" for a parent
// id that names no window (nothing made then).
unsigned long Window_Create(unsigned long parent, const cef_rect_t& bounds, const std::string& name);
bool Window_Exists(unsigned long xid);
void Window_Destroy(unsigned long xid);

// A browser as cef_browser_host_create_browser_sync makes it (browser.cpp),
// `opener` (null: none) the browser whose page opened it; the client's
// reference is taken over. One reference for the caller, null when refused.
cef_browser_t* Browser_Create(const cef_window_info_t* info, cef_client_t* client, const std::string& url,
                              const cef_browser_settings_t* settings, cef_browser_t* opener);
// Plays the popup a "runtime:popup/" URL scripts (popups.cpp); false for
// other URLs.
bool Popup_Play(cef_client_t* client, cef_browser_t* browser, cef_frame_t* frame, const std::string& url);

// Plays the key, menu, drag or cursor input a "runtime:" URL scripts
// (input.cpp); false for other URLs.
bool Input_Play(cef_client_t* client, cef_browser_t* browser, cef_frame_t* frame, const std::string& url);

}  // namespace cef_runtime
