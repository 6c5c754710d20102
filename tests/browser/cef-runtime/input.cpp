// Input the runtime plays for a browser when its frame loads a
// "runtime:" URL (TARNEX_CEF_RUNTIME_PAGES set), as CEF calls the client's
// handlers on the UI thread:
//   runtime:key/<type>/<modifiers>/<unmodified>  a key event (the
//       character without modifiers a code point): on_pre_key_event, then
//       on_key_event unless the pre-handler consumed it
//   runtime:menu/<x>/<y>/<command>  a context menu at x, y: run_context_menu
//       with a model holding one item; when CEF shows it, <command> is
//       chosen (on_context_menu_command)
//   runtime:drag/<path>|<path>...   files dragged in; "runtime:drag/" a text
//   runtime:cursor                  the page changes the cursor
// Recorded: "key pre=<0|1> shortcut=<0|1>", "key handled=<0|1>";
// "menu model separator", "menu model item <id> <label>", "menu cancel",
// "menu cont <id>", "menu run=<0|1>", "menu command <id> handled=<0|1>";
// "drag refused=<0|1>"; "cursor handled=<0|1>"; then "page done <url>".
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "browser/cef/capi/cef-context-menu-handler.h"
#include "browser/cef/capi/cef-display-handler.h"
#include "browser/cef/capi/cef-drag-handler.h"
#include "browser/cef/capi/cef-keyboard-handler.h"
#include "tests/browser/cef-runtime/held.h"
#include "tests/browser/cef-runtime/runtime.h"

namespace cef_runtime {
namespace {

// Turns a "runtime:" URL into calls on the client's keyboard, context menu, drag or display
// handler and records what each handler answers. Input_Play matches the URL's prefix, takes
// references to the client, browser and frame, and posts the work to the UI thread. There the rest
// of the URL is split into fields and played by the function for that kind, with small counted
// objects standing in for CEF's menu and drag structures. A closing "page done" record marks the
// end of each script.
struct Target {
  Held<cef_client_t> client;
  Held<cef_browser_t> browser;
  Held<cef_frame_t> frame;
};

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty field.
// The result therefore has at least one entry.
std::vector<std::string> Fields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  fields.push_back(text.substr(start));
  return fields;
}

// A missing field counts as 0, and so does one that does not start with a number, so a script may
// leave out trailing fields.
int Field(const std::vector<std::string>& fields, size_t index) {
  return index < fields.size() ? std::atoi(fields[index].c_str()) : 0;
}

void Key(const Target& target, const std::vector<std::string>& fields) {
  Held<cef_keyboard_handler_t> handler = HandlerOf(target.client.get(), target.client.get()->get_keyboard_handler);
  if (handler.get() == nullptr) return Record("key no handler");
  // Value-initialised, so whatever the script does not set is zero. For "runtime:key/0/2/97" the
  // type is 0, the modifiers are 2, and both characters and the native key code are 97.
  cef_key_event_t event{};
  event.size = sizeof(event);
  event.type = static_cast<cef_key_event_type_t>(Field(fields, 0));
  event.modifiers = static_cast<uint32_t>(Field(fields, 1));
  event.unmodified_character = static_cast<cef_char16_t>(Field(fields, 2));
  event.character = event.unmodified_character;
  event.native_key_code = event.unmodified_character;
  int shortcut = 0;
  // Each call gets its own browser reference through Share, because a CEF callee releases the
  // object references it is passed.
  const int consumed =
      handler.get()->on_pre_key_event(handler.get(), target.browser.Share(), &event, nullptr, &shortcut);
  Record("key pre=" + std::to_string(consumed) + " shortcut=" + std::to_string(shortcut));
  // A nonzero answer means the pre-handler consumed the key, so on_key_event is not called.
  if (consumed != 0) return;
  const int handled = handler.get()->on_key_event(handler.get(), target.browser.Share(), &event, nullptr);
  Record("key handled=" + std::to_string(handled));
}

struct MenuParams : Counted<cef_context_menu_params_t, MenuParams> {
  int x = 0;
  int y = 0;
  MenuParams() {
    c.get_xcoord = [](cef_context_menu_params_t* self) { return Of(self)->x; };
    c.get_ycoord = [](cef_context_menu_params_t* self) { return Of(self)->y; };
  }
  // Hides the base's Of, taking the typed structure and returning the derived object. The cast
  // works because the CEF structure is the first member of Counted.
  static MenuParams* Of(cef_context_menu_params_t* self) {
    return static_cast<MenuParams*>(Counted::Of(Base(self)));
  }
};

struct MenuModel : Counted<cef_menu_model_t, MenuModel> {
  // Starting at 1 lets a handler that asks for the count see a menu that already has content.
  size_t count = 1;  // CEF's own items: one stands for them
  MenuModel() {
    c.get_count = [](cef_menu_model_t* self) { return Of(self)->count; };
    // Additions only raise the count and leave a record; the model stores no items.
    c.add_separator = [](cef_menu_model_t* self) {
      ++Of(self)->count;
      Record("menu model separator");
      return 1;
    };
    c.add_item = [](cef_menu_model_t* self, int id, const cef_string_t* label) {
      ++Of(self)->count;
      Record("menu model item " + std::to_string(id) + " " + ToUtf8(label));
      return 1;
    };
  }
  static MenuModel* Of(cef_menu_model_t* self) { return static_cast<MenuModel*>(Counted::Of(Base(self))); }
};

// Keeps no state: the handler's answer shows up only as a record, whether it comes during
// run_context_menu or later.
struct MenuCallback : Counted<cef_run_context_menu_callback_t, MenuCallback> {
  MenuCallback() {
    c.cont = [](cef_run_context_menu_callback_t*, int id, uint32_t) { Record("menu cont " + std::to_string(id)); };
    c.cancel = [](cef_run_context_menu_callback_t*) { Record("menu cancel"); };
  }
};

void Menu(const Target& target, const std::vector<std::string>& fields) {
  Held<cef_context_menu_handler_t> handler =
      HandlerOf(target.client.get(), target.client.get()->get_context_menu_handler);
  if (handler.get() == nullptr) return Record("menu no handler");
  auto* params = new MenuParams;
  params->x = Field(fields, 0);
  params->y = Field(fields, 1);
  // Adopt takes over the reference the new object starts with, without adding another. The false
  // keeps it out of the count of held client references.
  const Held<cef_context_menu_params_t> held_params = Held<cef_context_menu_params_t>::Adopt(&params->c, false);
  auto* model = new MenuModel;
  const Held<cef_menu_model_t> held_model = Held<cef_menu_model_t>::Adopt(&model->c, false);
  // Params and model are shared, so the references held here outlast the call; params is needed
  // again for the command. The callback's only reference goes to the handler, which decides how
  // long it lives.
  const int run = handler.get()->run_context_menu(handler.get(), target.browser.Share(), target.frame.Share(),
                                                  held_params.Share(), held_model.Share(), &(new MenuCallback)->c);
  Record("menu run=" + std::to_string(run));
  // Nonzero means the handler shows the menu itself and answers through the callback. On zero the
  // runtime acts as CEF's own menu and chooses the scripted command: "runtime:menu/10/20/101"
  // opens at 10, 20 and picks 101.
  if (run != 0) return;
  const int command = Field(fields, 2);
  const int handled = handler.get()->on_context_menu_command(handler.get(), target.browser.Share(),
                                                             target.frame.Share(), held_params.Share(), command, 0);
  Record("menu command " + std::to_string(command) + " handled=" + std::to_string(handled));
}

struct DragData : Counted<cef_drag_data_t, DragData> {
  std::vector<std::string> paths;
  DragData() {
    // No paths stands for dragged text, so both this and get_file_paths answer 0 then.
    c.is_file = [](cef_drag_data_t* self) { return Of(self)->paths.empty() ? 0 : 1; };
    c.get_file_paths = [](cef_drag_data_t* self, cef_string_list_t list) {
      for (const std::string& path : Of(self)->paths) {
        const std::u16string text = ToUtf16(path);
        // The entry borrows the buffer of text and has no destructor, so text must stay alive
        // until the append returns.
        const cef_string_t entry{const_cast<char16_t*>(text.data()), text.size(), nullptr};
        cef_string_list_append(list, &entry);
      }
      return Of(self)->paths.empty() ? 0 : 1;
    };
  }
  static DragData* Of(cef_drag_data_t* self) { return static_cast<DragData*>(Counted::Of(Base(self))); }
};

void Drag(const Target& target, const std::string& paths) {
  Held<cef_drag_handler_t> handler = HandlerOf(target.client.get(), target.client.get()->get_drag_handler);
  if (handler.get() == nullptr) return Record("drag no handler");
  // Paths are filled only for a non-empty script, since Fields would turn an empty one into a
  // single empty path and the text drag would look like a file.
  auto* data = new DragData;
  // "|" alone is one empty path.
  if (!paths.empty()) data->paths = Fields(paths, '|');
  // This hands over the only reference to data, so data must not be touched after the call.
  const int refused = handler.get()->on_drag_enter(handler.get(), target.browser.Share(), &data->c, 0xFFFF);
  Record("drag refused=" + std::to_string(refused));
}

void Cursor(const Target& target) {
  Held<cef_display_handler_t> handler = HandlerOf(target.client.get(), target.client.get()->get_display_handler);
  if (handler.get() == nullptr) return Record("cursor no handler");
  const int handled = handler.get()->on_cursor_change(handler.get(), target.browser.Share(), 0, 2, nullptr);
  Record("cursor handled=" + std::to_string(handled));
}

}  // namespace

