// Task requests: a task's download of one document through the document
// loader (core/web/asynchttp.h), with the task's request arguments applied
// to every attempt, failures added as task errors, and up to three retries
// after 15, 30 and 60 s ("file" URLs are tried once).
//
// Arguments read from the task for every attempt (macros expanded):
// "timeout" (whole seconds, when above 0), "allowProxy", "allowResume",
// "allowGzip", "limitBodySize" (bytes), "headers" (name -> value, each
// replacing a header of that name), "cookies" (name -> value, for the
// request URL's host). Read once: "cache" (the response cache store to use)
// and "store" (the trust stores of a signed download; the task's default
// store without it).
//
// A task holds at most one request: a new one deletes the previous one
// without calling it; completing or deleting the task deletes it. A request
// deleted before it is over while its task has completed calls its callback
// once more with 956 ("UserAbort").
//
// The load starts on a later notification pass, once the task's
// authenticate callback agreed (it decides whether the document must be
// signed); a task without one never loads.
//
// Threads: main thread only.
#pragma once

struct Task;

namespace core {
class WebRequest;
}

// The outcome of a request: the loaded document (owned by the request, valid
// during the call), and 0 or the web failure code with its sub-code.
using TaskRequestCallback = void (*)(Task* task, void* user, void* result, int code, int subcode);

// Start a request for `url` read as JSON, XML, or by its extension or
// content type; true.
bool Task_RequestJSON(Task* task, const char* url, void* user, TaskRequestCallback callback);
bool Task_RequestXML(Task* task, const char* url, void* user, TaskRequestCallback callback);
bool Task_RequestAuto(Task* task, const char* url, void* user, TaskRequestCallback callback);
// Applies the task's verbose level and request arguments to one request;
// true.
bool Task_RequestConfig(Task* task, core::WebRequest* request);

namespace workflow::impl {

// Deletes the task's request, if any; `notify` calls its callback with 956
// when it was not over.
void TaskRequestDrop(Task* task, bool notify);
// Deletes every request left, without calling any callback: the tear-down
// of the workflow runtime, for tasks that outlive it (a run still waiting
// for its retry at quit). Their transfers and observers go before the
// notification center does.
void TaskRequestDropAll();

}  // namespace workflow::impl
