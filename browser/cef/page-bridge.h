// The page bridge: CEF process messages between the browser process and
// the renderer that runs a skin page. Native code hands the page
// notifications ("CEFScriptTask::Run", delivered to the page's global
// DispatchInteropCallback(name, data)); the page reports its content size
// ("ContentSize") and its user agent ("UserAgent").
//
// Browser side: CEF's UI thread. Renderer side: the renderer's main thread,
// where V8 may be used. Nothing is kept between messages: a message that
// cannot be delivered (no frame, no context, no DispatchInteropCallback, a
// script error) ends silently.
#pragma once

#include <string>
#include <string_view>

#include "browser/cef/capi/cef-browser.h"

namespace browser::cef {

inline constexpr char kScriptTaskMessage[] = "CEFScriptTask::Run";
inline constexpr char kContentSizeMessage[] = "ContentSize";
inline constexpr char kUserAgentMessage[] = "UserAgent";
// What a renderer evaluates for "ContentSize".
inline constexpr char kContentSizeScript[] =
    "[document.documentElement.scrollWidth,document.documentElement.scrollHeight]";

class CEFScriptTask {
 public:
  // Sends "CEFScriptTask::Run" with `name` and `data` to the renderer of
  // the browser's main frame (borrowed); false when there is no main frame.
  static bool Run(cef_browser_t* browser, std::string_view name, std::string_view data);
};

// Asks the renderer of the browser's main frame (borrowed) for its content
// size; false when there is no main frame.
bool PageBridge_RequestContentSize(cef_browser_t* browser);

// What a renderer's message (borrowed) asks of the browser process.
struct RendererMessage {
  enum Kind { kIgnored, kUserAgent, kContentSize };
  Kind kind = kIgnored;
  std::string user_agent;  // kUserAgent: not empty
  int width = 0;           // kContentSize: the page's scroll sizes
  int height = 0;
};
// "UserAgent" with a non-empty string first; "ContentSize" with exactly two
// integers; anything else is ignored.
RendererMessage PageBridge_ReadRendererMessage(cef_process_message_t* message);

// Renderer side. A new browser (borrowed): unless this process already
// knows a user agent, the page's navigator.userAgent goes to the browser
// process as "UserAgent".
void PageBridge_OnBrowserCreated(cef_browser_t* browser);
// A message from the browser process (both borrowed); true when it was
// handled and answered.
bool PageBridge_OnProcessMessageReceived(cef_frame_t* frame, cef_process_message_t* message);

}  // namespace browser::cef