bool Input_Play(cef_client_t* client, cef_browser_t* browser, cef_frame_t* frame, const std::string& url) {
  // The order matters: the index found here selects the function in the posted task. Matching is
  // by prefix, and a URL that fits none returns false with nothing posted or recorded.
  const char* kinds[] = {"runtime:key/", "runtime:menu/", "runtime:drag/", "runtime:cursor"};
  size_t kind = 0;
  while (kind < std::size(kinds) && !url.starts_with(kinds[kind])) ++kind;
  if (kind == std::size(kinds)) return false;
  // Held can be moved but not copied, while std::function needs a copyable callable, so the
  // references sit behind a shared_ptr. They last until the task's closure is destroyed. Only the
  // client reference is counted as a held client one.
  auto target = std::make_shared<Target>(
      Target{Held<cef_client_t>(client, true), Held<cef_browser_t>(browser, false), Held<cef_frame_t>(frame, false)});
  // Drops the matched prefix: "runtime:key/0/2/97" leaves "0/2/97".
  const std::string script = url.substr(std::string(kinds[kind]).size());
  Post(TID_UI, [target, kind, script, url] {
    if (kind == 0) Key(*target, Fields(script, '/'));
    if (kind == 1) Menu(*target, Fields(script, '/'));
    if (kind == 2) Drag(*target, script);
    if (kind == 3) Cursor(*target);
    // Recorded even when the client had no handler, because the functions above just return early
    // in that case.
    Record("page done " + url);
  });
  return true;
}

}  // namespace cef_runtime
