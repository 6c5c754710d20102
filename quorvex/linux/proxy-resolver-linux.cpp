// The Linux resolver back end: runs on the resolver's pool. It fetches the
// configured PAC script (cached 300 s, a failure 30 s), evaluates it in
// this thread's executor and turns the answer into a proxy list. A script
// that ran past its time limit answers ETIMEDOUT at once for 60 s. No
// auto-discovery: without a PAC URL the answer is EINVAL.
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "core/runtime/time.h"
#include "core/web/webget-proxy.h"
#include "quorvex/event.h"
#include "quorvex/proxy-config.h"
#include "quorvex/proxy-execute.h"
#include "quorvex/proxy-list.h"
#include "quorvex/proxy-log.h"
#include "quorvex/proxy-resolver.h"

namespace {

constexpr double kScriptLifetime = 300;
constexpr double kFailureLifetime = 30;
constexpr double kTimedOutLifetime = 60;

struct Resolution {
  std::mutex mutex;
  event_s* event = nullptr;
  int error = 0;
  bool has_list = false;
  std::string list;
  bool running = false;
  bool answered = false;
  bool cancelled = false;
};

struct CachedScript {
  int error = 0;
  std::string text;
  double expires = 0;
  double timed_out_until = 0;
};

std::mutex g_cache_mutex;
std::map<std::string, CachedScript> g_cache;

// The executor of this pool thread, kept while the thread lives.
struct ThreadExecutor {
  void* object = nullptr;
  ~ThreadExecutor() { proxy_execute_delete(&object); }
};
thread_local ThreadExecutor t_executor;

// The script of `url` from the cache or fetched now; 0 or the fetch error.
int Script(const std::string& url, std::string* text) {
  const double now = Time_GetCurrent();
  {
    std::lock_guard lock(g_cache_mutex);
    auto found = g_cache.find(url);
    if (found != g_cache.end() && found->second.expires > now) {
      if (found->second.timed_out_until > now) return ETIMEDOUT;
      *text = found->second.text;
      return found->second.error;
    }
  }
  CachedScript fetched;
  if (proxy_resolver_fetch_script(url.c_str(), &fetched.text) != 0) {
    proxy_log_warn("Unable to fetch the proxy auto-config script (%s)", WebGetProxy_TextForLog(url).c_str());
    fetched.error = EIO;
    fetched.text.clear();
  }
  fetched.expires = now + (fetched.error == 0 ? kScriptLifetime : kFailureLifetime);
  std::lock_guard lock(g_cache_mutex);
  *text = fetched.text;
  const int error = fetched.error;
  g_cache[url] = std::move(fetched);
  return error;
}

void MarkTimedOut(const std::string& url) {
  std::lock_guard lock(g_cache_mutex);
  if (auto found = g_cache.find(url); found != g_cache.end()) {
    found->second.timed_out_until = Time_GetCurrent() + kTimedOutLifetime;
  }
}

// The answer for `url`: 0 with the list, or the error.
int Resolve(const char* url, std::string* list) {
  char* pac = proxy_config_get_auto_config_url();
  if (pac == nullptr) {
    proxy_log_error("Auto configuration url not specified");
    return EINVAL;
  }
  const std::string pac_url = pac;
  free(pac);
  std::string script;
  if (int error = Script(pac_url, &script); error != 0) return error;
  if (t_executor.object == nullptr) t_executor.object = proxy_execute_create();
  if (t_executor.object == nullptr) return ENOSYS;
  if (!proxy_execute_get_proxies_for_url(t_executor.object, script.c_str(), url)) {
    const int error = proxy_execute_get_error(t_executor.object);
    if (error == ETIMEDOUT) MarkTimedOut(pac_url);
    return error != 0 ? error : ENOEXEC;
  }
  return proxy_list_from_pac(proxy_execute_get_list(t_executor.object), list);
}

// Stores the answer unless one is there, then wakes every waiter.
void Answer(Resolution* resolution, int error, const std::string* list) {
  {
    std::lock_guard lock(resolution->mutex);
    if (resolution->answered) return;
    resolution->answered = true;
    resolution->error = error;
    resolution->has_list = error == 0 && list != nullptr;
    if (resolution->has_list) resolution->list = *list;
  }
  event_set(resolution->event);
  WebGetProxy_Answered();
}

bool GetProxiesForUrl(void* object, const char* url) {
  auto* resolution = static_cast<Resolution*>(object);
  {
    std::lock_guard lock(resolution->mutex);
    if (resolution->cancelled || resolution->running || resolution->answered) return false;
    resolution->running = true;
  }
  std::string list;
  const int error = Resolve(url, &list);
  Answer(resolution, error, &list);
  return error == 0;
}

const char* GetList(void* object) {
  auto* resolution = static_cast<Resolution*>(object);
  return resolution->has_list ? resolution->list.c_str() : nullptr;
}

int GetError(void* object) { return static_cast<Resolution*>(object)->error; }

bool Wait(void* object, int timeout_ms) { return event_wait(static_cast<Resolution*>(object)->event, timeout_ms); }

bool Cancel(void* object) {
  auto* resolution = static_cast<Resolution*>(object);
  bool unanswered = false;
  {
    std::lock_guard lock(resolution->mutex);
    resolution->cancelled = true;
    unanswered = !resolution->running && !resolution->answered;
  }
  if (unanswered) Answer(resolution, ECANCELED, nullptr);
  return true;
}

void* Create() {
  auto* resolution = new (std::nothrow) Resolution();
  if (resolution == nullptr) return nullptr;
  resolution->event = event_create();
  if (resolution->event == nullptr) {
    delete resolution;
    return nullptr;
  }
  return resolution;
}

bool Destroy(void** object) {
  if (object == nullptr || *object == nullptr) return false;
  auto* resolution = static_cast<Resolution*>(*object);
  event_delete(&resolution->event);
  delete resolution;
  *object = nullptr;
  return true;
}

bool GlobalInit() { return true; }

bool GlobalCleanup() {
  std::lock_guard lock(g_cache_mutex);
  g_cache.clear();
  return true;
}

constexpr proxy_resolver_i_s kLinuxResolver = {
    GetProxiesForUrl, GetList, GetError, Wait, Cancel, Create, Destroy, 0, 0, GlobalInit, GlobalCleanup,
};

}  // namespace

const proxy_resolver_i_s* proxy_resolver_platform_i() { return &kLinuxResolver; }
