// The web client's process-wide settings and the error-report filter.
#include "core/web/webget.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/expand/str-expand.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store.h"
#include "core/web/webget-internal.h"
#include "core/web/webrequest-share.h"

namespace core::webget {

// Owns the web client's single state object and the settings in it: agents, default certificate
// store, minimum TLS level and the filter that limits repeated error reports. WebGet_Init fills
// the state and WebGet_Remove empties it; most calls in between first look at `initialized`. The
// store and the filter each have their own mutex, and the rules and macros torn down here are
// guarded by the rules lock.
State& Get() {
  static State state;
  return state;
}

}  // namespace core::webget

using core::webget::Get;

namespace {

// A pair reported once is silent for this long.
constexpr double kErrorReportInterval = 3600.0;

}  // namespace

void WebGet_Init() {
  auto& state = Get();
  CHECK_ASSERT(!state.initialized, "WebGet already initialized");
  state.initialized = true;
  state.header.tag = core::webget::kWebGetTag;
  state.header.count = 1;
  Class_TrackInstance(&state.header);
  state.verbose = Log_IsVerboseLevel("WebGet", 1);
  {
    std::lock_guard lock(state.store_mutex);
    state.default_store = core::Authenticate::Get()->GetTableCertStore("app");
  }
  state.macros = Dictionary_Create();
  Dictionary_SetAllowDuplicates(state.macros, false);
  state.system_agent = String_Expand(
      "(compatible; {systemName} {systemVersion}; {userISO639LangName}-{userISO3166CountryName})", nullptr, nullptr);
  // Registered only once the macro dictionary exists, since a notification from the other process
  // may add macros at once.
  NotificationCenter_AddObserver("WebGet", "RedirectChanged", nullptr, core::webget::OnRedirectChanged);
  curl_global_init(CURL_GLOBAL_ALL);
}

void WebGet_Remove() {
  auto& state = Get();
  CHECK_ASSERT(state.initialized, "WebGet not initialized");
  // First, so that no later notification adds rules or macros to a state being emptied.
  NotificationCenter_RemoveObserver("WebGet", "RedirectChanged", nullptr, core::webget::OnRedirectChanged);
  curl_global_cleanup();
  // Has to run while `initialized` is still true; otherwise the call returns early and the held
  // store reference is never released.
  WebGet_CertStoreSetDefaultHandle(nullptr);
  core::WebRequestShare::Get().ForgetVerified();
  {
    std::unique_lock lock(state.rules_mutex);
    // Walks the macro dictionary, so it must precede the release of state.macros below.
    core::webget::ClearRulesLocked();
  }
  {
    std::lock_guard lock(state.filter_mutex);
    state.filter.clear();
  }
  Dictionary_Release(&state.macros);
  Class_UntrackInstance(&state.header);
  state.initialized = false;
  state.user_agent.clear();
  state.tls_version_min = kTLSVersion10;
}

bool WebGet_IsInitialized() { return Get().initialized; }

const char* WebGet_GetInstanceId() {
  CHECK_ASSERT(Get().initialized, "WebGet not initialized");
  return Get().header.id;
}

void WebGet_SetUserAgent(const char* text) {
  if (!Get().initialized) return;
  Get().user_agent = text != nullptr ? text : "";
}

std::string WebGet_GetUserAgent() { return Get().initialized ? Get().user_agent : std::string(); }

std::string WebGet_GetSystemAgent() { return Get().initialized ? Get().system_agent : std::string(); }

bool WebGet_GetConnectionReuse() { return true; }

void WebGet_CertStoreSetDefaultHandle(CertStoreInterface* store) {
  auto& state = Get();
  if (!state.initialized) return;
  CertStoreInterface* previous = nullptr;
  {
    std::lock_guard lock(state.store_mutex);
    previous = state.default_store;
    state.default_store = store != nullptr ? CertStoreInterface_AddRef(store) : nullptr;
  }
  // Released outside the lock, so cleanup triggered by the last reference does not run under
  // store_mutex. The new store was referenced first, so setting the same store again never drops
  // its last reference.
  if (previous != nullptr) CertStoreInterface_Release(&previous);
}

namespace core::webget {

CertStoreInterface* CertStoreGetDefault() {
  auto& state = Get();
  {
    std::lock_guard lock(state.store_mutex);
    // The reference is added under the lock; otherwise another thread could replace and release
    // the store in between. The caller must release what it receives.
    if (state.initialized && state.default_store != nullptr) return CertStoreInterface_AddRef(state.default_store);
  }
  return Authenticate::Get()->GetTableCertStore("app");
}

}  // namespace core::webget

int TLS1_VersionTranslate(const char* text) {
  if (text == nullptr) return 0;
  static constexpr struct {
    const char* text;
    int level;
  } kLevels[] = {{"1.0", kTLSVersion10}, {"1.1", kTLSVersion11}, {"1.2", kTLSVersion12}, {"1.3", kTLSVersion13}};
  for (const auto& row : kLevels) {
    // Exact match only: "1.2" gives kTLSVersion12, while "TLS1.2" gives 0.
    if (std::strcmp(text, row.text) == 0) return row.level;
  }
  return 0;
}

void TLS_VersionSetMin(int level) { Get().tls_version_min = std::clamp(level, kTLSVersion10, kTLSVersion13); }

bool TLS_VersionGetMin(int* level) {
  CHECK_POINTER(level);
  *level = Get().tls_version_min;
  return true;
}

bool WebGet_ErrorFilter(const void* address, int port) {
  auto& state = Get();
  if (!state.initialized || address == nullptr) return false;
  uint32_t key = 0;
  // Reads exactly four bytes, whatever the alignment of `address`.
  std::memcpy(&key, address, sizeof key);
  const double now = Time_GetCurrent();
  std::lock_guard lock(state.filter_mutex);
  for (auto& entry : state.filter) {
    if (entry.address != key || entry.port != port) continue;
    // A pair reported at 1000 s is silent until 4600 s; the call at 4600 s returns true and moves
    // the limit to 8200 s. Suppressed calls do not extend the silence.
    if (now < entry.next_report) return false;
    entry.next_report = now + kErrorReportInterval;
    return true;
  }
  state.filter.push_back({key, port, now + kErrorReportInterval});
  return true;
}
