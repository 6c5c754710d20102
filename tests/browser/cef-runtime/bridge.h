// The runtime's process messages: list values and messages (values.cpp),
// the socket pair between the browser process and its renderer helper
// (channel.cpp), the renderer's side (renderer.cpp) and its JavaScript,
// run by JavaScriptCore behind CEF's V8 structures (v8.cpp).
//
// The browser process makes the pair at cef_initialize when it is to
// launch a renderer; the renderer helper finds its end in
// TARNEX_CEF_RUNTIME_CHANNEL. Frames on the pair, each a 32-bit length and
// its bytes: a browser created, a page loaded, a message, a browser closed,
// each for one browser id. The renderer's page: every JavaScript context
// starts with navigator.userAgent (kUserAgent) and document.documentElement
// whose scrollWidth and scrollHeight are 0; a page load evaluates
// TARNEX_CEF_RUNTIME_PAGE_SCRIPT in a fresh context. A message whose first
// argument is "runtime:extra-argument" leaves the browser process with a
// third argument (the integer 3).
//
// Recorded: "browser got <name> <arguments>" and "renderer got <name>
// <arguments>" as messages arrive, "renderer sent <name> <arguments>",
// "message to renderer dropped <name>" without a renderer; arguments as
// [..] of ints and JSON-escaped strings (\uXXXX beyond ASCII).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {

inline constexpr char kUserAgent[] = "Mozilla/5.0 (X11; Linux x86_64) CEF-Runtime/144";

// --- values.cpp ---
// A message's bytes and back; null for bytes that are not one (one
// reference for the caller).
std::string Message_Encode(cef_process_message_t* message);
cef_process_message_t* Message_Decode(std::string_view bytes);
// "<name> [<arguments>]" for the record.
std::string Message_Describe(cef_process_message_t* message);
// A user-free string holding exactly these UTF-16 units.
cef_string_userfree_t UserFree16(std::u16string_view text);

// --- channel.cpp ---
enum class Frame : uint8_t { kCreated = 'C', kLoaded = 'L', kMessage = 'M', kClosed = 'X' };
// Browser process: makes the pair and watches its end on the UI thread's
// loop; the renderer's end goes into `environment_entry`
// ("TARNEX_CEF_RUNTIME_CHANNEL=<fd>"), which the launcher closes here after
// the child started (Channel_ChildStarted).
void Channel_Open();
std::string Channel_ChildEnvironment();
void Channel_ChildStarted();
// Ends the browser's side: the renderer sees the end of its input.
void Channel_Close();
// Sends one frame; false without a channel. Any thread.
bool Channel_Send(Frame kind, int browser, std::string_view body);
// Renderer process: its end of the pair from the environment (false when
// there is none), and the next frame, waited for (false at the end).
bool Channel_Attach();
bool Channel_Receive(Frame* kind, int* browser, std::string* body);
// Messages from the renderer go to the browser with this id (browser.cpp).
void Browser_Deliver(int browser, cef_process_message_t* message);
// A page loaded in the browser's main frame: it has a document (unless the
// URL starts with "http://blank.test/") and its renderer loads the page.
void Browser_PageLoaded(cef_browser_t* browser, const std::string& url);

// --- renderer.cpp ---
// A renderer helper's run: serves the channel until the browser process
// ends it; false without a channel. Releases every reference it took.
bool Renderer_Run(cef_render_process_handler_t* handler);

// --- v8.cpp ---
// A page's JavaScript context (one reference for the caller), made on the
// renderer's main thread with the page's built-ins; `script` (may be
// empty) is evaluated in it.
cef_v8context_t* V8_CreateContext(const std::string& script);

}  // namespace cef_runtime
