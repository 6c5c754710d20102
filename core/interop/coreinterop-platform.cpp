// The binding of "QVR.Platform": system and user information, environment,
// processes, windows, opening documents and URLs, credentials and dates.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/interop/coreinterop-internal.h"
#include "core/desktop/credentials.h"
#include "core/desktop/power.h"
#include "core/desktop/system.h"
#include "core/desktop/url-open.h"
#include "core/desktop/window.h"
#include "core/platform/platform-dirs.h"
#include "core/platform/platform-error.h"
#include "core/platform/platform-file.h"
#include "core/platform/platform-info.h"
#include "core/platform/platform-launch.h"
#include "core/platform/platform-process.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/trust/authenticate.h"
#include "core/trust/executable.h"

using core::impl::ReturnBool;
using core::impl::ReturnInt;
using core::impl::ReturnString;

namespace {

// Gives scripts access to system information, environment variables, processes, windows,
// shortcuts, stored credentials and signature checks. Platform_Invoke looks up the method hash and
// handles most methods in its own switch; the environment and credential methods go to Environment
// and Credentials, which receive the hash to tell their methods apart. Text and Int read required
// arguments, so a failed read ends the call with nothing in the result. Otherwise the native
// answer is stored under "returnValue", and credentials add two more items beside it.
constexpr const char* kClass = "Platform";
// Buffers of each credential text.
constexpr int kCredentialSize = 8192;

// Variables a page may not set: they change what the loader, the character
// conversion or a started shell runs.
bool ProtectedVariable(std::string_view name) {
  // A '=' is excluded because the environment stores entries as NAME=value, so such a name would
  // be split elsewhere. The prefix test covers names like LD_PRELOAD and LD_LIBRARY_PATH; a
  // shorter name such as "LD" does not match.
  return name.empty() || name.find('=') != std::string_view::npos || name.compare(0, 3, "LD_") == 0 ||
         name == "GCONV_PATH" || name == "BASH_ENV" || name == "ENV";
}

bool Text(void* arguments, const char* method, const char* name, const char** value) {
  return ApiGen_GetStringPtr(arguments, kClass, method, name, false, value);
}

bool Int(void* arguments, const char* method, const char* name, int* value) {
  return ApiGen_GetInt32(arguments, kClass, method, name, false, value);
}

// "returnValue" and the two texts beside it; empty texts when not found.
bool ReturnCredential(void* result, bool found, const char* user, const char* password) {
  // The items are written whether or not a credential was found, so the script can read all three
  // without testing for them. Buffer contents are passed on only when found is true.
  ReturnBool(result, found);
  Dictionary_AddString(result, "username", found ? user : "");
  Dictionary_AddString(result, "password", found ? password : "");
  return true;
}

// Serves the three variable methods, which share the "name" argument. The order of the steps
// matters: reading is answered before the protection test, and unsetting before "value" is asked
// for.
bool Environment(void* arguments, void* result, const char* method, uint32_t hash) {
  const char* name = nullptr;
  if (!Text(arguments, method, "name", &name)) return false;
  // Reading is open for protected names too; the test below concerns changes only.
  if (hash == ApiGen_MethodHash("getEnvironmentVariable"))
    return ReturnString(result, Platform_GetEnvironmentVariable(name));
  if (ProtectedVariable(name)) {
    LOG_ERROR("Refused environment variable (%s)", name);
    // A refusal is a handled call with the answer false, unlike a missing argument, which leaves
    // no answer.
    return ReturnBool(result, false);
  }
  if (hash == ApiGen_MethodHash("unsetEnvironmentVariable"))
    return ReturnBool(result, Platform_UnsetEnvironmentVariable(name));
  // Whatever hash is left at this point is treated as setting the variable.
  const char* value = nullptr;
  if (!Text(arguments, method, "value", &value)) return false;
  return ReturnBool(result, Platform_SetEnvironmentVariable(name, value));
}

// Works in two stages: the first switch serves the credentials stored by target, and the web
// credentials fall through to the shared reading of access type, host and realm.
bool Credentials(void* arguments, void* result, const char* method, uint32_t hash) {
  switch (hash) {
    case ApiGen_MethodHash("getCredential"): {
      const char* target = nullptr;
      if (!Text(arguments, method, "target", &target)) return false;
      // The buffers are filled with NUL, so they are valid empty texts even if the native function
      // writes nothing.
      std::string user(kCredentialSize, '\0'), password(kCredentialSize, '\0');
      const bool found = Platform_GetCredentialInterop(target, user.data(), kCredentialSize, password.data(),
                                                       kCredentialSize);
      // c_str() makes the text end at its first NUL; passing the strings whole would carry the
      // full 8192 characters of each buffer.
      return ReturnCredential(result, found, user.c_str(), password.c_str());
    }
    case ApiGen_MethodHash("setCredential"): {
      const char *target = nullptr, *user = nullptr, *password = nullptr;
      if (!Text(arguments, method, "target", &target) || !Text(arguments, method, "username", &user) ||
          !Text(arguments, method, "password", &password))
        return false;
      return ReturnBool(result, Platform_SetCredential(target, user, password));
    }
    case ApiGen_MethodHash("removeCredential"): {
      const char* target = nullptr;
      if (!Text(arguments, method, "target", &target)) return false;
      // Removal has no native function of its own here: it is the setter called with null for both
      // user and password.
      return ReturnBool(result, Platform_SetCredential(target, nullptr, nullptr));
    }
    // Not an error: the web credential methods leave the first switch here.
    default: break;
  }
  int type = 0;
  const char *host = nullptr, *realm = nullptr;
  // The three arguments that identify a web credential are read in one place for get, set and
  // remove.
  if (!Int(arguments, method, "accessType", &type) || !Text(arguments, method, "host", &host) ||
      !Text(arguments, method, "realm", &realm))
    return false;
  switch (hash) {
    case ApiGen_MethodHash("getWebCredential"): {
      std::string user(kCredentialSize, '\0'), password(kCredentialSize, '\0');
      const bool found = Platform_GetWebCredentialInterop(type, host, realm, user.data(), kCredentialSize,
                                                          password.data(), kCredentialSize);
      return ReturnCredential(result, found, user.c_str(), password.c_str());
    }
    case ApiGen_MethodHash("setWebCredential"): {
      const char *user = nullptr, *password = nullptr;
      if (!Text(arguments, method, "username", &user) || !Text(arguments, method, "password", &password))
        return false;
      return ReturnBool(result, Platform_SetWebCredential(type, host, realm, user, password));
    }
    // Stands for removeWebCredential, the last of the six hashes that Platform_Invoke sends here.
    // A further method routed to this function without its own case would end up removing a web
    // credential.
    default: return ReturnBool(result, Platform_SetWebCredential(type, host, realm, nullptr, nullptr));
  }
}

}  // namespace

