// HttpRequest: the script class "QVR.HttpRequest", one HTTP(S) request at a
// time through the native web client (core::WebRequest), with the system's
// proxies and certificate checks, optionally into a file, with a byte range,
// conditional fetching against an existing file and server or proxy
// authentication answered by the credential broker.
//
// Addresses: http: and https: run on the object's own transfer-library multi
// handle, driven by HttpRequest_Process on every pass of the script bridge;
// the skin's content address is answered in-process by the skin request
// pool (no connection). Any other scheme (file:, ftp:, ...) is refused as an
// empty URL is: a page must not read local files through this object.
//
// Files: with a file name the body goes to "<name>.partial"; at a good end
// (no error, or 959 size limit, and a status below 400 other than 304) the
// partial file gets the server's time (Last-Modified) and is renamed over
// the target in one step. Any failure erases only the partial file: the
// target the last good download left stays. A 304 keeps the target as it is.
//
// Notifications (sender: the instance id, delay 0):
//   "HttpRequest"/"Start"       a start was accepted
//   "HttpRequest"/"HeaderDone"  {"httpCode", "responseHeaders"}
//   "HttpRequest"/"Complete"    {"httpCode", "httpStatus", "errorCode",
//                               "errorCodeEx"}; a refused start (running
//                               already, empty or unusable URL) completes
//                               with httpCode 400 and error 0
//
// Ownership: HttpRequest_Create returns one reference; the last
// HttpRequest_Release destroys the object (with cleanup set, the partial
// file and the target are erased). Each object keeps the transfer library
// initialised while it lives.
//
// Threading: main thread only. Null handles ("Pointer is NULL") and handles
// of another class ("Class mismatch pointer ...") are fatal.
#pragma once

#include <cstdint>
#include <string>

#include "core/interop/interop.h"

struct HttpRequest;

constexpr uint32_t kHttpRequestClassTag = 0xc9baa715;

// Idle, one reference, tracked under a new instance id.
HttpRequest* HttpRequest_Create();
// Drops the reference in *request and clears it; the remaining count.
int HttpRequest_Release(HttpRequest** request);
const char* HttpRequest_GetInstanceId(HttpRequest* request);

// Settings, kept between requests.
bool HttpRequest_SetUrl(HttpRequest* request, const char* url);
std::string HttpRequest_GetUrl(HttpRequest* request);
// 1..6: GET, POST, PUT, DELETE, HEAD, OPTIONS; false for others.
bool HttpRequest_SetType(HttpRequest* request, int type);
int HttpRequest_GetType(HttpRequest* request);
// Seconds for the whole transfer; 0 none.
bool HttpRequest_SetTimeout(HttpRequest* request, int seconds);
int HttpRequest_GetTimeout(HttpRequest* request);
// Bytes; 0 none. A body beyond it ends in 959.
bool HttpRequest_SetLimitBodySize(HttpRequest* request, int64_t bytes);
int64_t HttpRequest_GetLimitBodySize(HttpRequest* request);
bool HttpRequest_SetAllowProxy(HttpRequest* request, bool allow);
bool HttpRequest_GetAllowProxy(HttpRequest* request);
bool HttpRequest_SetLimitRedirects(HttpRequest* request, int limit);
int HttpRequest_GetLimitRedirects(HttpRequest* request);
// A verbose transfer log for this request.
bool HttpRequest_SetLogging(HttpRequest* request, bool logging);
// Null bytes or 0 length clear the body.
bool HttpRequest_SetPostData(HttpRequest* request, const void* bytes, int length);
bool HttpRequest_AppendPostData(HttpRequest* request, const void* bytes, int length);
// first 0 and last 0: none; last 0: from first to the end.
bool HttpRequest_SetByteRange(HttpRequest* request, int64_t first, int64_t last);
// Replaces an earlier value; false for names or values with CR, LF or NUL.
bool HttpRequest_SetHeaderValue(HttpRequest* request, const char* name, const char* value);
// The value sent with the last request when there is one; else the value
// set ("Range": the text the byte range makes, empty without one).
std::string HttpRequest_GetHeaderValue(HttpRequest* request, const char* name);
// The request header block of the last attempt.
std::string HttpRequest_GetHeader(HttpRequest* request);
// The expanded, normalised name without a trailing separator, its folder
// with links resolved when it exists (empty: the body stays in memory);
// true.
bool HttpRequest_SetFileName(HttpRequest* request, const char* name);
std::string HttpRequest_GetFileName(HttpRequest* request);
// "<file name>.partial"; empty without a file name.
std::string HttpRequest_GetPartialFileName(HttpRequest* request);
// Send If-Modified-Since from the target's time.
bool HttpRequest_SetUseCache(HttpRequest* request, bool use);
bool HttpRequest_GetUseCache(HttpRequest* request);
// Answer a 401 through the credential broker (off: 972 at once).
bool HttpRequest_SetAllowAuthentication(HttpRequest* request, bool allow);
bool HttpRequest_GetAllowAuthentication(HttpRequest* request);
// Erase the target and the partial file when the object goes.
bool HttpRequest_SetCleanup(HttpRequest* request, bool cleanup);
bool HttpRequest_GetCleanup(HttpRequest* request);

// Response side (of the running or last request).
bool HttpRequest_HasResponseHeader(HttpRequest* request, const char* name);
std::string HttpRequest_GetResponseHeaderValue(HttpRequest* request, const char* name);
// The response header block without leading CR and LF characters; Base64
// once HttpRequest_GetResponseHeaderSize was called on the object.
std::string HttpRequest_GetResponseHeader(HttpRequest* request);
// Length of the plain block; from now on the block is answered in Base64.
int HttpRequest_GetResponseHeaderSize(HttpRequest* request);
int HttpRequest_GetHttpCode(HttpRequest* request);
// The reason text of the status line; empty without one.
std::string HttpRequest_GetHttpStatus(HttpRequest* request);
int64_t HttpRequest_GetContentLength(HttpRequest* request);
// Size of the in-memory body (0 for a request into a file).
int64_t HttpRequest_GetBodySize(HttpRequest* request);
int64_t HttpRequest_GetFilePosition(HttpRequest* request);
// A view into the in-memory body: false unless 0 <= offset < body size;
// *count = min(length, size - offset). The view lives until the next start.
bool HttpRequest_GetBody(HttpRequest* request, int64_t offset, int length, const uint8_t** bytes, int* count);

// Starts the request (see the notifications above); false only when the
// request cannot be prepared or handed over.
bool HttpRequest_Start(HttpRequest* request);
// One step of a running request on the object's multi handle; true.
bool HttpRequest_Process(HttpRequest* request);
// Steps the request until it ends, waiting for network events in between,
// at most for the request's timeout (30 s without one); then it keeps
// running. A request to the content address or one waiting for a credential
// answer can only move on in later main-thread passes: it returns at once
// (WARNING). True.
bool HttpRequest_WaitForRequest(HttpRequest* request);
// A running request stops and completes with error 956 (once). True.
bool HttpRequest_Abort(HttpRequest* request);
// Idle and the request reset, without a notification. True.
bool HttpRequest_Reset(HttpRequest* request);

// The binding (InteropInvokeFunc).
bool HttpRequest_Invoke(void* object, void* arguments, void* result);
// A new object for the bridge with its invoke, release and process
// (HttpRequest_Process) functions; its instance id is the object as text.
// True.
bool HttpRequest_CreateScriptInstance(void** object, InteropInvokeFunc* invoke, InteropReleaseFunc* release,
                                      InteropProcessFunc* process);
