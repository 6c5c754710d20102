// JSON arguments and downloads, and whether they must be signed.
#include <string>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/text/str.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/jws.h"
#include "core/web/url.h"
#include "workflow/app/workflow-app.h"
#include "workflow/task/task-internal.h"

using workflow::impl::CheckTask;

namespace workflow::impl {

// A task without "url" passes an empty string, for which the answer is true unless the argument
// "authenticate" says otherwise. Returning true makes Task_DecodeJSON try the signed form first.
bool TaskDefaultAuthenticate(Task* task, void* user, bool* required) {
  CHECK_POINTER(required);
  const std::optional<std::string> url = Task_GetStringArgument(task, "url");
  const std::string fixed = url ? URL_FixPath(*url, false) : std::string();
  *required = Task_ShouldAuthenticate(task, fixed.c_str());
  return true;
}

}  // namespace workflow::impl

// The argument "authenticate" goes before the rules for the address. Two checks at the end
// override both: authentication switched off gives false, and otherwise an argument "store" gives
// true, even against "authenticate" set to false.
bool Task_ShouldAuthenticate(Task* task, const char* url) {
  CheckTask(task);
  CHECK_POINTER(url);
  bool answer = true;
  bool authenticate = false;
  if (Task_GetBooleanArgument(task, "authenticate", &authenticate)) {
    answer = authenticate;
  } else if (*url != '\0') {
    const std::string content = WorkflowApp_ExpandString("{contentUrl}");
    // An unresolved macro comes back as its own text, which must not be taken for a folder.
    if (!content.empty() && content != "{contentUrl}" && String_CompareBeginningWithoutCase(url, content.c_str())) {
      // Below the content address only paths that begin with "datastore" need a signature:
      // "datastore/a.json" gives true, "icons/a.json" false. The offset is in range because the
      // prefix has just matched.
      answer = String_CompareBeginningWithoutCase(url + content.size(), "datastore");
    } else {
      answer = !URL_CompareProtocol(url, "https");
    }
  }
  if (!Authenticate_Enabled()) return false;
  if (Task_HasArgument(task, "store")) return true;
  return answer;
}

bool Task_DecodeJSON(Task* task, const char* text, int length, void* target) {
  CheckTask(task);
  CHECK_POINTER(text);
  CHECK_POINTER(target);
  // Starts as true so that a task without an authenticate callback refuses the document instead of
  // reading it as plain JSON.
  bool required = true;
  bool try_signed = false;
  void* user = nullptr;
  void* function = nullptr;
  if (CallbackBase_GetReal(&task->authenticate_callback, &user, &function))
    try_signed = reinterpret_cast<TaskAuthenticateCallback>(function)(task, user, &required);

  // A negative length is read as empty text.
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  int error = core::JSON::kErrorNone;
  if (try_signed) {
    // Verified only when it must be signed; otherwise a signed document
    // just gives its payload.
    core::ScopedCertStore store(CertStoreList_GetInterfaceHandle(Task_GetCertStoreListHandle(task)));
    core::JSON json(target);
    if (JWS_Decode(&json, nullptr, store.get(), text, size, required)) return true;
    error = json.GetLastError();
  }
  // A document that must be signed, or one whose signer is not trusted, is
  // never read as plain JSON.
  if (required || error == core::JSON::kErrorAuthenticate) {
    Task_AddErrorFromTranslate(task, "Json_Error", error, core::JSON::TranslateError);
    return false;
  }
  core::JSON json(target);
  if (!json.Load(std::string_view(text, size))) {
    Task_AddErrorFromTranslate(task, "Json_Error", json.GetLastError(), core::JSON::TranslateError);
    return false;
  }
  return true;
}
