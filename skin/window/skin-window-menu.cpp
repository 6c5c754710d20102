// The skin window's items in the launcher menu and the choices made there.
#include <string_view>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/ui/native-menu.h"
#include "skin/window/skin-window-object.h"
#include "skin/window/skin-window.h"

// Builds a window's launcher menu from JSON and reports the choices made in it.
// SkinWindow_SetContextMenu keeps the built menu in the window's menu field, which
// SkinWindow_SetContextMenuSelect needs; a chosen item's id goes out as a "ContextMenuSelect"
// notification under the window's id.
void skin::SkinWindow::OnDockMenuAction(int64_t id) {
  NotificationCenter_FireWithJSON("SkinWindow", "ContextMenuSelect", GetId(), "{\"id\": %lld}",
                                  static_cast<long long>(id));
}

bool SkinWindow_SetContextMenu(void* window, const char* json) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  void* native = self->GetNativeHandle();
  // The old items go before the JSON is parsed, so text that fails to parse leaves the window
  // without them.
  if (native != nullptr) NativeWindow_ClearDockItems(native);
  void* parsed = Dictionary_Create();
  if (json == nullptr || !core::JSON(parsed).Load(std::string_view(json))) {
    Dictionary_Release(&parsed);
    LOG_DEBUG("Unable to parse json %s", "ContextMenu");
    return false;
  }
  bool built = false;
  // A window without a native window has no place in the launcher.
  if (native != nullptr)
    built = NativeWindow_CreateMenuFromDictionary(native, Dictionary_SkipRootContainer(parsed), nullptr, nullptr,
                                                  &self->menu);
  Dictionary_Release(&parsed);
  return built;
}

bool SkinWindow_SetContextMenuSelect(void* window, int64_t id, bool select) {
  skin::SkinWindow* self = SkinWindow_Object(window);
  // Before a menu exists there is nothing to select in, so the answer is false.
  return self->menu != nullptr && NativeWindow_SetMenuSelected(self->menu, id, select);
}
