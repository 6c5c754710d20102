// The binding of "QVR.HashFile": a file hashed a block per interop pass.
#include "core/crypto/hashfile.h"
#include "core/interop/coreinterop-internal.h"

using core::impl::ReturnBool;
using core::impl::ReturnInt;
using core::impl::ReturnString;

namespace {
// Drives a native file hasher from script: the algorithm and path are set by separate calls, start
// begins the work, and the size, remaining bytes and digest are polled by later calls. The state
// between the calls lives in the HashFile passed as the object; the binding keeps none.
constexpr const char* kClass = "HashFile";
}  // namespace

bool HashFile_Invoke(void* object, void* arguments, void* result) {
  auto* hasher = static_cast<HashFile*>(object);
  const char* method = nullptr;
  // A failed method lookup yields 0, which ends in the default case and rejects the call.
  switch (ApiGen_GetMethod(arguments, kClass, &method)) {
    case ApiGen_MethodHash("setAlgorithm"): {
      const char* algorithm = nullptr;
      if (!ApiGen_GetStringPtr(arguments, kClass, method, "algorithm", false, &algorithm)) return false;
      // Whether the algorithm was accepted is reported in "returnValue"; only an absent or
      // non-String argument rejects the call.
      return ReturnBool(result, HashFile_SetInterfaceInterop(hasher, algorithm));
    }
    case ApiGen_MethodHash("setPath"): {
      const char* path = nullptr;
      if (!ApiGen_GetStringPtr(arguments, kClass, method, "path", false, &path)) return false;
      return ReturnBool(result, HashFile_SetPath(hasher, path));
    }
    case ApiGen_MethodHash("getPath"): return ReturnString(result, HashFile_GetPath(hasher));
    case ApiGen_MethodHash("start"): return ReturnBool(result, HashFile_Start(hasher));
    case ApiGen_MethodHash("getFileSize"): return ReturnInt(result, HashFile_GetFileSize(hasher));
    case ApiGen_MethodHash("getBytesLeft"): return ReturnInt(result, HashFile_GetBytesLeft(hasher));
    case ApiGen_MethodHash("getDigest"): return ReturnString(result, HashFile_GetString(hasher));
    default: return false;
  }
}
