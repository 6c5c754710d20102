// The launcher menu as a com.canonical.dbusmenu object: the layout the
// launcher asks for, the clicks it reports, and a LayoutUpdated signal on
// every change.
#include "core/ui/native-menu.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary-abi.h"
#include "core/data/dictionary.h"
#include "core/desktop/bus.h"
#include "core/runtime/log.h"
#include "core/text/utf8-codec.h"
#include "core/ui/native-ui-internal.h"
#include "core/ui/native-ui.h"
#include "core/ui/ui-module.h"

namespace {

constexpr const char kInterface[] = "com.canonical.dbusmenu";

// GDBus checks each incoming call against these signatures before OnCall runs, so the
// g_variant_get formats there can rely on the argument types. A signature changed here needs the
// matching format changed in OnCall.
constexpr const char kIntrospection[] =
    "<node><interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='u' direction='out'/><arg type='(ia{sv}av)' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a(ia{sv})' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Event'><arg type='i' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='in'/>"
    "<arg type='u' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' direction='in'/><arg type='ai' direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg type='ai' direction='in'/><arg type='ai' direction='out'/>"
    "<arg type='ai' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})'/><arg type='a(ias)'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u'/><arg type='i'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i'/><arg type='u'/></signal>"
    "</interface></node>";

// One node of the menu tree. A parent owns its children, so a raw pointer from Find or FindByTag
// is valid only until that node or one above it is erased. The window pointer is not owned.
struct MenuItem {
  int id = 0;  // the dbusmenu id: unique in the process, 0 the root
  // The caller's "id" from the dictionary, handed to OnDockMenuAction; unlike `id` it may repeat,
  // between windows for instance.
  int64_t tag = 0;
  void* window = nullptr;
  std::string text;
  bool separator = false;
  bool submenu = false;
  bool checkable = false;  // has a check mark state ("checked" given, or selected since)
  bool checked = false;
  std::vector<std::unique_ptr<MenuItem>> children;
};

// `bus` is set once Export has got a connection, `registration` is not 0 while the object is on
// the bus; the two differ after a failed registration. `revision` rises in Changed and goes out
// with layouts and signals, so the launcher can tell an old layout from a new one.
struct DockMenu {
  MenuItem root;
  // Starts at 1 because 0 is the root's id. It is not reset when the menu is emptied, so a late
  // click for a removed item finds no match instead of hitting a newer item.
  int next_id = 1;
  uint32_t revision = 1;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
};

DockMenu& Menu() {
  static DockMenu menu;
  return menu;
}

MenuItem* Find(MenuItem& item, int id) {
  if (item.id == id) return &item;
  for (auto& child : item.children) {
    if (MenuItem* found = Find(*child, id)) return found;
  }
  return nullptr;
}

// dbusmenu labels take "_" as the mnemonic mark: a literal one is doubled.
std::string Label(const std::string& text) {
  std::string label;
  // D-Bus strings are well-formed UTF-8.
  for (char c : core::utf8::MakeWellFormed(text)) {
    // Going byte by byte is right because no byte of a multi-byte UTF-8 character equals "_";
    // "my_file" becomes "my__file".
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

bool Wanted(GVariant* names, const char* name) {
  if (g_variant_n_children(names) == 0) return true;
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const char* wanted = nullptr;
    g_variant_get_child(names, i, "&s", &wanted);
    if (g_strcmp0(wanted, name) == 0) return true;
  }
  return false;
}

// Builds the a{sv} dictionary for one item, limited to the names asked for. The result is a
// floating reference, which the caller must sink or hand to a container that does.
GVariant* Properties(const MenuItem& item, GVariant* names) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  const auto add = [&](const char* name, GVariant* value) {
    if (Wanted(names, name)) {
      g_variant_builder_add(&properties, "{sv}", name, value);
    } else {
      // The value was made before the filter ran and is still floating; sinking and dropping it
      // frees it, where skipping it would leak one value per filtered property.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  if (item.id == 0 || item.submenu) add("children-display", g_variant_new_string("submenu"));
  if (item.id != 0) {
    if (item.separator) {
      add("type", g_variant_new_string("separator"));
    } else {
      add("label", g_variant_new_string(Label(item.text).c_str()));
    }
  }
  if (item.checkable) {
    add("toggle-type", g_variant_new_string("checkmark"));
    add("toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
  }
  return g_variant_builder_end(&properties);
}

// Answers (id, properties, children), recursing while `depth` is not 0. A negative depth stays -1
// and so takes the whole tree; depth 1 gives the item with its direct children, whose own call
// gets 0 and leaves their child lists empty.
GVariant* Layout(const MenuItem& item, int depth, GVariant* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0) {
    for (const auto& child : item.children)
      g_variant_builder_add(&children, "v", Layout(*child, depth < 0 ? -1 : depth - 1, names));
  }
  return g_variant_new("(i@a{sv}av)", item.id, Properties(item, names), &children);
}

// Raises the revision first, so that the signal carries the new number, then names `parent` as the
// node whose subtree is out of date. Without a registration only the revision rises.
void Changed(int parent) {
  DockMenu& menu = Menu();
  ++menu.revision;
  if (menu.registration != 0)
    g_dbus_connection_emit_signal(menu.bus, nullptr, kNativeDockMenuPath, kInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", menu.revision, parent), nullptr);
}

// A click: the item's window owner hears of it. False for an unknown id.
bool Clicked(int id, const char* event) {
  MenuItem* item = Find(Menu().root, id);
  if (item == nullptr || id == 0) return false;
  // Events other than "clicked" are accepted and ignored; separators and submenus have no action
  // to report.
  if (g_strcmp0(event, "clicked") != 0 || item->separator || item->submenu) return true;
  const UiModuleTable* ui = UiModule_Get();
  void* owner = ui != nullptr ? ui->WindowGetOwner(item->window) : nullptr;
  // The last use of `item`: the owner may rebuild the menu during this call and so free it.
  if (owner != nullptr) static_cast<core::NativeWindowEvents*>(owner)->OnDockMenuAction(item->tag);
  return true;
}

// Serves every method declared in kIntrospection. Each branch must answer the invocation exactly
// once, since the return calls take it over, and an error answer counts as one.
void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
  DockMenu& menu = Menu();
  if (g_strcmp0(method, "GetLayout") == 0) {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    const MenuItem* item = Find(menu.root, parent);
    if (item == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                 "No such menu item");
    } else {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", menu.revision, Layout(*item, depth, names)));
    }
    g_variant_unref(names);
  } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      if (const MenuItem* item = Find(menu.root, id))
        g_variant_builder_add(&result, "(i@a{sv})", id, Properties(*item, names));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    g_variant_unref(ids);
    g_variant_unref(names);
  } else if (g_strcmp0(method, "GetProperty") == 0) {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    const MenuItem* item = Find(menu.root, id);
    // Reuses the name filter: a one-entry list makes Properties build just that property. The list
    // is sunk here because Wanted merely reads it and nothing else would take it over.
    GVariant* only = g_variant_ref_sink(g_variant_new_strv(&name, 1));
    GVariant* properties = item != nullptr ? g_variant_ref_sink(Properties(*item, only)) : nullptr;
    GVariant* value = properties != nullptr ? g_variant_lookup_value(properties, name, nullptr) : nullptr;
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty",
                                                 "No such property");
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    }
    if (properties != nullptr) g_variant_unref(properties);
    g_variant_unref(only);
  } else if (g_strcmp0(method, "Event") == 0) {
    gint32 id = 0;
    const char* event = nullptr;
    // "&s" points into `parameters`, which may go away with the invocation once that has been
    // answered, hence the copy into `event_id`.
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    // Answered first: the owner may rebuild the menu.
    const std::string event_id = event;
    if (Find(menu.root, id) == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                 "No such menu item");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      Clicked(id, event_id.c_str());
    }
  } else if (g_strcmp0(method, "EventGroup") == 0) {
    GVariant* events = nullptr;
    g_variant_get(parameters, "(@a(isvu))", &events);
    // Clicks are collected first and delivered after the reply. They hold ids, not item pointers,
    // because an earlier owner may rebuild the menu; Clicked then looks each id up again and skips
    // one that has vanished.
    std::vector<std::pair<int, std::string>> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < g_variant_n_children(events); ++i) {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
      if (Find(menu.root, id) == nullptr) {
        g_variant_builder_add(&errors, "i", id);
      } else {
        clicks.emplace_back(id, event);
      }
    }
    g_variant_unref(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [id, event] : clicks) Clicked(id, event.c_str());
  } else if (g_strcmp0(method, "AboutToShow") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  }
}

GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                        gpointer) {
  if (g_strcmp0(property, "Version") == 0) return g_variant_new_uint32(3);
  if (g_strcmp0(property, "TextDirection") == 0) return g_variant_new_string("ltr");
  if (g_strcmp0(property, "Status") == 0) return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);
}

constexpr GDBusInterfaceVTable kVtable = {OnCall, OnGetProperty, nullptr, {}};

// Exports the menu on first use; the launcher entry names it from then on.
void Export() {
  DockMenu& menu = Menu();
  // Without a bus the field stays null and the next call tries again; after a failed registration
  // it is set, so the attempt is not repeated.
  if (menu.bus != nullptr) return;
  menu.bus = Desktop_GetBus(true);
  if (menu.bus == nullptr) return;
  menu.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GError* error = nullptr;
  menu.registration = g_dbus_connection_register_object(menu.bus, kNativeDockMenuPath, menu.node->interfaces[0],
                                                        &kVtable, nullptr, nullptr, &error);
  if (menu.registration == 0) {
    LOG_DEBUG("Unable to export the launcher menu (%s)", error != nullptr ? error->message : "");
    g_clear_error(&error);
    return;
  }
  NativeUI_DockTile().SetQuicklist(kNativeDockMenuPath);
}

bool GetTyped(void* item, const char* key, int type) {
  int found = 0;
  return Dictionary_GetTypeByKey(item, key, &found) && found == type;
}

