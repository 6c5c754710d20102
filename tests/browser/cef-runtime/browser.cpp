// Browsers of the runtime: one object holds the browser, its host and its
// main frame (which is also the focused frame), counted together. Every
// call on them is recorded; close_browser closes asynchronously on the UI
// thread as CEF does: do_close, then on_before_close, then the client's
// reference is given back.
#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <utility>
#include <string>

#include "tests/browser/cef-runtime/runtime.h"

#include <map>

#include "tests/browser/cef-runtime/bridge.h"

namespace cef_runtime {
namespace {

// Each browser is a single allocation that hands out three C structs whose function pointers all
// lead back to it. Browser_Create fills the tables, registers the object by id, announces it on
// the channel and calls the client's life span handler; afterwards the client drives it through
// the host and frame tables. Incoming renderer messages find their object by id in Browsers(), and
// outgoing ones leave as channel frames. Close undoes the creation and gives up the runtime's own
// reference, while references still held elsewhere keep the memory alive. Work that must not run
// inside the caller's call is queued on the GLib main loop.
struct BrowserObject;

// The C struct has to stay the first member: Owner casts a pointer to it back to the Part around
// it, which works only while both share one address.
template <typename T>
struct Part {
  T c;
  BrowserObject* owner;
};

struct BrowserObject {
  Part<cef_browser_t> browser{};
  Part<cef_browser_host_t> host{};
  Part<cef_frame_t> frame{};
  // Starts at 1 for the runtime's own reference, which Close drops last. References to the
  // browser, host and frame parts all count here.
  std::atomic<int> references{1};
  cef_client_t* client = nullptr;
  // Set by the first close_browser, before the queued Close runs. From then on further closes,
  // load_url and Paint do nothing, so the latter two never use the client pointer that Close sets
  // to null.
  bool closing = false;
  bool windowless = false;
  int id = 0;
  bool has_document = false;
  bool dev_tools = false;
  unsigned long window = 0;         // the browser's own X11 window
  unsigned long opener_window = 0;  // the window of the browser that opened it
};

// Browsers not closed yet, by id (UI thread).
std::map<int, BrowserObject*>& Browsers() {
  static std::map<int, BrowserObject*> browsers;
  return browsers;
}

// T must be the exact CEF struct type held by the Part, since the cast cannot check it; a pointer
// to a struct made elsewhere would yield a garbage owner.
template <typename T>
BrowserObject* Owner(T* c) {
  return reinterpret_cast<Part<T>*>(c)->owner;
}

void AddRef(BrowserObject* object) { object->references.fetch_add(1); }
// Returns 1 only when this call deleted the object, as CEF's release does. fetch_sub gives the
// count before the decrement: with 2 references it returns 2 and the object stays, with 1 it
// returns 1 and the object goes.
int Release(BrowserObject* object) {
  if (object->references.fetch_sub(1) != 1) return 0;
  delete object;
  --LiveObjects();
  return 1;
}

// The callbacks receive only the base pointer. Since base is the first member of each CEF struct,
// it can be cast to T and from there to the owner. The part type is fixed by the template, so each
// part needs its own instantiation.
template <typename T>
void FillBase(Part<T>* part, BrowserObject* owner) {
  part->owner = owner;
  cef_base_ref_counted_t& base = part->c.base;
  base.size = sizeof(T);
  base.add_ref = [](cef_base_ref_counted_t* self) { AddRef(Owner(reinterpret_cast<T*>(self))); };
  base.release = [](cef_base_ref_counted_t* self) { return Release(Owner(reinterpret_cast<T*>(self))); };
  // Answers for the whole object rather than for this part: a caller holding one browser and one
  // frame reference makes this 0 for both.
  base.has_one_ref = [](cef_base_ref_counted_t* self) {
    return Owner(reinterpret_cast<T*>(self))->references.load() == 1 ? 1 : 0;
  };
  base.has_at_least_one_ref = [](cef_base_ref_counted_t* self) {
    return Owner(reinterpret_cast<T*>(self))->references.load() >= 1 ? 1 : 0;
  };
}

void Call(const std::string& what) {
  RequireUi(what.c_str());
  Record(what);
}

// Adds the reference that goes with a pointer handed out. Under CEF's C API the receiver owns a
// reference to each object it is passed or returned, so passing a part without this would let the
// receiver's release free the object too early.
template <typename T>
T* Shared(T* c) {
  AddRef(Owner(c));
  return c;
}

// Runs the work once from the default GLib main context, after the current call has returned. The
// function is moved to the heap because it outlives this frame, and the callback deletes it after
// running. Captured pointers are not kept alive by this; the caller must see to that.
void Later(std::function<void()> work) {
  g_idle_add(
      [](gpointer data) {
        auto* function = static_cast<std::function<void()>*>(data);
        (*function)();
        delete function;
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)));
}

// Null when the client offers no handler. Otherwise the result carries a reference that the caller
// has to release.
cef_life_span_handler_t* LifeSpan(cef_client_t* client) {
  return client->get_life_span_handler != nullptr ? client->get_life_span_handler(client) : nullptr;
}

// A windowless browser paints its whole view after a resize: pixel bytes
// count up from 0.
void Paint(BrowserObject* object) {
  // The closing test comes first because a paint queued before the close may run after it, when
  // client is already null.
  if (object->closing || object->client->get_render_handler == nullptr) return;
  cef_render_handler_t* handler = object->client->get_render_handler(object->client);
  if (handler == nullptr) return;
  cef_rect_t view{};
  handler->get_view_rect(handler, Shared(&object->browser.c), &view);
  // Four bytes per pixel: a 2x2 view gives 16 bytes with the values 0 to 15. In larger views the
  // value wraps to 0 after each 256 bytes, that is every 64 pixels. The cast makes the product
  // size_t arithmetic.
  std::string pixels(static_cast<size_t>(view.width) * view.height * 4, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i);
  const cef_rect_t dirty{0, 0, view.width, view.height};
  Record("paint " + std::to_string(view.width) + "x" + std::to_string(view.height));
  handler->on_paint(handler, Shared(&object->browser.c), PET_VIEW, 1, &dirty, pixels.data(), view.width, view.height);
  handler->base.release(&handler->base);
}

// Runs from the main loop after close_browser has set closing. The handler calls come first, while
// the object is still registered and has its window and client. The result of do_close is recorded
// but does not stop the close.
void Close(BrowserObject* object) {
  cef_browser_t* browser = &object->browser.c;
  cef_life_span_handler_t* handler = LifeSpan(object->client);
  if (handler != nullptr) {
    const int kept = handler->do_close(handler, Shared(browser));
    Record("do_close " + std::to_string(kept));
    handler->on_before_close(handler, Shared(browser));
    Record("on_before_close");
    handler->base.release(&handler->base);
  }
  Channel_Send(Frame::kClosed, object->id, {});
  // Removed before the client is given back, so Browser_Deliver no longer finds this id and drops
  // late messages.
  Browsers().erase(object->id);
  // The handle is zeroed as the window goes, so anyone still holding the host reads 0 rather than
  // a destroyed window.
  Window_Destroy(std::exchange(object->window, 0));
  --HeldReferences();
  object->client->base.release(&object->client->base);
  object->client = nullptr;
  // Must stay the last step, since it may delete the object. If the client kept a browser, host or
  // frame reference, the object lives on without a client until that is released.
  Release(object);  // the runtime's own reference
}

std::string Mouse(const cef_mouse_event_t* event) {
  return std::to_string(event->x) + "," + std::to_string(event->y) + " modifiers=" + std::to_string(event->modifiers);
}

void FillHost(cef_browser_host_t* c) {
  c->get_browser = [](cef_browser_host_t* self) { return Shared(&Owner(self)->browser.c); };
  c->close_browser = [](cef_browser_host_t* self, int force) {
    Call("host close_browser " + std::to_string(force));
    BrowserObject* object = Owner(self);
    // A repeated call is still recorded, but only the first one queues a Close; a second would
    // release the client and the runtime's reference twice.
    if (object->closing) return;
    object->closing = true;
    // The bare pointer is enough here: the runtime's own reference is dropped only at the end of
    // Close, so the object outlives the wait.
    Later([object] { Close(object); });
  };
  c->get_window_handle = [](cef_browser_host_t* self) { return Owner(self)->window; };
  c->get_opener_window_handle = [](cef_browser_host_t* self) { return Owner(self)->opener_window; };
  c->set_focus = [](cef_browser_host_t*, int focus) { Call("host set_focus " + std::to_string(focus)); };
  c->close_dev_tools = [](cef_browser_host_t* self) {
    Call("host close_dev_tools");
    Owner(self)->dev_tools = false;
  };
  c->has_dev_tools = [](cef_browser_host_t* self) { return Owner(self)->dev_tools ? 1 : 0; };
  // TARNEX_CEF_RUNTIME_STYLE: the runtime style browsers report (default 0).
  c->get_runtime_style = [](cef_browser_host_t*) {
    const char* style = std::getenv("TARNEX_CEF_RUNTIME_STYLE");
    return style != nullptr ? std::atoi(style) : 0;
  };
  c->show_dev_tools = [](cef_browser_host_t* self, const cef_window_info_t* info, cef_client_t* client,
                         const cef_browser_settings_t* settings, const cef_point_t* inspect) {
    // The client came with a reference and is not kept, so it is given back at once. Only the
    // dev_tools flag changes; no further browser object is made.
    if (client != nullptr) client->base.release(&client->base);
    Owner(self)->dev_tools = true;
    Call("host show_dev_tools title=" + ToUtf8(&info->window_name) +
         " parented=" + std::to_string(info->parent_window != 0 ? 1 : 0) + " size=" +
         std::to_string(info->bounds.width) + "x" + std::to_string(info->bounds.height) +
         " settings=" + std::to_string(settings->size) + " inspect=" +
         (inspect != nullptr ? std::to_string(inspect->x) + "," + std::to_string(inspect->y) : "none"));
  };
  c->was_resized = [](cef_browser_host_t* self) {
    Call("host was_resized");
    BrowserObject* object = Owner(self);
    if (!object->windowless) return;
    // Keeps the object alive until the queued paint has run, even if the browser closes and its
    // other references go in the meantime.
    AddRef(object);
    Later([object] {
      Paint(object);
      Release(object);
    });
  };
  c->was_hidden = [](cef_browser_host_t*, int hidden) { Call("host was_hidden " + std::to_string(hidden)); };
  c->notify_screen_info_changed = [](cef_browser_host_t*) { Call("host notify_screen_info_changed"); };
  c->invalidate = [](cef_browser_host_t*, cef_paint_element_type_t type) {
    Call("host invalidate " + std::to_string(type));
  };
  c->send_key_event = [](cef_browser_host_t*, const cef_key_event_t* event) {
    Call("host send_key_event size=" + std::to_string(event->size) + " type=" + std::to_string(event->type) +
         " modifiers=" + std::to_string(event->modifiers) + " native=" + std::to_string(event->native_key_code) +
         " character=" + std::to_string(event->character) +
         " unmodified=" + std::to_string(event->unmodified_character) +
         " windows=" + std::to_string(event->windows_key_code));
  };
  c->send_mouse_click_event = [](cef_browser_host_t*, const cef_mouse_event_t* event, cef_mouse_button_type_t type,
                                 int up, int count) {
    Call("host send_mouse_click_event " + Mouse(event) + " button=" + std::to_string(type) +
         " up=" + std::to_string(up) + " count=" + std::to_string(count));
  };
  c->send_mouse_move_event = [](cef_browser_host_t*, const cef_mouse_event_t* event, int leave) {
    Call("host send_mouse_move_event " + Mouse(event) + " leave=" + std::to_string(leave));
  };
  c->send_mouse_wheel_event = [](cef_browser_host_t*, const cef_mouse_event_t* event, int dx, int dy) {
    Call("host send_mouse_wheel_event " + Mouse(event) + " delta=" + std::to_string(dx) + "," + std::to_string(dy));
  };
  c->send_capture_lost_event = [](cef_browser_host_t*) { Call("host send_capture_lost_event"); };
  c->notify_move_or_resize_started = [](cef_browser_host_t*) { Call("host notify_move_or_resize_started"); };
}

// A notification named "runtime:extra-argument" leaves with a third
// argument, as no well-formed sender makes it.
void AddScriptedArgument(cef_process_message_t* message) {
  // Both the list and the name belong to this function and are freed below. Setting at index
  // get_size appends: with two arguments the integer lands at index 2.
  cef_list_value_t* list = message->get_argument_list(message);
  cef_string_userfree_t name = list->get_string(list, 0);
  if (ToUtf8(name) == "runtime:extra-argument") list->set_int(list, list->get_size(list), 3);
  cef_string_userfree_utf16_free(name);
  list->base.release(&list->base);
}

void FillFrame(cef_frame_t* c) {
  c->undo = [](cef_frame_t*) { Call("frame undo"); };
  c->redo = [](cef_frame_t*) { Call("frame redo"); };
  c->cut = [](cef_frame_t*) { Call("frame cut"); };
  c->copy = [](cef_frame_t*) { Call("frame copy"); };
  c->paste = [](cef_frame_t*) { Call("frame paste"); };
  c->select_all = [](cef_frame_t*) { Call("frame select_all"); };
  c->load_url = [](cef_frame_t* self, const cef_string_t* url) {
    Call("frame load_url " + ToUtf8(url));
    // While closing, the request is recorded but starts no navigation.
    BrowserObject* object = Owner(self);
    if (!object->closing) Navigation_Start(object->client, &object->browser.c, self, ToUtf8(url));
  };
  c->is_main = [](cef_frame_t*) { return 1; };
  // Takes over the message's reference and releases it at the end whichever way the call went. The
  // extra argument is added before encoding, so it travels in the frame.
  c->send_process_message = [](cef_frame_t* self, cef_process_id_t target, cef_process_message_t* message) {
    RequireUi("frame send_process_message");
    if (message != nullptr) AddScriptedArgument(message);
    // The send happens inside the condition, so the body runs only when Channel_Send reports
    // failure. Messages for another target are neither sent nor recorded as dropped.
    if (target == PID_RENDERER && message != nullptr &&
        !Channel_Send(Frame::kMessage, Owner(self)->id, Message_Encode(message))) {
      const std::string described = Message_Describe(message);
      // The description is the name, a blank and the arguments, so cutting at the first blank
      // turns "ping [1]" into "ping".
      Record("message to renderer dropped " + described.substr(0, described.find(' ')));
    }
    if (message != nullptr) message->base.release(&message->base);
  };
}

void FillBrowser(cef_browser_t* c) {
  c->get_host = [](cef_browser_t* self) { return Shared(&Owner(self)->host.c); };
  // The call owns the reference in `that`. The owners are compared before it is released, because
  // the release could delete the object.
  c->is_same = [](cef_browser_t* self, cef_browser_t* that) {
    const int same = that != nullptr && Owner(self) == Owner(that) ? 1 : 0;
    if (that != nullptr) Release(Owner(that));
    return same;
  };
  c->get_main_frame = [](cef_browser_t* self) { return Shared(&Owner(self)->frame.c); };
  c->has_document = [](cef_browser_t* self) { return Owner(self)->has_document ? 1 : 0; };
  c->can_go_back = [](cef_browser_t*) { return 0; };
  c->get_focused_frame = [](cef_browser_t* self) { return Shared(&Owner(self)->frame.c); };
}

std::string State(cef_state_t state) { return std::to_string(static_cast<int>(state)); }

}  // namespace

