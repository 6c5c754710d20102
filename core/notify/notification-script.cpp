// Script observers: notifications turned into script events for the pages.
#include <cstring>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/runtime/log.h"
#include "core/notify/notification-internal.h"
#include "core/notify/notification.h"

namespace {

const char* OrGlobal(const char* name) { return name != nullptr ? name : "Global"; }

// The script callback's function: the event joins the next batch.
void QueueEvent(void* user, void* dictionary) { Interop_Execute(user, dictionary); }

}  // namespace

bool NotificationCenter_AddObserverInterop(const char* type, const char* notification, const char* callback_id) {
  // A null sender is keyed as "Global", so this observer hears the notification from every sender.
  return NotificationCenter_AddInstanceObserverInterop(type, notification, nullptr, callback_id);
}

bool NotificationCenter_AddInstanceObserverInterop(const char* type, const char* notification, const char* sender,
                                                   const char* callback_id) {
  if (core::impl::NotificationCenterIsVerbose())
    LOG_DEBUG("NotificationCenter - Add interop observer - %s.%s - %s - %s", OrGlobal(type), OrGlobal(notification),
              OrGlobal(sender), callback_id != nullptr ? callback_id : "");
  // The callback object becomes the observer's user pointer: InteropExecuteObserverCallback casts
  // it back, and removal matches on the same pointer.
  InteropCallback* callback = Interop_AddCallback(callback_id, nullptr, QueueEvent);
  return NotificationCenter_AddInstanceObserver(type, notification, sender, callback, InteropExecuteObserverCallback);
}

bool NotificationCenter_RemoveObserverInterop(const char* type, const char* notification, const char* callback_id) {
  return NotificationCenter_RemoveInstanceObserverInterop(type, notification, nullptr, callback_id);
}

bool NotificationCenter_RemoveInstanceObserverInterop(const char* type, const char* notification,
                                                      const char* sender, const char* callback_id) {
  // The table is searched by user pointer, so the id has to be turned back into the callback
  // object first. An unknown id ends here with false.
  InteropCallback* callback = Interop_GetCallbackById(callback_id);
  if (callback == nullptr) return false;
  if (!NotificationCenter_RemoveInstanceObserver(type, notification, sender, callback,
                                                 InteropExecuteObserverCallback))
    return false;
  // The callback is released after its observer entry was found and marked. When no entry matches,
  // the callback is left alone.
  Interop_ReleaseCallback(&callback);
  return true;
}

bool InteropExecuteObserverCallback(void* user, const char* type, const char* notification, const char* sender,
                                    void* dictionary) {
  auto* callback = static_cast<InteropCallback*>(user);
  // An observer of everything also receives the center's own reference notifications, which the
  // loop below can itself cause. They are dropped here and raise no script event.
  if (strcmp(type, "NotificationCenter") == 0 && strcmp(notification, "Interop") == 0) return true;
  void* event = Dictionary_Create();
  Dictionary_AddString(event, "type", type);
  Dictionary_AddString(event, "notification", notification);
  Dictionary_AddString(event, "sender", sender);
  Dictionary_AddString(event, "callbackId", Interop_GetCallbackId(callback));
  if (core::impl::NotificationCenterIsReferenced(sender)) {
    Dictionary_AddBoolean(event, "retained", true);
    // One reference for every page that receives the event; each page
    // gives its own back.
    for (int pages = Interop_GetExecuteCallbackCount(); pages > 0; --pages)
      NotificationCenter_AddRefInteropReference(sender);
  }
  // The "info" entry is added even without a payload, so scripts find an empty dictionary there.
  // The payload is merged into it, which leaves the firer's dictionary unchanged for the observers
  // that follow.
  void* info = Dictionary_AddDictionary(event, "info");
  if (dictionary != nullptr) Dictionary_Merge(info, dictionary, kDictionaryMergeOverwrite);
  Interop_RaiseCallback(callback, event);
  Dictionary_Release(&event);
  if (core::impl::NotificationCenterIsVerbose())
    LOG_DEBUG("NotificationCenter - Trigger interop observer - %s.%s - %s - %s [0x%p]", type, notification, sender,
              Interop_GetCallbackId(callback), user);
  return true;
}