// Needs no native object. As in the other bindings, the return value says whether the call was
// accepted, and the outcome of the operation is in the result.
bool Platform_Invoke(void*, void* arguments, void* result) {
  const char* method = nullptr;
  const uint32_t hash = ApiGen_GetMethod(arguments, kClass, &method);
  const char* text = nullptr;
  int number = 0;
  switch (hash) {
    case 0: return false;
    case ApiGen_MethodHash("getName"): return ReturnString(result, Platform_GetName());
    case ApiGen_MethodHash("getShortName"): return ReturnString(result, Platform_GetShortName());
    case ApiGen_MethodHash("getBitness"): {
      // Starts at 0, which is also the answer if the function sets nothing.
      int bitness = 0;
      Platform_GetSystemBitness(&bitness);
      return ReturnInt(result, bitness);
    }
    case ApiGen_MethodHash("getModuleDistribution"): return ReturnString(result, Platform_GetModuleDistribution());
    case ApiGen_MethodHash("getSystemTheme"): return ReturnString(result, Platform_GetSystemTheme());
    case ApiGen_MethodHash("getUserName"): return ReturnString(result, Platform_GetUserName());
    case ApiGen_MethodHash("getUserLanguage"): return ReturnString(result, Platform_GetUserLang());
    case ApiGen_MethodHash("getUserCountry"): return ReturnString(result, Platform_GetUserCountry());
    // These labels must match the methods Environment tells apart, since it treats an unknown hash
    // as a request to set.
    case ApiGen_MethodHash("getEnvironmentVariable"):
    case ApiGen_MethodHash("setEnvironmentVariable"):
    case ApiGen_MethodHash("unsetEnvironmentVariable"): return Environment(arguments, result, method, hash);
    case ApiGen_MethodHash("access"): {
      bool recurse = false;
      if (!Text(arguments, method, "path", &text) || !Int(arguments, method, "permissions", &number) ||
          !ApiGen_GetBoolean(arguments, kClass, method, "recurse", false, &recurse))
        return false;
      return ReturnBool(result, Platform_Access(text, number, recurse));
    }
    case ApiGen_MethodHash("translateError"):
      if (!Int(arguments, method, "error", &number)) return false;
      return ReturnString(result, Platform_TranslateError(number));
    case ApiGen_MethodHash("getCurrentProcessId"): return ReturnInt(result, Platform_GetCurrentProcessId());
    case ApiGen_MethodHash("getParentProcessId"):
      if (!Int(arguments, method, "id", &number)) return false;
      return ReturnInt(result, Platform_GetParentProcessId(number));
    case ApiGen_MethodHash("getProcessPath"):
      if (!Int(arguments, method, "id", &number)) return false;
      return ReturnString(result, Platform_ProcessGetPathById(number));
    case ApiGen_MethodHash("findProcess"): {
      int pid = -1;
      if (!Text(arguments, method, "path", &text)) return false;
      // Resets the id on failure, so -1 reliably means "not found" whatever the search left in the
      // variable.
      if (!Platform_FindProcess(text, &pid)) pid = -1;
      return ReturnInt(result, pid);
    }
    case ApiGen_MethodHash("terminateProcess"):
      if (!Int(arguments, method, "id", &number)) return false;
      return ReturnBool(result, Platform_ProcessTerminateById(number));
    case ApiGen_MethodHash("forceTerminateProcess"): {
      // The exit code is required here, whereas terminateProcess takes the id alone.
      int code = 0;
      if (!Int(arguments, method, "id", &number) || !Int(arguments, method, "exitCode", &code)) return false;
      return ReturnBool(result, Platform_ProcessForceTerminateById(number, code));
    }
    case ApiGen_MethodHash("findWindow"): {
      const char* class_name = nullptr;
      bool visible = false;
      if (!Text(arguments, method, "caption", &text) || !Text(arguments, method, "className", &class_name) ||
          !ApiGen_GetBoolean(arguments, kClass, method, "searchOnlyVisible", false, &visible))
        return false;
      // The native window handle does not reach the script, which learns only whether a window was
      // found.
      return ReturnBool(result, Platform_FindWindow(text, class_name, visible, 0) != 0);
    }
    case ApiGen_MethodHash("shellOpen"): {
      const char* arguments_text = "";
      if (!Text(arguments, method, "path", &text)) return false;
      // Optional, so the result is ignored. The reader puts its output at its default when the
      // item is missing, which can replace the "" set above; the null test in the next statement
      // covers that.
      ApiGen_GetStringPtr(arguments, kClass, method, "arguments", true, &arguments_text);
      return ReturnBool(result, Platform_ShellOpen(text, arguments_text != nullptr ? arguments_text : ""));
    }
    case ApiGen_MethodHash("urlOpen"):
      if (!Text(arguments, method, "url", &text)) return false;
      return ReturnBool(result, Platform_UrlOpen(text));
    case ApiGen_MethodHash("createShortcut"): {
      // All seven arguments are required, even those a caller has no use for; an empty text has to
      // be sent for them.
      const char *executable = nullptr, *parameter = nullptr, *location = nullptr, *description = nullptr,
                 *icon = nullptr;
      // Only the lowest bit of the flags is looked at: 1 and 3 ask for administrator rights, 0 and
      // 2 do not.
      int icon_id = 0, flags = 0;
      if (!Text(arguments, method, "executable", &executable) || !Text(arguments, method, "parameter", &parameter) ||
          !Int(arguments, method, "iconId", &icon_id) || !Text(arguments, method, "location", &location) ||
          !Text(arguments, method, "description", &description) ||
          !Text(arguments, method, "iconLocation", &icon) || !Int(arguments, method, "flags", &flags))
        return false;
      // "description" names the shortcut; bit 1 of "flags" asks for administrator rights.
      return ReturnBool(result, Platform_CreateShortcut(executable, parameter, icon_id, location, description, icon,
                                                        (flags & 1) != 0));
    }
    case ApiGen_MethodHash("removeShortcut"): {
      const char* description = nullptr;
      // The shortcut is identified by the same "location" and "description" that createShortcut
      // takes.
      if (!Text(arguments, method, "location", &text) || !Text(arguments, method, "description", &description))
        return false;
      return ReturnBool(result, Platform_RemoveShortcut(text, description));
    }
    case ApiGen_MethodHash("preventSystemSleep"): {
      bool prevent = false;
      // One method covers both directions: true asks to hold off sleep, and false withdraws that.
      if (!ApiGen_GetBoolean(arguments, kClass, method, "prevent", false, &prevent)) return false;
      return ReturnBool(result, Platform_PreventSystemSleep(prevent));
    }
    case ApiGen_MethodHash("reboot"): return ReturnBool(result, Platform_Reboot());
    // The six credential labels share one call, and Credentials switches on the hash again.
    case ApiGen_MethodHash("getCredential"):
    case ApiGen_MethodHash("setCredential"):
    case ApiGen_MethodHash("removeCredential"):
    case ApiGen_MethodHash("getWebCredential"):
    case ApiGen_MethodHash("setWebCredential"):
    case ApiGen_MethodHash("removeWebCredential"): return Credentials(arguments, result, method, hash);
    // The text is stored up to its first NUL, since c_str() turns it into a C string.
    case ApiGen_MethodHash("getDataStore"): return ReturnString(result, Executable_GetDataStore().c_str());
    case ApiGen_MethodHash("getFileDataStore"):
      if (!Text(arguments, method, "path", &text)) return false;
      return ReturnString(result, Executable_GetFileDataStore(text).c_str());
    case ApiGen_MethodHash("authenticateX509"): {
      const char* store = nullptr;
      // The store name is read before the path, so it is the one logged when both are missing.
      if (!Text(arguments, method, "certStoreName", &store) || !Text(arguments, method, "path", &text)) return false;
      return ReturnBool(result, Authenticate_ValidateX509Interop(store, text));
    }
    case ApiGen_MethodHash("timeToRFC1123"): {
      double date = 0;
      if (!ApiGen_GetFloat(arguments, kClass, method, "date", false, &date)) return false;
      // Filled by Time_EncodedString; if nothing is written to it, the script receives an empty
      // text.
      std::string out;
      Time_EncodedString(date, kTimeRfc1123, out);
      return ReturnString(result, out);
    }
    default: return false;
  }
}