// Consumes the caller's message reference: it is released here when the id is unknown or the
// client takes no messages, and otherwise passes to the client together with new browser and frame
// references.
void Browser_Deliver(int id, cef_process_message_t* message) {
  const auto found = Browsers().find(id);
  cef_client_t* client = found != Browsers().end() ? found->second->client : nullptr;
  if (client == nullptr || client->on_process_message_received == nullptr) {
    message->base.release(&message->base);
    return;
  }
  BrowserObject* object = found->second;
  client->on_process_message_received(client, Shared(&object->browser.c), Shared(&object->frame.c), PID_RENDERER,
                                      message);
}

void Browser_PageLoaded(cef_browser_t* browser, const std::string& url) {
  BrowserObject* object = Owner(browser);
  // Only ever turns the flag on: a blank page leaves a new browser without a document, but does
  // not clear the flag after an earlier page set it.
  if (!url.starts_with("http://blank.test/")) object->has_document = true;
  Channel_Send(Frame::kLoaded, object->id, url);
}

}  // namespace cef_runtime

using namespace cef_runtime;

extern "C" {

cef_browser_t* cef_browser_host_create_browser_sync(const cef_window_info_t* info, cef_client_t* client,
                                                    const cef_string_t* url, const cef_browser_settings_t* settings,
                                                    _cef_dictionary_value_t*, void*) {
  RequireUi("cef_browser_host_create_browser_sync");
  // No opener is passed, so opener_window stays 0 for browsers made this way.
  return Browser_Create(info, client, ToUtf8(url), settings, nullptr);
}

}  // extern "C"

