// AuthenticateAsync: checks one file's code signature against a trust store
// on a worker thread named "AuthenticateAsync" and reports the verdict on
// the thread that polls it.
//
// idle -> Start -> (worker runs) -> Process joins it and calls the completion
// callback -> idle; it may be started again after that. While the security
// switch is off, Start starts no thread and the next Process reports trusted.
// The owner calls Start, Process and Delete from one thread; the worker
// writes only the result, read after the join.
//
// Fatal: null handles, wrong class tags, a second completion callback.
#pragma once

#include <cstdint>

struct AuthenticateAsync;
struct CertStoreInterface;

constexpr uint32_t kAuthenticateAsyncClassTag = 0x316d72f1;

using AuthenticateAsyncCompleteFunction = void (*)(AuthenticateAsync* check, void* user, bool trusted);

// Reference count 1, nothing set.
AuthenticateAsync* AuthenticateAsync_Create();
// Releases the store held before and takes one reference on `store` (null:
// none). True.
bool AuthenticateAsync_SetCertStoreHandle(AuthenticateAsync* check, CertStoreInterface* store);
bool AuthenticateAsync_SetSourcePath(AuthenticateAsync* check, const char* path);
const char* AuthenticateAsync_GetSourcePath(AuthenticateAsync* check);
// Installs the completion callback, once. True.
bool AuthenticateAsync_SetCompleteCallback(AuthenticateAsync* check, void* user,
                                           AuthenticateAsyncCompleteFunction complete);
// Starts the check. False with "Already running" while a worker exists, and
// when no thread can be made ("Unable to create authentication process
// thread"; the callback then reports false at once).
bool AuthenticateAsync_Start(AuthenticateAsync* check);
// Reports a finished check through the callback (polled); true.
bool AuthenticateAsync_Process(AuthenticateAsync* check);
// Whether a verdict waits to be reported (started and not yet reported).
bool AuthenticateAsync_IsPending(AuthenticateAsync* check);
// A line through the handle's log prefix ("AuthenticateAsync"); true.
bool AuthenticateAsync_Log(AuthenticateAsync* check, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Drops the caller's reference and clears the pointer; true when it
// destroyed the handle. The last reference waits up to 120000 ms for a
// running worker ("Timeout waiting on authenticate thread shutdown").
bool AuthenticateAsync_Delete(AuthenticateAsync** check);
