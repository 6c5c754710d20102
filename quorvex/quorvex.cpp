/*
 * Starts and stops the settings, the executor and the resolver, and connects the resolver to the
 * web client. The adapters below only turn the client's untyped handle into a proxy_resolver_s and
 * pass the call on. The resolver's own start counts the settings once more, so they last until
 * both counts are returned.
 */
#include "quorvex/quorvex.h"

#include "core/web/webget-proxy.h"
#include "quorvex/proxy-config.h"
#include "quorvex/proxy-execute.h"
#include "quorvex/proxy-log.h"
#include "quorvex/proxy-resolver.h"

namespace {

void* Create() { return proxy_resolver_create(); }
bool Start(void* handle, const char* url) {
  return proxy_resolver_get_proxies_for_url(static_cast<proxy_resolver_s*>(handle), url);
}
bool Wait(void* handle, int timeout_ms) { return proxy_resolver_wait(static_cast<proxy_resolver_s*>(handle), timeout_ms); }
const char* List(void* handle) { return proxy_resolver_get_list(static_cast<proxy_resolver_s*>(handle)); }
int Error(void* handle) { return proxy_resolver_get_error(static_cast<proxy_resolver_s*>(handle)); }
// Passes the address of the client's handle through, so that proxy_resolver_delete can set it to
// null.
bool Destroy(void** handle) { return proxy_resolver_delete(reinterpret_cast<proxy_resolver_s**>(handle)); }

// Stays registered after the end: its calls are safe then (create answers
// null, so requests go direct, and delete still frees).
constexpr WebGetProxyResolver kWebGetCalls = {Create, Start, Wait, List, Error, Destroy};

}  // namespace

bool quorvex_global_init() {
  if (!proxy_config_global_init()) proxy_log_warn("Failed to initialize proxy config");
  if (!proxy_execute_global_init()) proxy_log_warn("Failed to initialize proxy execute");
  if (!proxy_resolver_global_init()) proxy_log_warn("Failed to initialize proxy resolver");
  WebGetProxy_SetResolver(&kWebGetCalls);
  return true;
}

bool quorvex_global_cleanup() {
  // The resolver goes first: its pool jobs are joined while the settings are still up.
  proxy_resolver_global_cleanup();
  proxy_execute_global_cleanup();
  proxy_config_global_cleanup();
  return true;
}
