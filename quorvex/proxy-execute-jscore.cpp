// The JavaScriptCore executor. Each object keeps one context in its own
// context group (the group carries the time limit): the helper functions
// and the PAC script are evaluated once, then each call only runs
// FindProxyForURL. A failure or a run past the limit drops the context, so
// the next call starts clean.
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/time.h"
#include "quorvex/dns.h"
#include "quorvex/jscore-internal.h"
#include "quorvex/proxy-execute.h"
#include "quorvex/proxy-log.h"
#include "quorvex/proxy-url.h"

namespace {

using quorvex::jscore::Calls;
using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultLibrary = "libjavascriptcoregtk-4.1.so.0";

// Atomic because a setter may run while other threads evaluate; Arm reads the value afresh for
// each entry into the engine.
std::atomic<int> g_limit_ms{5000};
std::atomic<net_adapter_enumerator> g_enumerate{nullptr};
// Guards g_library, a string that cannot be read while another thread assigns it.
std::mutex g_library_mutex;
std::string g_library = kDefaultLibrary;
// The engine's function table, null until a create has loaded the library. It is not reset
// afterwards, so a library path set later has no effect.
std::atomic<const Calls*> g_js{nullptr};

// The end of the running evaluation on this thread: natives called after it
// answer undefined at once.
thread_local Clock::time_point t_deadline;

// One caller's engine state and last answer. Arm gives the engine this object's address for the
// timeout callback, so the object must stay in place until its group is released.
struct Executor {
  int error = 0;
  char* list = nullptr;
  JSContextGroupRef group = nullptr;
  JSGlobalContextRef context = nullptr;
  std::string script;  // the script evaluated in `context`
  // Cleared by Arm and set by ShouldTerminate; it tells a run stopped at the limit from one that
  // threw.
  bool timed_out = false;
};

// Not null inside the helpers below: an executor exists only after create has stored the table.
const Calls* Js() { return g_js.load(); }

std::string ToText(JSContextRef context, JSValueRef value) {
  const Calls* js = Js();
  // Converting an object can run script code that throws; the exception is dropped and the text
  // comes back empty.
  JSStringRef string = js->ValueToStringCopy(context, value, nullptr);
  if (string == nullptr) return "";
  // The maximum size already counts the terminating null byte, so the buffer needs no extra room.
  const size_t size = js->StringGetMaximumUTF8CStringSize(string);
  std::unique_ptr<char[]> buffer(new char[size]);
  js->StringGetUTF8CString(string, buffer.get(), size);
  js->StringRelease(string);
  return buffer.get();
}

JSValueRef MakeText(JSContextRef context, const char* text) {
  const Calls* js = Js();
  JSStringRef string = js->StringCreateWithUTF8CString(text);
  JSValueRef value = js->ValueMakeString(context, string);
  // The value keeps the string alive by itself; this gives up only the reference from its
  // creation.
  js->StringRelease(string);
  return value;
}

// A native's answer: the text (freed here), undefined for none.
JSValueRef Answer(JSContextRef context, char* text) {
  // Undefined compares equal to null under the script's loose ==, so a failed lookup makes
  // isResolvable false and lets isInNet return early.
  if (text == nullptr) return Js()->ValueMakeUndefined(context);
  JSValueRef value = MakeText(context, text);
  free(text);
  return value;
}

// The clock is steady, so a change of the system time neither shortens nor extends the limit. The
// deadline is per thread, and natives run on the thread that entered the engine.
bool PastDeadline() { return Clock::now() > t_deadline; }

// The resolver is a template argument because the engine takes a plain function pointer, so each
// resolver needs a function of its own.
template <char* (*Resolve)(const char*, int*)>
JSValueRef NativeResolve(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[],
                         JSValueRef*) {
  // The engine can stop script code but not a lookup already under way. Refusing lookups once the
  // deadline has passed keeps a script with many slow names from adding one wait after another.
  if (count != 1 || !Js()->ValueIsString(context, arguments[0]) || PastDeadline()) {
    return Js()->ValueMakeUndefined(context);
  }
  return Answer(context, Resolve(ToText(context, arguments[0]).c_str(), nullptr));
}

template <bool kAll>
JSValueRef NativeMyIp(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  if (PastDeadline()) return Js()->ValueMakeUndefined(context);
  // Loaded once, so the pointer tested for null is the same one that is passed on, even if a
  // setter runs in between.
  net_adapter_enumerator enumerate = g_enumerate.load();
  return Answer(context, my_ip_address_from(enumerate != nullptr ? enumerate : net_adapter_enum, kAll));
}

JSValueRef NativeAlert(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef arguments[],
                       JSValueRef*) {
  // The script's text is passed as an argument, not as the format, so a percent sign in it is
  // printed as it stands. Arguments after the first are ignored.
  if (count > 0) proxy_log_debug("PAC alert: %s", ToText(context, arguments[0]).c_str());
  return Js()->ValueMakeUndefined(context);
}

// The names are the globals that scripts and helper functions call; Prepare installs every entry,
// so a new native only needs a row here.
constexpr struct {
  const char* name;
  JSObjectCallAsFunctionCallback callback;
} kNatives[] = {
    {"dnsResolve", NativeResolve<dns_resolve>},
    {"dnsResolveEx", NativeResolve<dns_resolve_ex>},
    {"myIpAddress", NativeMyIp<false>},
    {"myIpAddressEx", NativeMyIp<true>},
    {"alert", NativeAlert},
};

bool ShouldTerminate(JSContextRef, void* user) {
  // The flag is needed because the engine's own report of a stopped run does not tell Failed why
  // it ended.
  static_cast<Executor*>(user)->timed_out = true;
  return true;
}

void SetProperty(JSContextRef context, const char* name, JSValueRef value) {
  const Calls* js = Js();
  JSStringRef key = js->StringCreateWithUTF8CString(name);
  // DontEnum keeps these globals out of a script's for-in loop over the global object.
  js->ObjectSetProperty(context, js->ContextGetGlobalObject(context), key, value, kJSPropertyAttributeDontEnum,
                        nullptr);
  js->StringRelease(key);
}

JSValueRef GetProperty(JSContextRef context, JSObjectRef object, const char* name) {
  const Calls* js = Js();
  JSStringRef key = js->StringCreateWithUTF8CString(name);
  // An exception thrown while reading is dropped, and a missing property yields undefined, so
  // callers check the type of what they get.
  JSValueRef value = js->ObjectGetProperty(context, object, key, nullptr);
  js->StringRelease(key);
  return value;
}

void PrintException(JSContextRef context, JSValueRef exception) {
  const Calls* js = Js();
  // A script may throw any value. For throw 'x' there is no object and so no message, and the
  // generic error below is logged.
  JSObjectRef object = exception != nullptr && js->ValueIsObject(context, exception)
                           ? js->ValueToObject(context, exception, nullptr)
                           : nullptr;
  JSValueRef message = object != nullptr ? GetProperty(context, object, "message") : nullptr;
  if (message == nullptr || !js->ValueIsString(context, message)) {
    proxy_log_error("Unable to print unknown exception object");
    return;
  }
  JSValueRef line = GetProperty(context, object, "line");
  const int number = line != nullptr && js->ValueIsNumber(context, line)
                         ? static_cast<int>(js->ValueToNumber(context, line, nullptr))
                         : 0;
  printf("EXCEPTION: %s (line %d)\n", ToText(context, message).c_str(), number);
}

// Logs a failed evaluation; a run stopped at the limit has no exception
// worth printing.
void Failed(Executor* executor, const char* failure, JSValueRef exception) {
  // Needs the context still alive, because the exception is read through it. Releasing it is left
  // to proxy_execute_jscore_get_proxies_for_url, once the failure has been passed up.
  proxy_log_error("%s", failure);
  if (executor->timed_out) {
    proxy_log_error("PAC script stopped at its time limit (%d ms)", g_limit_ms.load());
    executor->error = ETIMEDOUT;
  } else {
    PrintException(executor->context, exception);
    executor->error = ENOEXEC;
  }
}

// Copes with a half-built executor and with repeated calls, since each handle is tested and then
// cleared. The error and the list are left alone, so the caller can still ask for the error.
void Release(Executor* executor) {
  const Calls* js = Js();
  if (executor->context != nullptr) js->GlobalContextRelease(executor->context);
  if (executor->group != nullptr) js->ContextGroupRelease(executor->group);
  executor->context = nullptr;
  executor->group = nullptr;
  executor->script.clear();
}

// Arms the time limit for one entry into the engine.
void Arm(Executor* executor) {
  // Read once, so the engine's limit and the natives' deadline agree even if the setting changes
  // meanwhile.
  const int limit = g_limit_ms.load();
  executor->timed_out = false;
  t_deadline = Clock::now() + std::chrono::milliseconds(limit);
  // The engine takes seconds; dividing by 1000.0 keeps fractions, so 1500 ms becomes 1.5. Each
  // entry gets the full limit: a new script arms three times, for the helpers, the script and the
  // call, so 5000 ms allows up to three runs of 5 s.
  Js()->ContextGroupSetExecutionTimeLimit(executor->group, limit / 1000.0, ShouldTerminate, executor);
}

// Evaluates `source`; false with the exception printed and `failure` logged.
bool Evaluate(Executor* executor, const char* source, const char* unloadable, const char* failure) {
  const Calls* js = Js();
  JSStringRef text = js->StringCreateWithUTF8CString(source);
  if (text == nullptr) {
    // The PAC script passes null for this text, so its failure here shows only as ENOMEM.
    if (unloadable != nullptr) proxy_log_error("%s", unloadable);
    executor->error = ENOMEM;
    return false;
  }
  JSValueRef exception = nullptr;
  Arm(executor);
  // The 1 is the number of the first line, so lines in exceptions count from the top of the
  // source.
  js->EvaluateScript(executor->context, text, nullptr, nullptr, 1, &exception);
  js->StringRelease(text);
  // Both are tested, so a stopped run counts as a failure even if it leaves no exception.
  if (exception == nullptr && !executor->timed_out) return true;
  Failed(executor, failure, exception);
  return false;
}

bool Prepare(Executor* executor, const char* script) {
  // The whole text is compared, so any change to the script rebuilds the context. On reuse,
  // globals the script has changed keep their values from one call to the next.
  if (executor->context != nullptr && executor->script == script) return true;
  Release(executor);
  const Calls* js = Js();
  executor->group = js->ContextGroupCreate();
  // The time limit belongs to the group, so a group per executor keeps one object's limit and
  // callback off the others.
  executor->context = executor->group != nullptr ? js->GlobalContextCreateInGroup(executor->group, nullptr) : nullptr;
  if (executor->context == nullptr) {
    proxy_log_error("Failed to create global JS context");
    executor->error = ENOMEM;
    return false;
  }
  for (const auto& native : kNatives) {
    JSStringRef name = js->StringCreateWithUTF8CString(native.name);
    JSObjectRef function = js->ObjectMakeFunctionWithCallback(executor->context, name, native.callback);
    js->StringRelease(name);
    if (function == nullptr) {
      proxy_log_error("Unable to hook native function for %s", native.name);
      executor->error = ENOMEM;
      // The partly built context stays for the moment; the caller releases it on any false.
      return false;
    }
    SetProperty(executor->context, native.name, function);
  }
  // The helpers go first, so the script can use them while it loads and can replace them with its
  // own versions.
  if (!Evaluate(executor, MOZILLA_PAC_JAVASCRIPT, "Unable to load Mozilla's JavaScript PAC utilities",
                "Unable to execute Mozilla's JavaScript PAC utilities") ||
      !Evaluate(executor, script, nullptr, "Unable to execute PAC script")) {
    return false;
  }
  // Stored only after both evaluations succeed, so a script that failed to load is never taken for
  // a loaded one.
  executor->script = script;
  return true;
}

bool CallFindProxyForUrl(Executor* executor, const char* url) {
  const Calls* js = Js();
  JSContextRef context = executor->context;
  // Refreshed for every call, as the context may be much older than the call. The factor 1000.0
  // makes the product a double: 1700000000 s becomes 1.7e12 ms, beyond 32 bits.
  SetProperty(context, "__pacClockMs", js->ValueMakeNumber(context, Time_GetCurrentEncodedGMT() * 1000.0));
  JSValueRef function = GetProperty(context, js->ContextGetGlobalObject(context), "FindProxyForURL");
  JSObjectRef callable = function != nullptr && js->ValueIsObject(context, function)
                             ? js->ValueToObject(context, function, nullptr)
                             : nullptr;
  // Also catches a script that defines FindProxyForURL as something other than a function.
  if (callable == nullptr || !js->ObjectIsFunction(context, callable)) {
    proxy_log_error("Unable to execute FindProxyForURL");
    executor->error = ENOEXEC;
    return false;
  }
  char* shown = get_url_for_script(url);
  char* host = get_url_bare_host(url);
  // When either text cannot be derived, the script gets the URL as it came in instead.
  JSValueRef arguments[2] = {MakeText(context, shown != nullptr ? shown : url),
                             MakeText(context, host != nullptr ? host : url)};
  // The engine has made its own copies, so both texts can be freed before the call.
  free(shown);
  free(host);
  JSValueRef exception = nullptr;
  Arm(executor);
  JSValueRef result = js->ObjectCallAsFunction(context, callable, nullptr, 2, arguments, &exception);
  if (exception != nullptr || executor->timed_out) {
    Failed(executor, "Unable to execute FindProxyForURL", exception);
    return false;
  }
  // A FindProxyForURL that ends without a return yields undefined and is refused here; numbers and
  // objects are not converted to text either.
  if (result == nullptr || !js->ValueIsString(context, result)) {
    proxy_log_error("Incorrect return type from FindProxyForURL");
    executor->error = ENOEXEC;
    return false;
  }
  // Copied out of the engine, so the answer outlives the context and stays valid until the next
  // call or delete.
  executor->list = strdup(ToText(context, result).c_str());
  if (executor->list == nullptr) executor->error = ENOMEM;
  return executor->list != nullptr;
}

// Nothing to do at start: the library is loaded by the first create instead.
bool GlobalInit() { return true; }
bool GlobalCleanup() { return true; }

// Filled by position, so the order must match proxy_execute_i_s. The last two have the same type,
// and swapping them would compile without complaint.
constexpr proxy_execute_i_s kJscore = {
    proxy_execute_jscore_get_proxies_for_url, proxy_execute_jscore_get_list, proxy_execute_jscore_get_error,
    proxy_execute_jscore_create, proxy_execute_jscore_delete, GlobalInit, GlobalCleanup,
};

}  // namespace

