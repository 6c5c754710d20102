// The proxy resolver: which proxies, in which order, carry a request to a
// URL. Manual settings and bypass rules are decided at once; a PAC script
// (the configured auto-config URL) is fetched and evaluated by the platform
// back end on a pool of 1 to 3 threads while the caller polls.
//
// Answers are lists of "scheme://host:port" entries and "direct://", joined
// by ",". Error codes (errno-style): EINVAL no PAC URL, EIO the script could
// not be fetched, ENOEXEC it failed, ETIMEDOUT it ran past its time limit,
// ENOSYS no script engine, ERANGE too many entries, ENOMEM, ECANCELED the
// part ended before the job ran.
//
// Threading: start and end on the main thread. A handle is used by one
// thread at a time; it may be deleted at any moment, also while its job is
// queued or running (the job then keeps what it uses until it ends).
#pragma once

#include <string>

struct proxy_resolver_s;

// A platform back end.
struct proxy_resolver_i_s {
  bool (*get_proxies_for_url)(void* object, const char* url);
  const char* (*get_list)(void* object);
  int (*get_error)(void* object);
  bool (*wait)(void* object, int timeout_ms);
  // Answers ECANCELED at once unless the job already runs or answered; a
  // job that has not started yet then does nothing.
  bool (*cancel)(void* object);
  void* (*create)();
  bool (*destroy)(void** object);
  unsigned char is_async;
  unsigned char uses_system_config;
  bool (*global_init)();
  bool (*global_cleanup)();
};

// Counted start and end (the first start also starts the settings part).
bool proxy_resolver_global_init();
bool proxy_resolver_global_cleanup();

// A new handle; null when the part is not started.
proxy_resolver_s* proxy_resolver_create();
// Starts a resolution (one per handle); false when it cannot be started.
bool proxy_resolver_get_proxies_for_url(proxy_resolver_s* resolver, const char* url);
// True once the answer is there; 0 ms polls, a negative time waits.
bool proxy_resolver_wait(proxy_resolver_s* resolver, int timeout_ms);
// The answer's list (owned by the handle) or null.
const char* proxy_resolver_get_list(proxy_resolver_s* resolver);
// The answer's error code; -1 without handle or part.
int proxy_resolver_get_error(proxy_resolver_s* resolver);
// Frees the handle (its job, if any, ends on its own) and clears the
// pointer; always true, also after the part ended.
bool proxy_resolver_delete(proxy_resolver_s** resolver);

// The platform's back end (quorvex/linux/).
const proxy_resolver_i_s* proxy_resolver_platform_i();

// Fetches a PAC script: 0 with the text, else an errno-style code. The
// default reads regular files (file:) and http(s) documents of at most
// 1 MiB within 10 seconds, without proxy and with the server checked.
using proxy_script_fetcher = int (*)(const char* url, std::string* script);
void proxy_resolver_set_fetcher(proxy_script_fetcher fetcher);  // null: the default
int proxy_resolver_fetch_script(const char* url, std::string* script);
