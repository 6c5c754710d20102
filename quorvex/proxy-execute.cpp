/*
 * Forwards every call to the one script back end that is chosen at the first start and dropped at
 * the last cleanup. The calls take the pointer under the lock and use it after unlocking, so
 * scripts on different threads do not wait for each other. Objects should therefore be deleted,
 * and calls finished, before the last cleanup.
 */
#include "quorvex/proxy-execute.h"

#include <mutex>

#include "quorvex/proxy-log.h"

namespace {

std::mutex g_mutex;
int g_count = 0;
const proxy_execute_i_s* g_backend = nullptr;

const proxy_execute_i_s* Backend() {
  std::lock_guard lock(g_mutex);
  return g_backend;
}

}  // namespace

bool proxy_execute_global_init() {
  std::lock_guard lock(g_mutex);
  if (g_count == 0) {
    const proxy_execute_i_s* backend = proxy_execute_jscore_i();
    // The count stays 0 on failure, so a later start tries again.
    if (backend == nullptr || !backend->global_init()) return false;
    g_backend = backend;
  }
  g_count++;
  return true;
}

bool proxy_execute_global_cleanup() {
  std::lock_guard lock(g_mutex);
  if (g_count == 0) return false;
  if (--g_count > 0) return true;
  // The back end is set whenever the count is above 0, so no null test is needed.
  g_backend->global_cleanup();
  g_backend = nullptr;
  return true;
}

void* proxy_execute_create() {
  const proxy_execute_i_s* backend = Backend();
  return backend != nullptr ? backend->create() : nullptr;
}

bool proxy_execute_delete(void** object) {
  const proxy_execute_i_s* backend = Backend();
  return backend != nullptr && backend->destroy(object);
}

bool proxy_execute_get_proxies_for_url(void* object, const char* script, const char* url) {
  const proxy_execute_i_s* backend = Backend();
  return backend != nullptr && backend->get_proxies_for_url(object, script, url);
}

const char* proxy_execute_get_list(void* object) {
  const proxy_execute_i_s* backend = Backend();
  return backend != nullptr ? backend->get_list(object) : nullptr;
}

int proxy_execute_get_error(void* object) {
  const proxy_execute_i_s* backend = Backend();
  return backend != nullptr ? backend->get_error(object) : -1;
}
