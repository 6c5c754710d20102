// The binding of "QVR.Process": one launched program per script object.
#include "core/interop/coreinterop-internal.h"
#include "core/process/process.h"

using core::impl::ReturnBool;
using core::impl::ReturnFloat;
using core::impl::ReturnInt;
using core::impl::ReturnString;

namespace {

// Turns a script's method calls into calls on one native Process handle. Process_Invoke switches
// on the hash of the method name, reads the named arguments from one container, calls the native
// and hands its answer to the result container. Methods of the same shape share a helper that
// takes the native as a function pointer: SetText for strings, SetPipe and GetPipe for
// Dictionaries. An unknown method or an argument that cannot be read gives false before a native
// has run.
constexpr const char* kClass = "Process";

// A text setter: (method, argument name, native).
bool SetText(void* arguments, void* result, const char* method, const char* argument, Process* process,
             bool (*native)(Process*, const char*)) {
  const char* value = nullptr;
  // A failed read leaves before the native is called, so the process keeps the text it had.
  if (!ApiGen_GetStringPtr(arguments, kClass, method, argument, false, &value)) return false;
  return ReturnBool(result, native(process, value));
}

// A pipe setter: the Dictionary {"instanceId"}.
bool SetPipe(void* arguments, void* result, const char* method, const char* argument, Process* process,
             bool (*native)(Process*, void*)) {
  void* pipe = nullptr;
  // The native receives the Dictionary itself; finding the pipe named in it is left to the native.
  if (!ApiGen_GetDictionary(arguments, kClass, method, argument, false, &pipe)) return false;
  return ReturnBool(result, native(process, pipe));
}

// A pipe getter: a "returnValue" Dictionary the native fills.
bool GetPipe(void* result, Process* process, bool (*native)(Process*, void*)) {
  // The Dictionary is created inside the result and filled in place, so there is nothing to copy
  // or release here afterwards.
  void* value = Dictionary_AddDictionary(result, "returnValue");
  if (value == nullptr) return false;
  native(process, value);
  return true;
}

}  // namespace

// Has the shape of an InteropInvokeFunc so that CoreInterop_CreateInstance can hand it out. The
// bool it returns becomes the `answered` of Interop_DispatchInvoke, and Interop_DispatchInvokeJSON
// writes output only when that is true.
bool Process_Invoke(void* object, void* arguments, void* result) {
  // Valid only because the factory pairs this function with a handle from Process_Create; another
  // kind of object must not reach it.
  auto* process = static_cast<Process*>(object);
  const char* method = nullptr;
  // The lookup also sets `method`, which the argument readers need. Case labels must be
  // compile-time constants and distinct, so two method names with the same hash would stop the
  // build instead of being confused at run time.
  switch (ApiGen_GetMethod(arguments, kClass, &method)) {
    case ApiGen_MethodHash("setApplicationName"):
      return SetText(arguments, result, method, "applicationName", process, Process_SetApplicationName);
    case ApiGen_MethodHash("getApplicationName"): return ReturnString(result, Process_GetApplicationName(process));
    case ApiGen_MethodHash("setArguments"):
      return SetText(arguments, result, method, "arguments", process, Process_SetArguments);
    case ApiGen_MethodHash("getArguments"): return ReturnString(result, Process_GetArguments(process));
    case ApiGen_MethodHash("setWorkingDirectory"):
      return SetText(arguments, result, method, "workingDirectory", process, Process_SetWorkingDirectory);
    case ApiGen_MethodHash("getWorkingDirectory"): return ReturnString(result, Process_GetWorkingDirectory(process));
    case ApiGen_MethodHash("setShowWindow"): {
      bool show = false;
      if (!ApiGen_GetBoolean(arguments, kClass, method, "showWindow", false, &show)) return false;
      return ReturnBool(result, Process_SetShowWindow(process, show));
    }
    case ApiGen_MethodHash("getShowWindow"): return ReturnBool(result, Process_GetShowWindow(process));
    case ApiGen_MethodHash("setElevationRights"): {
      int rights = 0;
      // The number is passed on as read; this layer gives it no meaning and checks no range.
      if (!ApiGen_GetInt32(arguments, kClass, method, "elevationRights", false, &rights)) return false;
      return ReturnBool(result, Process_SetElevationRights(process, rights));
    }
    case ApiGen_MethodHash("getElevationRights"): return ReturnInt(result, Process_GetElevationRights(process));
    case ApiGen_MethodHash("setDigest"): {
      const char* type = nullptr;
      const char* value = nullptr;
      // Both texts are read before the native runs, so a call with a type but no readable value
      // changes nothing.
      if (!ApiGen_GetStringPtr(arguments, kClass, method, "type", false, &type)) return false;
      if (!ApiGen_GetStringPtr(arguments, kClass, method, "value", false, &value)) return false;
      return ReturnBool(result, Process_SetDigest(process, type, value));
    }
    case ApiGen_MethodHash("getDigest"): return ReturnString(result, Process_GetDigest(process));
    case ApiGen_MethodHash("setDigestTarget"):
      return SetText(arguments, result, method, "digestTarget", process, Process_SetDigestTarget);
    case ApiGen_MethodHash("getDigestTarget"): return ReturnString(result, Process_GetDigestTarget(process));
    case ApiGen_MethodHash("setAuthenticateTarget"):
      return SetText(arguments, result, method, "authenticateTarget", process, Process_SetAuthenticateTarget);
    case ApiGen_MethodHash("getAuthenticateTarget"):
      return ReturnString(result, Process_GetAuthenticateTarget(process));
    case ApiGen_MethodHash("setAuthenticateCertStore"):
      return SetText(arguments, result, method, "authenticateCertStore", process, Process_SetAuthenticateCertStore);
    // The three streams differ only in argument key and native: "setStdin" reads the Dictionary
    // under "stdin" and passes it to Process_SetStdin.
    case ApiGen_MethodHash("setStdin"): return SetPipe(arguments, result, method, "stdin", process, Process_SetStdin);
    case ApiGen_MethodHash("setStdout"):
      return SetPipe(arguments, result, method, "stdout", process, Process_SetStdout);
    case ApiGen_MethodHash("setStderr"):
      return SetPipe(arguments, result, method, "stderr", process, Process_SetStderr);
    case ApiGen_MethodHash("getStdin"): return GetPipe(result, process, Process_GetStdin);
    case ApiGen_MethodHash("getStdout"): return GetPipe(result, process, Process_GetStdout);
    case ApiGen_MethodHash("getStderr"): return GetPipe(result, process, Process_GetStderr);
    case ApiGen_MethodHash("launch"): return ReturnBool(result, Process_Launch(process));
    case ApiGen_MethodHash("getId"): return ReturnInt(result, Process_GetId(process));
    case ApiGen_MethodHash("getRunningTime"): return ReturnFloat(result, Process_GetRunningTime(process));
    // A method added to the class needs a case above, or its calls end here unanswered.
    default: return false;
  }
}
