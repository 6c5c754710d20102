// Task requests: attempts, their arguments, retries and the completion.
#include "workflow/task/task-request.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/core-class.h"
#include "core/runtime/printable.h"
#include "core/runtime/time.h"
#include "core/web/asynchttp.h"
#include "core/web/url.h"
#include "core/web/webcache.h"
#include "core/web/webget-errors.h"
#include "core/web/webrequest.h"
#include "core/trust/cert-store-list.h"
#include "core/trust/cert-store.h"
#include "workflow/task/task-internal.h"
#include "workflow/task/task.h"

namespace {

// Runs at most one document download per task, from queued request to final callback. Start wires
// a loader to a TaskRequest, registers OnPass as a process observer and stores the request in the
// Requests map; nothing is loaded yet. Later passes call OnPass, which waits, authenticates and
// starts the load. The loader calls back into BuildAttempt to set up a web request and into
// AttemptFailed to choose between kGiveUp and kRetryAt. Once the loader is complete, Finish
// reports the outcome and deletes the request. Removing the map entry and destroying its
// TaskRequest is what ends a request, early or not.
constexpr int kGiveUp = 5;
constexpr int kRetryAt = 4;

// The loader and the notification center hold this object's raw address as their user pointer, so
// it lives on the heap behind a unique_ptr and must not be copied or moved.
struct TaskRequest : core::Trackable {
  Task* task = nullptr;
  core::AsyncHTTPStruct loader;
  CertStoreInterface* stores = nullptr;  // one reference, borrowed by the loader
  // Negative means no limit, see AttemptFailed.
  int16_t max_retries = 3;
  std::string url;
  void* user = nullptr;
  TaskRequestCallback callback = nullptr;
  bool started = false;

