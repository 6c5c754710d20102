// A task's one web request, until the task requests with their retries and
// request arguments exist: one attempt, no retry, no request arguments, no
// signature rules and no cache. The load starts on the next notification
// pass; the body is parsed as JSON (2), XML (3) or by its first character
// (1: "{" or "[" JSON, "<" XML, otherwise YAML). On failure the task gains
// the error of the code (Task_AddErrorFromCode; an HTTP status of 400 or
// more is its own code). The completion runs on a later pass on the main
// thread; the request keeps a reference to its task until then. Starting a
// new request of a task drops the previous one without calling it.
#pragma once

struct Task;

// (task, user, the parsed document or null, web failure code, subcode); code
// 0 is success. The document is borrowed for the call.
using TaskRequestCallback = bool (*)(Task* task, void* user, void* result, int code, int subcode);

bool Task_RequestJSON(Task* task, const char* url, void* user, TaskRequestCallback callback);
bool Task_RequestXML(Task* task, const char* url, void* user, TaskRequestCallback callback);
bool Task_RequestAuto(Task* task, const char* url, void* user, TaskRequestCallback callback);
