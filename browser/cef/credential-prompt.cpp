/*
 * Turns each CEF authentication question into a broker request named by a fresh GUID, and keeps
 * CEF's callback in a map under that GUID until it is answered. GetAuthCredentials stores the
 * entry, registers the observer and only then sends the request. OnResponse and
 * CancelAuthCredentials both take the entry out under the lock and call CEF after releasing it, so
 * whichever removes an entry first is the one that answers its callback.
 */
#include "browser/cef/credential-prompt.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "browser/cef/cef-library.h"
#include "browser/cef/cef-string.h"
#include "browser/cef/scoped-ref.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/text/str.h"
#include "core/trust/challenge.h"

namespace browser::cef {
namespace {

struct Pending {
  // Only compared by address in CancelAuthCredentials, never dereferenced.
  const void* owner;
  ScopedRefPtr<cef_auth_callback_t> callback;
};

struct Prompts {
  std::mutex lock;
  std::map<std::string, Pending> pending;
};

Prompts& State() {
  // Built on first use; C++ makes that initialisation thread-safe, which matters because the first
  // call can come from the I/O thread.
  static Prompts prompts;
  return prompts;
}

bool OnResponse(void* user, const char* type, const char* notification, const char* sender, void* answer);

void StopObserving(const std::string& id) {
  NotificationCenter_RemoveInstanceObserver("Challenge", "Response", id.c_str(), nullptr, OnResponse);
}

std::optional<std::string> Text(void* answer, const char* key) {
  if (answer == nullptr) return std::nullopt;
  return Dictionary_GetStringByKey(answer, key);
}

bool OnResponse(void*, const char*, const char*, const char* sender, void* answer) {
  if (sender == nullptr) return true;
  const std::string id = sender;
  // One answer ends the request, so the observer goes first, even when the entry turns out to be
  // gone already.
  StopObserving(id);
  ScopedRefPtr<cef_auth_callback_t> callback;
  {
    Prompts& prompts = State();
    const std::lock_guard<std::mutex> hold(prompts.lock);
    auto found = prompts.pending.find(id);
    // CancelAuthCredentials has taken this entry and its callback, so there is nothing left to
    // answer.
    if (found == prompts.pending.end()) return true;
    callback = std::move(found->second.callback);
    prompts.pending.erase(found);
  }
  bool cancel = false;
  if (answer != nullptr) Dictionary_GetBooleanByKey(answer, "cancel", &cancel);
  const std::optional<std::string> username = Text(answer, "username");
  const std::optional<std::string> password = Text(answer, "password");
  // Both texts must be present: a null answer gives neither and so cancels too. A text that is
  // present but empty still counts as given.
  if (!username.has_value() || !password.has_value() || cancel) {
    callback->cancel(callback.get());
  } else {
    // Named locals, so the CEF strings outlive the cont call that reads them.
    ScopedCefString user_text(*username);
    ScopedCefString password_text(*password);
    callback->cont(callback.get(), user_text.get(), password_text.get());
  }
  return true;
}

}  // namespace

bool GetAuthCredentials(const void* owner, bool is_proxy, const cef_string_t* host, int port,
                        const cef_string_t* realm, cef_auth_callback_t* callback) {
  ScopedRefPtr<cef_auth_callback_t> held(callback);
  if (!CefLibrary_Api().currently_on(TID_IO))
    DEBUG_ABORT("Assertion failed (%s) Must be called on the IO thread", "cef_currently_on(TID_IO)");
  void* request = Dictionary_Create();
  Dictionary_SetStringByKey(request, "filter", is_proxy ? "webgetproxy" : "webgetserver");
  Dictionary_SetIntByKey(request, "type", is_proxy ? 1 : 0);
  // Host and port travel as one text: "proxy.example" and 8080 give "proxy.example:8080".
  Dictionary_SetStringByKey(request, "host", CefString_ToUtf8(host) + ":" + std::to_string(port));
  Dictionary_SetStringByKey(request, "realm", CefString_ToUtf8(realm));
  const std::string id = String_Guid(false);
  {
    Prompts& prompts = State();
    const std::lock_guard<std::mutex> hold(prompts.lock);
    // Stored before the request goes out, so that even an immediate answer finds its callback.
    prompts.pending.emplace(id, Pending{owner, std::move(held)});
  }
  NotificationCenter_AddInstanceObserver("Challenge", "Response", id.c_str(), nullptr, OnResponse);
  Challenge_Request(request, id.c_str());
  Dictionary_Release(&request);
  return true;
}

bool CancelAuthCredentials(const void* owner) {
  std::vector<std::pair<std::string, ScopedRefPtr<cef_auth_callback_t>>> cancelled;
  {
    Prompts& prompts = State();
    const std::lock_guard<std::mutex> hold(prompts.lock);
    // Advances by hand: erase returns the next entry, and only entries of other owners are stepped
    // over.
    for (auto entry = prompts.pending.begin(); entry != prompts.pending.end();) {
      if (entry->second.owner != owner) {
        ++entry;
        continue;
      }
      cancelled.emplace_back(entry->first, std::move(entry->second.callback));
      entry = prompts.pending.erase(entry);
    }
  }
  // In id order, outside the lock: a callback may call back into CEF.
  for (auto& [id, callback] : cancelled) {
    StopObserving(id);
    callback->cancel(callback.get());
  }
  return true;
}

}  // namespace browser::cef
