/*
 * Finds the proxies for a URL, from the manual settings where they suffice and otherwise through
 * the platform back end. A handle is created, started with a URL, waited on, then read; a
 * synchronous back end runs as a job on the shared pool, an asynchronous one is called directly.
 * The back end, the pool and the set of queued handles are shared under one mutex and live from
 * the first global start to the last cleanup. Reference counts let a handle be deleted while its
 * job is still pending.
 */
#include "quorvex/proxy-resolver.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "core/web/webget-proxy.h"
#include "quorvex/proxy-config.h"
#include "quorvex/proxy-log.h"
#include "quorvex/proxy-url.h"
#include "quorvex/threadpool.h"

// Counted by the caller and by a queued or running job: whichever lets go
// last frees it.
struct proxy_resolver_s {
  std::atomic<int> references{1};
  const proxy_resolver_i_s* backend = nullptr;
  void* object = nullptr;
  char* decided = nullptr;  // the list decided without the back end
  char* url = nullptr;      // the pool job's copy
  const char* chosen = nullptr;
  // Set when a pool job is queued and not reset, so a handle carries at most one job.
  bool job_started = false;
};

namespace {

std::mutex g_mutex;
int g_count = 0;
const proxy_resolver_i_s* g_backend = nullptr;
threadpool_s* g_pool = nullptr;
// Handles whose job is queued and has not started.
std::set<proxy_resolver_s*>* g_queued = nullptr;

void Release(proxy_resolver_s* resolver) {
  // The decrement is atomic, so just one of two threads letting go together sees zero and frees.
  if (--resolver->references > 0) return;
  free(resolver->decided);
  free(resolver->url);
  if (resolver->object != nullptr) resolver->backend->destroy(&resolver->object);
  delete resolver;
}

void RunJob(void* user) {
  auto* resolver = static_cast<proxy_resolver_s*>(user);
  {
    std::lock_guard lock(g_mutex);
    // Once out of the set the job is RunJob's to release; cleanup cancels and releases just those
    // still in it.
    g_queued->erase(resolver);
  }
  resolver->backend->get_proxies_for_url(resolver->object, resolver->url);
  Release(resolver);
}

// The list decided from the manual settings; null when the back end has to
// answer (a PAC URL, or auto-discovery). False when memory runs out.
bool DecideManually(const char* url, char** decided) {
  *decided = nullptr;
  // A configured PAC URL takes precedence over a manual proxy; only its presence matters here.
  if (char* pac = proxy_config_get_auto_config_url(); pac != nullptr) {
    free(pac);
    return true;
  }
  char* scheme = get_url_scheme(url, "http");
  if (scheme == nullptr) {
    proxy_log_error("Unable to allocate memory for scheme");
    return false;
  }
  char* proxy = proxy_config_get_proxy(scheme);
  if (proxy != nullptr) {
    char* bypass = proxy_config_get_bypass_list();
    if (should_bypass_proxy(url, bypass)) {
      proxy_log_info("Bypassing proxy for %s (%s)", WebGetProxy_TextForLog(url).c_str(),
                     bypass != nullptr ? bypass : "null");
      *decided = strdup("direct://");
    } else {
      const char* port_scheme = get_port_scheme(get_host_port(proxy, strlen(proxy), 0), scheme);
      *decided = get_url_from_host(port_scheme, proxy);
    }
    free(bypass);
    free(proxy);
  } else if (!proxy_config_get_auto_discover()) {
    *decided = strdup("direct://");
  }
  free(scheme);
  return true;
}

}  // namespace

bool proxy_resolver_global_init() {
  std::lock_guard lock(g_mutex);
  if (g_count == 0) {
    if (!proxy_config_global_init()) return false;
    const proxy_resolver_i_s* backend = proxy_resolver_platform_i();
    if (backend == nullptr || !backend->global_init()) {
      proxy_log_error("No proxy resolver available");
      // Undoes the settings start; the count is still 0, so a later call tries again from the
      // beginning.
      proxy_config_global_cleanup();
      return false;
    }
    if (!backend->is_async) {
      g_pool = threadpool_create(1, 3);
      if (g_pool == nullptr) {
        proxy_log_error("Failed to create thread pool");
        backend->global_cleanup();
        proxy_config_global_cleanup();
        return false;
      }
    }
    g_backend = backend;
    g_queued = new std::set<proxy_resolver_s*>();
  }
  g_count++;
  return true;
}

