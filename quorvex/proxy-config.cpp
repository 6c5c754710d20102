/*
 * Answers each proxy setting from two layers: a text set by the host, else the platform back end
 * chosen at the first start. All of it shares one locked state. Getters copy what they need under
 * the lock and query the back end after releasing it, so a slow platform read does not hold up
 * other threads. Overrides belong after the first start, because that start resets the whole
 * state.
 */
#include "quorvex/proxy-config.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "quorvex/proxy-log.h"

namespace {

// The three texts are malloc copies owned by the state, while the back end is a constant instance
// that is not freed here.
struct ConfigState {
  int count = 0;
  const proxy_config_i_s* backend = nullptr;
  char* auto_config_url_override = nullptr;
  char* proxy_override = nullptr;
  char* bypass_list_override = nullptr;  // no setter fills it
  bool override_set = false;
};

// The getters run on pool threads while the main thread may still set an
// override: the state is read under this lock.
std::mutex g_mutex;
ConfigState g_state;

// strdup must not be given null, so null passes through as "no value".
char* CopyOrNull(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

void ReplaceOverride(char** slot, const char* value) {
  std::lock_guard lock(g_mutex);
  // The old text is freed under the same lock the getters copy under, so no getter can be reading
  // it at this moment.
  free(*slot);
  *slot = CopyOrNull(value);
  // Follows the latest call only: after a proxy is set and the URL is then cleared with null, this
  // is false although the proxy text stays.
  g_state.override_set = value != nullptr;
}

// The override's copy, else the back end's answer of `read`.
template <typename Read>
char* OverrideOr(char* ConfigState::*slot, Read read) {
  const proxy_config_i_s* backend = nullptr;
  {
    std::lock_guard lock(g_mutex);
    // The copy is made while the lock is held; once it is released a setter may free the original.
    if (char* value = g_state.*slot; value != nullptr) return strdup(value);
    backend = g_state.backend;
  }
  return backend != nullptr ? read(backend) : nullptr;
}

}  // namespace

bool proxy_config_global_init() {
  std::lock_guard lock(g_mutex);
  if (g_state.count == 0) {
    g_state = ConfigState{};
    const proxy_config_i_s* backend = proxy_config_platform_i();
    // A failure leaves the count at 0, so a later start tries again. The back end's init runs
    // under the lock and must not call back into these functions, as the mutex is not recursive.
    if (backend == nullptr || !backend->global_init()) {
      proxy_log_error("No config interface found");
      return false;
    }
    g_state.backend = backend;
  }
  g_state.count++;
  return true;
}

bool proxy_config_global_cleanup() {
  std::lock_guard lock(g_mutex);
  if (g_state.count == 0) return false;
  // With two starts, the first cleanup takes the count from 2 to 1 and keeps everything in place.
  if (--g_state.count > 0) return true;
  free(g_state.auto_config_url_override);
  free(g_state.proxy_override);
  free(g_state.bypass_list_override);
  if (g_state.backend != nullptr) g_state.backend->global_cleanup();
  g_state = ConfigState{};
  return true;
}

bool proxy_config_get_auto_discover() {
  const proxy_config_i_s* backend = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (g_state.override_set) return false;
    backend = g_state.backend;
  }
  return backend != nullptr && backend->get_auto_discover();
}

char* proxy_config_get_auto_config_url() {
  return OverrideOr(&ConfigState::auto_config_url_override,
                    [](const proxy_config_i_s* backend) { return backend->get_auto_config_url(); });
}

char* proxy_config_get_proxy(const char* scheme) {
  // An override serves every scheme; the scheme matters only to the back end.
  return OverrideOr(&ConfigState::proxy_override,
                    [scheme](const proxy_config_i_s* backend) { return backend->get_proxy(scheme); });
}

char* proxy_config_get_bypass_list() {
  return OverrideOr(&ConfigState::bypass_list_override,
                    [](const proxy_config_i_s* backend) { return backend->get_bypass_list(); });
}

bool proxy_config_set_auto_config_url_override(const char* url) {
  ReplaceOverride(&g_state.auto_config_url_override, url);
  return true;
}

bool proxy_config_set_proxy_override(const char* proxy) {
  ReplaceOverride(&g_state.proxy_override, proxy);
  return true;
}
