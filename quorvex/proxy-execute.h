// Proxy auto-config (PAC) script execution: runs a script's
// FindProxyForURL for a URL and hands back its raw answer ("PROXY a:1;
// DIRECT"). The JavaScriptCore executor evaluates the standard PAC helper
// functions before the script, gives the script no file or network access
// beyond name resolution and its own addresses, and ends any call that runs
// past the time limit.
//
// Error codes (errno-style): ENOEXEC the script failed (an exception, no
// FindProxyForURL, an answer that is not a string), ETIMEDOUT it ran past
// the limit, ENOMEM. Every returned text is owned by the object.
//
// Threading: start and end on the main thread. An executor object belongs
// to one thread; it keeps the last script it loaded, so calls with the same
// script only run FindProxyForURL.
#pragma once

#include "core/web/net-adapter.h"

struct proxy_execute_i_s {
  bool (*get_proxies_for_url)(void* object, const char* script, const char* url);
  const char* (*get_list)(void* object);
  int (*get_error)(void* object);
  void* (*create)();
  bool (*destroy)(void** object);
  bool (*global_init)();
  bool (*global_cleanup)();
};

// Counted start and end; false at start without a back end.
bool proxy_execute_global_init();
bool proxy_execute_global_cleanup();

// The started back end's calls; null object, false or null when the part is
// not started.
void* proxy_execute_create();
bool proxy_execute_delete(void** object);
bool proxy_execute_get_proxies_for_url(void* object, const char* script, const char* url);
const char* proxy_execute_get_list(void* object);
int proxy_execute_get_error(void* object);

// The JavaScriptCore back end. create loads the library at its first
// successful call (null while it cannot be loaded; a later call tries
// again).
const proxy_execute_i_s* proxy_execute_jscore_i();
void* proxy_execute_jscore_create();
bool proxy_execute_jscore_delete(void** object);
bool proxy_execute_jscore_get_proxies_for_url(void* object, const char* script, const char* url);
const char* proxy_execute_jscore_get_list(void* object);
int proxy_execute_jscore_get_error(void* object);

// Settings, process-wide (tests change them; defaults in brackets): the
// time limit of one evaluation or call in milliseconds [5000]; the library
// loaded [the system's JavaScriptCore]; the interface records the
// own-address functions read [net_adapter_enum; null restores it].
void proxy_execute_set_time_limit(int milliseconds);
void proxy_execute_jscore_set_library(const char* path);
void proxy_execute_set_adapter_enumerator(net_adapter_enumerator enumerate);

// The PAC helper functions evaluated before every script.
extern const char* const MOZILLA_PAC_JAVASCRIPT;
