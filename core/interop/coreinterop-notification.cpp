// The binding of "QVR.NotificationCenter": script observers, fires and the
// references that keep a sender's events retained.
#include "core/interop/coreinterop-internal.h"
#include "core/notify/notification.h"

using core::impl::ReturnBool;

namespace {

// Maps script calls onto the notification center by reading a fixed list of text arguments, then
// "delay" and "info" where the method has them, and passing them on by position. Each name list
// below serves as the reading order and as the index map of the array v. Native code gets the
// texts as pointers owned by the arguments, and its bool becomes "returnValue".
constexpr const char* kClass = "NotificationCenter";

// Reads the named String arguments in order; false at the first missing.
template <size_t N>
bool Texts(void* arguments, const char* method, const char* const (&names)[N], const char* (&values)[N]) {
  // N is deduced from both arrays, so a name list and a value array of different lengths do not
  // compile. Values after the first failure stay unset, so a caller may use them only when the
  // result is true.
  for (size_t i = 0; i < N; ++i) {
    if (!ApiGen_GetStringPtr(arguments, kClass, method, names[i], false, &values[i])) return false;
  }
  return true;
}

}  // namespace

bool NotificationCenter_Invoke(void*, void* arguments, void* result) {
  const char* method = nullptr;
  // The order is a contract with the calls below: v[0] is the type, v[1] the notification and v[2]
  // the callback id. Reordering a list would swap native arguments without a compile error, as
  // they are all texts.
  static constexpr const char* kObserver[] = {"type", "notification", "callbackId"};
  // The sender sits before the callback id, so the callback is v[3] here and v[2] for the plain
  // observers.
  static constexpr const char* kInstanceObserver[] = {"type", "notification", "sender", "callbackId"};
  static constexpr const char* kFire[] = {"type", "notification", "sender"};
  static constexpr const char* kReference[] = {"instanceId"};
  switch (ApiGen_GetMethod(arguments, kClass, &method)) {
    case ApiGen_MethodHash("addObserver"): {
      const char* v[3];
      if (!Texts(arguments, method, kObserver, v)) return false;
      return ReturnBool(result, NotificationCenter_AddObserverInterop(v[0], v[1], v[2]));
    }
    case ApiGen_MethodHash("removeObserver"): {
      const char* v[3];
      if (!Texts(arguments, method, kObserver, v)) return false;
      return ReturnBool(result, NotificationCenter_RemoveObserverInterop(v[0], v[1], v[2]));
    }
    case ApiGen_MethodHash("addInstanceObserver"): {
      const char* v[4];
      if (!Texts(arguments, method, kInstanceObserver, v)) return false;
      return ReturnBool(result, NotificationCenter_AddInstanceObserverInterop(v[0], v[1], v[2], v[3]));
    }
    case ApiGen_MethodHash("removeInstanceObserver"): {
      const char* v[4];
      if (!Texts(arguments, method, kInstanceObserver, v)) return false;
      return ReturnBool(result, NotificationCenter_RemoveInstanceObserverInterop(v[0], v[1], v[2], v[3]));
    }
    case ApiGen_MethodHash("fire"): {
      const char* v[3];
      void* info = nullptr;
      if (!Texts(arguments, method, kFire, v)) return false;
      // Required, so an event without data must still send an empty Dictionary or "{}". It is read
      // after the texts, so JSON is not parsed for a call that fails on them.
      if (!ApiGen_GetDictionary(arguments, kClass, method, "info", false, &info)) return false;
      return ReturnBool(result, NotificationCenter_Fire(v[0], v[1], v[2], info));
    }
    case ApiGen_MethodHash("fireAfterDelay"): {
      const char* v[3];
      int delay = 0;
      void* info = nullptr;
      if (!Texts(arguments, method, kFire, v)) return false;
      // A missing delay rejects the call instead of firing at once.
      if (!ApiGen_GetInt32(arguments, kClass, method, "delay", false, &delay)) return false;
      if (!ApiGen_GetDictionary(arguments, kClass, method, "info", false, &info)) return false;
      return ReturnBool(result, NotificationCenter_FireAfterDelay(v[0], v[1], v[2], delay, info));
    }
    case ApiGen_MethodHash("addRefInteropReference"): {
      // A one-element array, so that Texts can serve the single argument too.
      const char* v[1];
      if (!Texts(arguments, method, kReference, v)) return false;
      return ReturnBool(result, NotificationCenter_AddRefInteropReference(v[0]));
    }
    case ApiGen_MethodHash("releaseInteropReference"): {
      const char* v[1];
      if (!Texts(arguments, method, kReference, v)) return false;
      return ReturnBool(result, NotificationCenter_ReleaseInteropReference(v[0]));
    }
    default: return false;
  }
}