const proxy_execute_i_s* proxy_execute_jscore_i() { return &kJscore; }

void* proxy_execute_jscore_create() {
  if (Js() == nullptr) {
    std::string path;
    {
      std::lock_guard lock(g_library_mutex);
      // The path is copied so that the lock is not held during the load.
      path = g_library;
    }
    const Calls* js = quorvex::jscore::Load(path.c_str());
    if (js == nullptr) return nullptr;
    g_js = js;
  }
  // A shortage of memory gives null here rather than an exception.
  return new (std::nothrow) Executor();
}

bool proxy_execute_jscore_delete(void** object) {
  // The caller's pointer is cleared below, so a second delete through it ends here with false.
  if (object == nullptr || *object == nullptr) return false;
  auto* executor = static_cast<Executor*>(*object);
  Release(executor);
  free(executor->list);
  delete executor;
  *object = nullptr;
  return true;
}

bool proxy_execute_jscore_get_proxies_for_url(void* object, const char* script, const char* url) {
  auto* executor = static_cast<Executor*>(object);
  if (executor == nullptr || script == nullptr || url == nullptr) return false;
  // Texts handed out by the list getter for the previous call end here; a caller that needs one
  // longer must copy it.
  free(executor->list);
  executor->list = nullptr;
  executor->error = 0;
  const bool ok = Prepare(executor, script) && CallFindProxyForUrl(executor, url);
  // Any failure, even a wrong return type, drops the context, so the next call loads the helpers
  // and script again.
  if (!ok) Release(executor);
  return ok;
}

const char* proxy_execute_jscore_get_list(void* object) {
  return object != nullptr ? static_cast<Executor*>(object)->list : nullptr;
}

int proxy_execute_jscore_get_error(void* object) {
  // A null object gives -1, which differs from the 0 of an executor without an error.
  return object != nullptr ? static_cast<Executor*>(object)->error : -1;
}

// A run already under way keeps the limit it was armed with.
void proxy_execute_set_time_limit(int milliseconds) { g_limit_ms = milliseconds; }

void proxy_execute_jscore_set_library(const char* path) {
  std::lock_guard lock(g_library_mutex);
  // Null brings back the default name.
  g_library = path != nullptr ? path : kDefaultLibrary;
}

void proxy_execute_set_adapter_enumerator(net_adapter_enumerator enumerate) { g_enumerate = enumerate; }