// Appends each well-formed entry to `parent` as soon as it is read, so the entries before a bad
// one stay in the menu although the answer is false.
bool AddItems(void* window, MenuItem& parent, void* list) {
  void* entry = nullptr;
  bool result = false;
  for (bool more = Dictionary_ItemGetFirst(list, &entry); more; more = Dictionary_ItemGetNext(list, entry, &entry)) {
    void* item = nullptr;
    if (Dictionary_ItemGetType(list, entry) != kDictionaryTypeDictionary ||
        !Dictionary_ItemGetDictionaryHandle(list, entry, &item) || !(GetTyped(item, "id", kDictionaryTypeInt64) || GetTyped(item, "id", kDictionaryTypeFloat64)) ||
        !GetTyped(item, "text", kDictionaryTypeString))
      return false;
    auto added = std::make_unique<MenuItem>();
    // Taken before the submenu walk, so a submenu's id is lower than those of its children. A
    // number is used up even when the item is then dropped.
    added->id = Menu().next_id++;
    added->window = window;
    Dictionary_GetInt64ByKey(item, "id", &added->tag);
    added->text = Dictionary_GetStringByKey(item, "text").value_or("");
    bool checked = false;
    if (GetTyped(item, "checked", kDictionaryTypeBoolean) && Dictionary_GetBooleanByKey(item, "checked", &checked)) {
      added->checkable = true;
      added->checked = checked;
    }
    void* sub = nullptr;
    if (GetTyped(item, "subMenu", kDictionaryTypeList) && Dictionary_GetListByKey(item, "subMenu", &sub)) {
      added->submenu = true;
      added->checkable = false;
      // `added` is not yet in the tree, so returning here frees the submenu along with the
      // children already gathered.
      if (!AddItems(window, *added, sub)) return false;
    } else {
      added->separator = added->text.starts_with("-");
      if (added->separator) added->checkable = false;
    }
    parent.children.push_back(std::move(added));
    result = true;
  }
  return result;
}

// Matches actions only; the tag of a submenu or separator is passed over. A tag that repeats
// resolves to the first hit in this order, so changing the order changes which item gets the mark.
MenuItem* FindByTag(MenuItem& menu, int64_t tag) {
  for (auto& child : menu.children) {
    if (!child->submenu && !child->separator && child->tag == tag) return child.get();
  }
  for (auto child = menu.children.rbegin(); child != menu.children.rend(); ++child) {
    if (!(*child)->submenu) continue;
    if (MenuItem* found = FindByTag(**child, tag)) return found;
  }
  return nullptr;
}

}  // namespace

bool NativeWindow_CreateMenuFromDictionary(void* window, void* list, void*, void*, void** menu) {
  CHECK_POINTER(menu);
  *menu = &Menu().root;
  return NativeWindow_CreateSubMenuFromDictionary(window, *menu, list);
}

bool NativeWindow_CreateSubMenuFromDictionary(void* window, void* menu, void* list) {
  CHECK_POINTER(menu);
  CHECK_POINTER(list);
  Export();
  auto* parent = static_cast<MenuItem*>(menu);
  const bool result = AddItems(window, *parent, list);
  // Signalled even when the walk failed, because the items before the bad one have been added.
  Changed(parent->id);
  return result;
}

bool NativeWindow_ClearDockItems(void* window) {
  auto& items = Menu().root.children;
  const size_t before = items.size();
  std::erase_if(items, [window](const std::unique_ptr<MenuItem>& item) { return item->window == window; });
  if (items.size() != before) Changed(0);
  return true;
}

bool NativeWindow_SetMenuSelected(void* menu, int64_t id, bool selected) {
  CHECK_POINTER(menu);
  MenuItem* item = FindByTag(*static_cast<MenuItem*>(menu), id);
  if (item == nullptr) return true;
  // An action that came without "checked" gains a check mark here, since Properties sends the
  // toggle state for checkable items alone.
  item->checkable = true;
  item->checked = selected;
  // The item's parent is not known here, so the whole tree is announced as changed.
  Changed(0);
  return true;
}

void NativeUI_DockMenuRemove() {
  DockMenu& menu = Menu();
  menu.root.children.clear();
  // Unregistering needs the connection, so the references are dropped after it. Resetting the
  // fields then lets a later Export start afresh.
  if (menu.registration != 0) g_dbus_connection_unregister_object(menu.bus, menu.registration);
  if (menu.node != nullptr) g_dbus_node_info_unref(menu.node);
  if (menu.bus != nullptr) g_object_unref(menu.bus);
  menu.bus = nullptr;
  menu.node = nullptr;
  menu.registration = 0;
}
