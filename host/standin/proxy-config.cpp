// Proxy set-up stand-in: records the overrides.
#include "host/standin/proxy-config.h"

namespace {

// Neither override has a lock, so setting one must not overlap with reading it on another thread.
std::string g_proxy;
std::string g_auto_config_url;

}  // namespace

bool quorvex_global_init() { return true; }

bool quorvex_global_cleanup() {
  g_proxy.clear();
  g_auto_config_url.clear();
  return true;
}

bool proxy_config_set_proxy_override(const char* proxy) {
  // Null is stored as an empty text, since assigning a null pointer to std::string is undefined.
  g_proxy = proxy != nullptr ? proxy : "";
  return true;
}

bool proxy_config_set_auto_config_url_override(const char* url) {
  g_auto_config_url = url != nullptr ? url : "";
  return true;
}

std::string ProxyConfigStandin_ProxyOverride() { return g_proxy; }
std::string ProxyConfigStandin_AutoConfigUrlOverride() { return g_auto_config_url; }
