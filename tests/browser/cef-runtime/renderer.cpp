// A renderer helper's side of the channel: its browsers (each with one
// main frame and that frame's JavaScript context) and the render-process
// handler's callbacks, all on the renderer's main thread.
#include <cstdlib>
#include <map>
#include <string>

#include "tests/browser/cef-runtime/bridge.h"
#include "tests/browser/cef-runtime/objects.h"

namespace cef_runtime {
namespace {

// Mirrors the browser process's browsers inside the renderer, driven by frames read from the
// channel in one loop. Renderer_Run keeps a browser per id from its created frame to its closed
// frame. Messages come in through Deliver to the client's handler, and go back through the frame's
// send_process_message under the same id. Each browser owns its frame and each frame its context
// by one reference, so dropping the browser releases the chain unless the client still holds a
// part.
struct FrameObject {
  Part<cef_frame_t> part;
  std::atomic<int> references{1};
  int browser_id;
  cef_v8context_t* context = nullptr;

  explicit FrameObject(int id) : browser_id(id), context(V8_CreateContext("")) {
    FillBase(&part, this);
    part.c.is_main = [](cef_frame_t*) { return 1; };
    // Adds a reference for the caller, so a context the client keeps outlives the next Load.
    part.c.get_v8_context = [](cef_frame_t* self) { return Share(Of(self)->context); };
    part.c.send_process_message = [](cef_frame_t* self, cef_process_id_t target, cef_process_message_t* message) {
      if (target == PID_BROWSER && message != nullptr) {
        Record("renderer sent " + Message_Describe(message));
        Channel_Send(Frame::kMessage, Of(self)->browser_id, Message_Encode(message));
      }
      // The call takes over the message's reference, so it is dropped on both paths, also when the
      // target is not the browser.
      Drop(message);
    };
  }
  ~FrameObject() { Drop(context); }
  // A page load: a fresh context with the page's script.
  void Load() {
    const char* script = std::getenv("TARNEX_CEF_RUNTIME_PAGE_SCRIPT");
    Drop(context);
    context = V8_CreateContext(script != nullptr ? script : "");
  }
  static FrameObject* Of(cef_frame_t* c) { return OwnerOf<cef_frame_t, FrameObject>(c); }
};

struct BrowserObject {
  Part<cef_browser_t> part;
  std::atomic<int> references{1};
  FrameObject* frame;

  explicit BrowserObject(int id) : frame(new FrameObject(id)) {
    FillBase(&part, this);
    part.c.get_main_frame = [](cef_browser_t* self) { return Share(&Of(self)->frame->part.c); };
  }
  // Gives up just the browser's own reference; a frame the client still holds lives on.
  ~BrowserObject() { Drop(&frame->part.c); }
  static BrowserObject* Of(cef_browser_t* c) { return OwnerOf<cef_browser_t, BrowserObject>(c); }
};

void Deliver(cef_render_process_handler_t* handler, BrowserObject* browser, cef_process_message_t* message) {
  Record("renderer got " + Message_Describe(message));
  // Normally the message's reference passes to the callback. With no callback to take it, it has
  // to be dropped here.
  if (handler->on_process_message_received == nullptr) {
    Drop(message);
    return;
  }
  const int handled = handler->on_process_message_received(handler, Share(&browser->part.c),
                                                           Share(&browser->frame->part.c), PID_BROWSER, message);
  Record("renderer handled " + std::to_string(handled));
}

}  // namespace

bool Renderer_Run(cef_render_process_handler_t* handler) {
  if (!Channel_Attach()) return false;
  std::map<int, BrowserObject*> browsers;
  Frame kind{};
  int id = 0;
  std::string body;
  while (Channel_Receive(&kind, &id, &body)) {
    // A second created frame for a known id falls through, matches none of the cases below and so
    // leaves the existing browser in place.
    if (kind == Frame::kCreated && browsers.count(id) == 0) {
      BrowserObject* browser = browsers[id] = new BrowserObject(id);
      if (handler != nullptr && handler->on_browser_created != nullptr)
        handler->on_browser_created(handler, Share(&browser->part.c), nullptr);
      continue;
    }
    const auto found = browsers.find(id);
    // Frames for an id that was not created, or is closed already, are ignored.
    if (found == browsers.end()) continue;
    if (kind == Frame::kLoaded) found->second->frame->Load();
    if (kind == Frame::kMessage && handler != nullptr) {
      // A body that does not decode gives null and is skipped without a call to the handler.
      if (cef_process_message_t* message = Message_Decode(body)) Deliver(handler, found->second, message);
    }
    if (kind == Frame::kClosed) {
      Drop(&found->second->part.c);
      // Must stay the last use of the entry, as erasing makes the iterator invalid.
      browsers.erase(found);
    }
  }
  // The channel can end with browsers still open; their references are given back here.
  for (auto& entry : browsers) Drop(&entry.second->part.c);
  return true;
}

}  // namespace cef_runtime