  ~TaskRequest() {
    // Must go first: a pass that ran after the destructor would hand OnPass a dead request.
    NotificationCenter_RemoveProcessObserver(nullptr, this, OnPass);
    if (stores != nullptr) CertStoreInterface_Release(&stores);
  }
  static bool OnPass(void* user, const char*, const char*, const char*, void*);
};

// The request of each task (main thread). Never destroyed by the exit
// handlers: a request observes the notification center, which is gone by
// then; the workflow runtime's tear-down drops what is left
// (TaskRequestDropAll).
std::unordered_map<Task*, std::unique_ptr<TaskRequest>>& Requests() {
  static auto* requests = new std::unordered_map<Task*, std::unique_ptr<TaskRequest>>();
  return *requests;
}

// The loader's flag counts only after a load was started, so a request still waiting for
// authentication is not over.
bool IsOver(TaskRequest* request) { return request->started && request->loader.complete_; }

// Ends a request that is over: its callback, then it goes.
void Finish(Task* task) {
  auto found = Requests().find(task);
  if (found == Requests().end()) return;
  // Taken out of the map before the callback runs, so the callback may start a new request for the
  // same task without destroying this one. The local owner keeps the loaded document alive until
  // the callback returns.
  std::unique_ptr<TaskRequest> request = std::move(found->second);
  Requests().erase(found);
  int code = 0;
  int subcode = 0;
  core::AsyncHTTP_GetLastError(&request->loader, &code, &subcode);
  if (request->callback != nullptr) {
    request->callback(task, request->user, core::AsyncHTTP_GetDictionaryHandle(&request->loader), code, subcode);
  }
}

// One polling step, passing over the waiting states in order. A started request that is neither
// complete nor alive falls through to the same authentication and load as a new one, so a retry
// asks the authenticate callback again.
bool TaskRequest::OnPass(void* user, const char*, const char*, const char*, void*) {
  auto* request = static_cast<TaskRequest*>(user);
  // Copied out because the request may be deleted below while the task is still needed.
  Task* task = request->task;
  if (IsOver(request)) {
    Finish(task);
    return true;
  }
  if (core::AsyncHTTP_IsAlive(&request->loader)) return true;
  if (Time_GetCurrent() < request->loader.resume_time_) return true;
  void* callback_user = nullptr;
  void* function = nullptr;
  // Without an authenticate callback the request stays queued and is looked at again on the next
  // pass.
  if (!CallbackBase_GetReal(&task->authenticate_callback, &callback_user, &function)) return true;
  bool required = false;
  if (!reinterpret_cast<TaskAuthenticateCallback>(function)(task, callback_user, &required)) {
    // Refused: the task ends without a document.
    workflow::impl::TaskRequestDrop(task, false);
    // The request is already gone here, dropped without its own callback; only the local task
    // pointer may be used.
    Task_Complete(task, nullptr);
    return true;
  }
  // Set before the load, so that IsOver also accepts a load that completes inside this call.
  request->started = true;
  core::AsyncHTTP_Load(&request->loader, request->url, required);
  return true;
}

// Clearing empties the whole error list, so after several failed attempts the task shows the
// errors of the last one only.
bool BuildAttempt(core::AsyncHTTPStruct*, void* user, core::WebRequest* web) {
  Task* task = static_cast<TaskRequest*>(user)->task;
  // An attempt starts without the errors of the one before.
  Task_ClearErrors(task);
  return Task_RequestConfig(task, web);
}

// With max_retries 3, attempts 0, 1 and 2 wait 15, 30 and 60 s, and attempt 3 gives up. The error
// is added before that choice, so the final failure reaches the task too.
int AttemptFailed(core::AsyncHTTPStruct*, void* user, int attempt, int, int code, int subcode, double& resume) {
  auto* request = static_cast<TaskRequest*>(user);
  Task_AddErrorFromCode(request->task, code, subcode);
  if (URL_CompareProtocol(request->url.c_str(), "file")) return kGiveUp;
  if (request->max_retries >= 0 && attempt >= request->max_retries) return kGiveUp;
  // The exponent stops at 8, which caps the wait at 15 * 256 = 3840 s when many or unlimited
  // retries are set. A negative attempt retries without delay.
  const double delay = attempt < 0 ? 0 : 15.0 * std::pow(2.0, std::min(attempt, 8));
  Task_Log(request->task, "Waiting for retry %.02fs (%d/%d)", delay, attempt + 1, request->max_retries);
  resume = Time_GetCurrent() + delay;
  return kRetryAt;
}

bool LogThroughTask(void* user, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 1023 characters.
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line goes in as an argument, not as the format, so a percent sign in it, as in an
  // escaped URL, is not read as a conversion.
  Task_Log(static_cast<Task*>(user), "%s", line);
  return true;
}

// The task's "store" argument (a name or a list of names), else its
// default store.
CertStoreInterface* StoresOf(Task* task) {
  CertStoreList* list = CertStoreList_Create();
  Task_GetCertStoreListArgument(task, "store", Task_GetDefaultCertStore(task), list);
  CertStoreInterface* stores = CertStoreList_GetInterfaceHandle(list);
  // The interface handle is used after the list is released; its reference passes to the caller,
  // and ~TaskRequest gives it back.
  CertStoreList_Release(&list);
  return stores;
}

bool Start(Task* task, const char* url, void* user, TaskRequestCallback callback, core::AsyncHttpParser kind) {
  workflow::impl::CheckTask(task);
  CHECK_POINTER(url);
  CHECK_MAIN_THREAD();
  workflow::impl::TaskRequestDrop(task, false);
  auto request = std::make_unique<TaskRequest>();
  request->task = task;
  request->url = URL_FixPath(url, false);
  request->user = user;
  request->callback = callback;
  if (const std::optional<std::string> cache = Task_GetStringArgument(task, "cache"); cache && !cache->empty()) {
    request->loader.cache_store_ = core::WebCacheStore::Add(*cache);
  }
  request->stores = StoresOf(task);
  core::AsyncHTTP_SetParser(&request->loader, kind);
  core::AsyncHTTP_SetCertStoreHandle(&request->loader, request->stores);
  core::AsyncHTTP_SetErrorCallback(&request->loader, request.get(), AttemptFailed);
  core::AsyncHTTP_SetRequestBuildCallback(&request->loader, request.get(), BuildAttempt);
  // This callback gets the task as its user pointer, while the two above get the request.
  core::AsyncHTTP_SetLogCallback(&request->loader, task, LogThroughTask);
  NotificationCenter_AddProcessObserver(nullptr, request.get(), TaskRequest::OnPass);
  // Moving the unique_ptr leaves the object where it is, so the addresses registered above stay
  // valid. The slot is free because the previous request was dropped first.
  Requests()[task] = std::move(request);
  return true;
}

}  // namespace

