// One-attempt task requests over the web client's request pool.
#include "workflow/standin/task-request.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/formats/xml.h"
#include "core/formats/yaml.h"
#include "core/notify/notification.h"
#include "core/web/webget-errors.h"
#include "core/web/webrequest.h"
#include "workflow/task/task.h"

namespace {

constexpr const char* kSender = "TaskRequestStandin";

// One request from Request() to its completion. The web request is given this object's address as
// observer, so the object must not move; the list therefore holds pointers. The request member
// stays null until the first pass starts it.
struct Pending : core::WebRequest::Observer {
  Task* task = nullptr;  // one reference
  void* user = nullptr;
  TaskRequestCallback callback = nullptr;
  int kind = 1;
  std::string url;
  std::unique_ptr<core::WebRequest> request;
  bool started = false;
  bool done = false;

  // Only sets the flag; OnPass does the completion.
  void RequestDone(core::WebRequest*) override { done = true; }
};

std::vector<std::unique_ptr<Pending>>& Requests() {
  static std::vector<std::unique_ptr<Pending>> requests;
  return requests;
}

// The parse error code of the format, 0 when the body parsed.
int Parse(int kind, std::string_view body, void* document, int* subcode) {
  // Kind 1 is resolved to 2, 3 or 4 here: "  <a/>" has the lead '<' and becomes 3. An empty or
  // all-blank body gets the lead '\0' and goes to the YAML reader.
  if (kind == 1) {
    const size_t first = body.find_first_not_of(" \t\r\n");
    const char lead = first == std::string_view::npos ? '\0' : body[first];
    kind = lead == '{' || lead == '[' ? 2 : lead == '<' ? 3 : 4;
  }
  if (kind == 2) {
    core::JSON json(document);
    if (json.Load(body.data(), body.size())) return 0;
    *subcode = json.GetLastError();
    return kWebGetErrorJSON;
  }
  if (kind == 3) {
    core::XML xml(document);
    if (xml.Load(body.data(), body.size())) return 0;
    *subcode = xml.GetLastError();
    return kWebGetErrorXML;
  }
  core::YAML yaml(document);
  if (yaml.Load(body)) return 0;
  *subcode = yaml.GetLastError();
  return kWebGetErrorYAML;
}

// Reduces the outcome to one code and reports it. A code from the web request wins over the HTTP
// status; code 0 with status 404 becomes 404, and the body is parsed only while the code is still
// 0. The task gains its error before the callback runs, so the callback can already see it.
void Finish(Pending& pending) {
  int code = 0;
  int subcode = 0;
  pending.request->GetErrorCode(&code, &subcode);
  const int status = pending.request->GetHttpCode();
  if (code == 0 && status >= 400) code = status;
  void* document = Dictionary_Create();
  if (code == 0) {
    const std::vector<uint8_t>* stream = pending.request->GetStream();
    // A missing stream counts as an empty body and still goes through the parser.
    const std::string body = stream == nullptr ? std::string() : std::string(stream->begin(), stream->end());
    code = Parse(pending.kind, body, document, &subcode);
  }
  if (code != 0) Task_AddErrorFromCode(pending.task, code, subcode);
  pending.callback(pending.task, pending.user, code == 0 ? document : nullptr, code, subcode);
  Dictionary_Release(&document);
}

bool OnPass(void*, const char*, const char*, const char*, void*) {
  auto& requests = Requests();
  // Finished entries leave the shared list before their callbacks run, because a callback may
  // start another request and so change that list.
  std::vector<std::unique_ptr<Pending>> finished;
  for (auto& pending : requests) {
    if (!pending->started) {
      pending->started = true;
      pending->request.reset(core::WebRequest::Create("TaskRequest", pending.get(), nullptr));
      pending->request->SetUrl(pending->url.c_str());
      if (!pending->request->Enqueue()) {
        // A request that cannot be queued is marked done here, so it completes with a network
        // error in this same pass.
        pending->request->SetErrorCode(kWebGetErrorNetwork, 0);
        pending->done = true;
      }
    }
    // The move leaves a null entry behind, which the erase below removes.
    if (pending->done) finished.push_back(std::move(pending));
  }
  std::erase_if(requests, [](const std::unique_ptr<Pending>& pending) { return pending == nullptr; });
  // Stops the passes when nothing is waiting. This comes before the callbacks, so that a request
  // made inside one finds the list empty and registers the observer again.
  if (requests.empty()) NotificationCenter_RemoveProcessObserver(kSender, nullptr, OnPass);
  for (auto& pending : finished) {
    Finish(*pending);
    // The reference is given back only after Finish, which still uses the task.
    Task_Release(&pending->task);
  }
  return true;
}

// Cancels what the task has in the list, without a callback. Entries OnPass has already moved out
// are not reached and still complete.
void Drop(Task* task) {
  auto& requests = Requests();
  for (auto& pending : requests) {
    if (pending->task != task) continue;
    if (pending->request) pending->request->Dequeue();
    Task_Release(&pending->task);
    pending.reset();
  }
  std::erase_if(requests, [](const std::unique_ptr<Pending>& pending) { return pending == nullptr; });
}

bool Request(Task* task, const char* url, void* user, TaskRequestCallback callback, int kind) {
  CHECK_POINTER(task);
  CHECK_POINTER(url);
  CHECK_POINTER(callback);
  Drop(task);
  auto pending = std::make_unique<Pending>();
  pending->task = Task_AddRef(task);
  // The user pointer is kept as it is and must stay valid until the callback or a drop, while the
  // URL is copied.
  pending->user = user;
  pending->callback = callback;
  pending->kind = kind;
  pending->url = url;
  if (Requests().empty()) NotificationCenter_AddProcessObserver(kSender, nullptr, OnPass);
  Requests().push_back(std::move(pending));
  return true;
}

}  // namespace

bool Task_RequestJSON(Task* task, const char* url, void* user, TaskRequestCallback callback) {
  return Request(task, url, user, callback, 2);
}

bool Task_RequestXML(Task* task, const char* url, void* user, TaskRequestCallback callback) {
  return Request(task, url, user, callback, 3);
}

bool Task_RequestAuto(Task* task, const char* url, void* user, TaskRequestCallback callback) {
  return Request(task, url, user, callback, 1);
}
