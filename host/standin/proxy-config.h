// Stand-in for the proxy library's process-wide set-up and its overrides,
// until the proxy resolver exists: the calls are recorded and the system
// proxy settings report nothing.
#pragma once

#include <string>

bool quorvex_global_init();
bool quorvex_global_cleanup();
bool proxy_config_set_proxy_override(const char* proxy);
bool proxy_config_set_auto_config_url_override(const char* url);

// What the overrides were last set to (empty: none).
std::string ProxyConfigStandin_ProxyOverride();
std::string ProxyConfigStandin_AutoConfigUrlOverride();
