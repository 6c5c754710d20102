// The proxy settings: the platform's (on Linux the environment, else GNOME's
// settings) under the host's overrides. Every returned text is newly
// allocated (malloc) and freed by the caller.
//
// Threading: start, end and the overrides run on the main thread during
// start-up and shutdown; the getters run on any thread and read the
// platform's settings anew on each call.
#pragma once

// A platform back end; one constant instance per platform.
struct proxy_config_i_s {
  bool (*get_auto_discover)();
  char* (*get_auto_config_url)();
  // "scheme://host:port" (or "host:port") of the proxy for a URL scheme.
  char* (*get_proxy)(const char* scheme);
  // A comma-separated bypass list (see should_bypass_proxy).
  char* (*get_bypass_list)();
  bool (*global_init)();
  bool (*global_cleanup)();
};

// Counted start and end; only the first start and the last end do work.
// False: no back end (ERROR "No config interface found").
bool proxy_config_global_init();
bool proxy_config_global_cleanup();

// False under an override, else the back end's answer.
bool proxy_config_get_auto_discover();
// The override's copy, else the back end's answer; null for none.
char* proxy_config_get_auto_config_url();
char* proxy_config_get_proxy(const char* scheme);
char* proxy_config_get_bypass_list();

// Replace the override with a copy (null clears it). Both setters share one
// flag that turns auto-discovery off: the last call decides it.
bool proxy_config_set_auto_config_url_override(const char* url);
bool proxy_config_set_proxy_override(const char* proxy);

// The platform's back end (quorvex/linux/).
const proxy_config_i_s* proxy_config_platform_i();