namespace cef_runtime {

cef_browser_t* Browser_Create(const cef_window_info_t* info, cef_client_t* client, const std::string& url,
                              const cef_browser_settings_t* settings, cef_browser_t* opener) {
  // The size fields must match exactly, which catches a caller built against another layout of
  // these structs. A refusal still consumes the client's reference, so the caller must not release
  // it again.
  if (info == nullptr || info->size != sizeof(cef_window_info_t) || settings == nullptr ||
      settings->size != sizeof(cef_browser_settings_t) || client == nullptr) {
    Record("create_browser refused");
    if (client != nullptr) client->base.release(&client->base);
    return nullptr;
  }
  Record("create_browser url=" + url + " name=" + ToUtf8(&info->window_name) +
         " bounds=" + std::to_string(info->bounds.width) + "x" + std::to_string(info->bounds.height) +
         " windowless=" + std::to_string(info->windowless_rendering_enabled) +
         " parented=" + std::to_string(info->parent_window != 0 ? 1 : 0) +
         " close_windows=" + State(settings->javascript_close_windows) +
         " dom_paste=" + State(settings->javascript_dom_paste) + " text_area_resize=" +
         State(settings->text_area_resize) + " local_storage=" + State(settings->local_storage) +
         " webgl=" + State(settings->webgl));
  auto* object = new BrowserObject;
  ++LiveObjects();
  FillBase(&object->browser, object);
  FillBase(&object->host, object);
  FillBase(&object->frame, object);
  FillBrowser(&object->browser.c);
  FillHost(&object->host.c);
  FillFrame(&object->frame.c);
  // Takes over the caller's client reference without adding one; Close gives it back.
  object->client = client;
  object->windowless = info->windowless_rendering_enabled != 0;
  static int next_id = 0;
  // Ids start at 1 and are not reused, so a late frame for a closed browser cannot reach a newer
  // one.
  object->id = ++next_id;
  Browsers()[object->id] = object;
  // Sent before the client hears of the browser, so a message or page load it starts from
  // on_after_created follows this frame on the channel.
  Channel_Send(Frame::kCreated, object->id, {});
  if (!object->windowless) object->window = Window_Create(info->parent_window, info->bounds, url);
  // Copies the handle's value at creation; it does not change when the opener closes later.
  if (opener != nullptr) object->opener_window = Owner(opener)->window;
  // Counts the client reference held by this browser; Close takes it off again.
  ++HeldReferences();
  if (cef_life_span_handler_t* handler = LifeSpan(client)) {
    // Runs before this function returns, so the client sees the browser here before its creator
    // has the pointer.
    handler->on_after_created(handler, Shared(&object->browser.c));
    handler->base.release(&handler->base);
  }
  // The creator gets a reference besides the runtime's own: without others taken in
  // on_after_created, the count is now 2.
  return Shared(&object->browser.c);
}

}  // namespace cef_runtime