bool Task_RequestJSON(Task* task, const char* url, void* user, TaskRequestCallback callback) {
  return Start(task, url, user, callback, core::AsyncHttpParser::kJSON);
}

bool Task_RequestXML(Task* task, const char* url, void* user, TaskRequestCallback callback) {
  return Start(task, url, user, callback, core::AsyncHttpParser::kXML);
}

bool Task_RequestAuto(Task* task, const char* url, void* user, TaskRequestCallback callback) {
  return Start(task, url, user, callback, core::AsyncHttpParser::kAutomatic);
}

bool Task_RequestConfig(Task* task, core::WebRequest* request) {
  workflow::impl::CheckTask(task);
  CHECK_POINTER(request);
  request->printable().SetVerboseLevel(Task_IsVerbose(task) ? 0x7FFFFFFF : -2);
  double number = 0;
  // An absent or non-positive number leaves the request's own value in place; a fraction is cut,
  // so 2.9 becomes 2.
  if (Task_GetNumberArgument(task, "timeout", &number) && number > 0) request->timeout_ = static_cast<int>(number);
  bool flag = false;
  if (Task_GetBooleanArgument(task, "allowProxy", &flag)) request->allow_proxy_ = flag;
  if (Task_GetBooleanArgument(task, "allowResume", &flag)) request->SetAllowResume(flag);
  if (Task_GetBooleanArgument(task, "allowGzip", &flag)) request->allow_gzip_ = flag;
  if (Task_GetNumberArgument(task, "limitBodySize", &number) && number > 0) {
    request->limit_body_size_ = static_cast<int64_t>(number);
  }
  void* headers = Dictionary_Create();
  Task_GetDictionaryArgument(task, "headers", headers);
  struct Context {
    Task* task;
    core::WebRequest* request;
    std::string host;
  } context{task, request, std::string(URL_ParseHost(request->GetUrl().c_str(), true))};
  Dictionary_EnumerateKeyString(headers, &context, [](void* user, const char* key, const char* text) {
    auto* c = static_cast<Context*>(user);
    // Only the value is expanded; the key is used as written.
    const std::string value = Task_ExpandString(c->task, text);
    c->request->SetHeaderValue(key, value.c_str(), true);
    return true;
  });
  void* cookies = Dictionary_Create();
  if (Task_GetDictionaryArgument(task, "cookies", cookies)) {
    // A cookie belongs to the host asked: with an empty domain it would go
    // to every server a redirect leads to.
    Dictionary_EnumerateKeyString(cookies, &context, [](void* user, const char* key, const char* text) {
      auto* c = static_cast<Context*>(user);
      const std::string value = Task_ExpandString(c->task, text);
      c->request->CookieSet(key, value.c_str(), c->host.c_str());
      return true;
    });
  }
  Dictionary_Release(&cookies);
  Dictionary_Release(&headers);
  return true;
}

namespace workflow::impl {

// With notify, a request that never started is also reported as aborted. One that is over but not
// yet picked up by OnPass goes silently.
void TaskRequestDrop(Task* task, bool notify) {
  auto found = Requests().find(task);
  if (found == Requests().end()) return;
  std::unique_ptr<TaskRequest> request = std::move(found->second);
  Requests().erase(found);
  if (notify && !IsOver(request.get()) && request->callback != nullptr) {
    request->callback(task, request->user, core::AsyncHTTP_GetDictionaryHandle(&request->loader),
                      kWebGetErrorUserAbort, 0);
  }
}

void TaskRequestDropAll() {
  CHECK_MAIN_THREAD();
  while (!Requests().empty()) {
    // Dropped one at a time: a request's end may start or end others.
    auto first = Requests().begin();
    // The entry is erased before the request is destroyed at the end of the loop body, so the map
    // is consistent while the destructor runs.
    std::unique_ptr<TaskRequest> request = std::move(first->second);
    Requests().erase(first);
  }
}

}  // namespace workflow::impl
