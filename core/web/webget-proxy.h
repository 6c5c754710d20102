// The web client's seam to the proxy-resolution library: the six resolver
// calls a request makes (create, start, wait, list, error, delete), which the
// library registers when it starts, and the answer hook the library calls
// when a resolution finished, so the request pool (and any other registered
// waiter) looks again at once instead of at its next timed pass.
//
// Without a registered resolver every request goes direct: the transfer
// library is always given an explicit proxy (empty: none) and never reads
// the proxy environment on its own.
//
// Threading: the resolver is set at start-up and cleared at shutdown on the
// main thread; the getter may run anywhere. WebGetProxy_Answered and the
// waiter registry may be used from any thread; waiters run on the thread
// that reports the answer and must only wake their owner.
#pragma once

#include <string>

struct WebGetProxyResolver {
  // A new resolution handle; null on failure.
  void* (*create)();
  // Starts resolving `url`; false when it cannot be started.
  bool (*get_proxies_for_url)(void* handle, const char* url);
  // True once the answer is there (0 ms: poll).
  bool (*wait)(void* handle, int timeout_ms);
  // The answer's list ("scheme://host:port" entries joined by ","; owned
  // by the handle) or null; the errno-style code when there is none.
  const char* (*get_list)(void* handle);
  int (*get_error)(void* handle);
  // Frees the handle (also while it is resolving) and clears the pointer.
  bool (*destroy)(void** handle);
};

// Registers the library's calls (null: none). The table must outlive its
// registration.
void WebGetProxy_SetResolver(const WebGetProxyResolver* resolver);
const WebGetProxyResolver* WebGetProxy_GetResolver();

// A resolution finished: every registered waiter is called.
void WebGetProxy_Answered();
using WebGetProxyWaiter = void (*)(void* user);
// Adds or removes a waiter; the pair (waiter, user) is the key.
void WebGetProxy_AddWaiter(WebGetProxyWaiter waiter, void* user);
void WebGetProxy_RemoveWaiter(WebGetProxyWaiter waiter, void* user);

// A proxy, a comma-separated proxy list or a URL text fit for a log line:
// the password of every entry replaced by "***" (it runs to the entry's
// last "@" before its path), and everything from the first "?" or "#" on
// (a query or fragment) left out.
std::string WebGetProxy_TextForLog(const std::string& text);
