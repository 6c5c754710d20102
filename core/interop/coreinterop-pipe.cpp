// The binding of "QVR.Pipe": a named pipe a script attaches to a process.
#include <vector>

#include "core/interop/coreinterop-internal.h"
#include "core/process/pipe.h"
#include "core/text/base64.h"

using core::impl::ReturnBool;
using core::impl::ReturnInt;
using core::impl::ReturnString;

namespace {
// Exposes a native named pipe to scripts: configuration calls set or read its name, buffer size
// and open mode, start activates it, and write sends data. The Pipe passed as the object holds the
// state, and the binding only converts arguments and answers.
constexpr const char* kClass = "Pipe";
}  // namespace

bool Pipe_Invoke(void* object, void* arguments, void* result) {
  auto* pipe = static_cast<Pipe*>(object);
  const char* method = nullptr;
  switch (ApiGen_GetMethod(arguments, kClass, &method)) {
    case ApiGen_MethodHash("setName"): {
      const char* name = nullptr;
      if (!ApiGen_GetStringPtr(arguments, kClass, method, "name", false, &name)) return false;
      return ReturnBool(result, Pipe_SetName(pipe, name));
    }
    case ApiGen_MethodHash("getName"): return ReturnString(result, Pipe_GetName(pipe));
    case ApiGen_MethodHash("setBufferSize"): {
      int size = 0;
      if (!ApiGen_GetInt32(arguments, kClass, method, "bufferSize", false, &size)) return false;
      return ReturnBool(result, Pipe_SetBufferSize(pipe, size));
    }
    case ApiGen_MethodHash("getBufferSize"): return ReturnInt(result, Pipe_GetBufferSize(pipe));
    case ApiGen_MethodHash("setOpenExisting"): {
      bool existing = false;
      if (!ApiGen_GetBoolean(arguments, kClass, method, "openExisting", false, &existing)) return false;
      return ReturnBool(result, Pipe_SetOpenExisting(pipe, existing));
    }
    case ApiGen_MethodHash("getOpenExisting"): return ReturnBool(result, Pipe_GetOpenExisting(pipe));
    case ApiGen_MethodHash("start"): return ReturnBool(result, Pipe_Start(pipe));
    case ApiGen_MethodHash("write"): {
      const char* text = nullptr;
      if (!ApiGen_GetStringPtr(arguments, kClass, method, "buffer", false, &text)) return false;
      // The script sends base64 because raw bytes may include NUL, which would end a C string:
      // "AAE=" stands for the two bytes 0 and 1.
      const std::vector<uint8_t> bytes = core::Base64::Decode(text, true);
      // No bytes from a text that is not empty means that it could not be decoded, and the call is
      // rejected without a "returnValue". An empty text is legitimate and goes on with zero bytes.
      if (bytes.empty() && *text != '\0') return false;
      const int written = Pipe_Write(pipe, bytes.data(), static_cast<int>(bytes.size()));
      // True means that at least one byte was written: 3 of 10 bytes also count as true, and the
      // count itself is not passed on.
      return ReturnBool(result, written >= 1);
    }
    default: return false;
  }
}