bool proxy_resolver_global_cleanup() {
  threadpool_s* pool = nullptr;
  const proxy_resolver_i_s* backend = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (g_count == 0) return false;
    if (--g_count > 0) return true;
    pool = g_pool;
    backend = g_backend;
    // New jobs are refused from here. The set has to outlive the join, because running jobs may
    // still erase themselves from it.
    g_pool = nullptr;
  }
  // Joins the running jobs (outside the lock: they take it); the queued
  // ones are freed unrun and answered here.
  threadpool_delete(&pool);
  std::set<proxy_resolver_s*> unrun;
  {
    std::lock_guard lock(g_mutex);
    unrun.swap(*g_queued);
    delete g_queued;
    g_queued = nullptr;
    g_backend = nullptr;
  }
  for (proxy_resolver_s* resolver : unrun) {
    backend->cancel(resolver->object);
    // Drops the reference RunJob would have dropped; the caller may have deleted the handle
    // already, and then this frees it.
    Release(resolver);
  }
  backend->global_cleanup();
  proxy_config_global_cleanup();
  return true;
}

proxy_resolver_s* proxy_resolver_create() {
  const proxy_resolver_i_s* backend = nullptr;
  {
    std::lock_guard lock(g_mutex);
    backend = g_backend;
  }
  if (backend == nullptr) return nullptr;
  auto* resolver = new (std::nothrow) proxy_resolver_s();
  if (resolver == nullptr) return nullptr;
  resolver->backend = backend;
  resolver->object = backend->create();
  if (resolver->object == nullptr) {
    delete resolver;
    return nullptr;
  }
  return resolver;
}

bool proxy_resolver_get_proxies_for_url(proxy_resolver_s* resolver, const char* url) {
  if (resolver == nullptr || url == nullptr || resolver->job_started) return false;
  const proxy_resolver_i_s* backend = resolver->backend;
  resolver->chosen = nullptr;
  free(resolver->decided);
  resolver->decided = nullptr;
  if (!backend->uses_system_config) {
    if (!DecideManually(url, &resolver->decided)) return false;
    if (resolver->decided != nullptr) return true;
  }
  if (backend->is_async) return backend->get_proxies_for_url(resolver->object, url);
  // Held until job_started is set: RunJob takes the same mutex first, so it cannot erase the
  // handle before it is inserted, and cleanup cannot take the pool away in between.
  std::lock_guard lock(g_mutex);
  if (g_pool == nullptr) return false;
  free(resolver->url);
  resolver->url = strdup(url);
  if (resolver->url == nullptr) return false;
  resolver->references++;
  g_queued->insert(resolver);
  if (!threadpool_enqueue(g_pool, resolver, RunJob)) {
    g_queued->erase(resolver);
    // Cannot reach zero, since the caller's own reference remains.
    resolver->references--;
    return false;
  }
  resolver->job_started = true;
  return true;
}

bool proxy_resolver_wait(proxy_resolver_s* resolver, int timeout_ms) {
  if (resolver == nullptr) return false;
  if (resolver->decided != nullptr) {
    resolver->chosen = resolver->decided;
    return true;
  }
  if (!resolver->backend->wait(resolver->object, timeout_ms)) return false;
  // Read only after a successful wait, so get_list answers null while the job is pending.
  resolver->chosen = resolver->backend->get_list(resolver->object);
  return true;
}

const char* proxy_resolver_get_list(proxy_resolver_s* resolver) {
  if (resolver == nullptr) return nullptr;
  if (resolver->decided != nullptr) return resolver->decided;
  return resolver->chosen;
}

int proxy_resolver_get_error(proxy_resolver_s* resolver) {
  if (resolver == nullptr) return -1;
  return resolver->backend->get_error(resolver->object);
}

bool proxy_resolver_delete(proxy_resolver_s** resolver) {
  if (resolver == nullptr || *resolver == nullptr) return true;
  // A job that has not started yet does nothing; a running one finishes
  // with the handle's references.
  if ((*resolver)->job_started) (*resolver)->backend->cancel((*resolver)->object);
  // Frees at once without a pending job; otherwise the job's reference keeps the handle alive
  // until RunJob or the cleanup releases it.
  Release(*resolver);
  *resolver = nullptr;
  return true;
}
