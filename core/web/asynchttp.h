// core::AsyncHTTPStruct: loads one URL into a Dictionary. A load issues a
// core::WebRequest, checks an expected digest of the body, parses it as JSON
// (optionally a signed JSON document), XML or YAML, follows the document's
// "include" list by loading further documents into the same Dictionary, and
// reports the outcome through callbacks on an event queue. A loaded
// document can be written back to a file.
//
// Outcome codes (core/web/webget-errors.h): 990 nothing loaded yet; 979 the
// digest does not match; 987 JSON read or write failed or the signature was
// refused (sub-code: the JSON reader's error, 9 malformed signature, 10 not
// verified); 992 XML or YAML read failed, or XML write; 993 YAML write; 959
// over the size limit; 962 nothing to save; 964 the file could not be
// written (sub-code: system error); 976 an include refused; an HTTP status
// other than 200; the request's own codes.
//
// Includes: each text of the document's "include" list is resolved against
// the document's URL and loaded with the same parser kind, cache store,
// certificate store and event queue; the results are merged over the
// document in list order and "include" is removed. Includes must stay with
// the first document's scheme, host and port (for file: inside its
// directory), are taken as written (no macros, no rewrite rules), are
// followed at most 8 deep and 64 per load, and never load a URL twice; a
// refused one fails the load with 976. Includes of a document trusted by its
// digest must verify their signatures.
//
// A load whose body does not parse, verify or build forgets the cached copy
// of that answer (WebRequest::CacheForget): its retry fetches the document
// again.
//
// Saving writes into a temporary sibling that replaces the file only once
// it is complete: a failed save keeps the old file.
//
// Owners drive retries by polling: when complete_ is set they take the
// outcome; while busy they wait; otherwise, once resume_time_ has come,
// they load again.
//
// Threads: AsyncHTTP_Load and AsyncHTTP_Save may be called from any thread;
// requests run on the main thread; parse, include, callback and completion
// steps run on event_queue_ (the main thread's queue when null). The
// certificate store is borrowed: the owner keeps it alive while it is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/aio/meter.h"
#include "core/runtime/printable.h"
#include "core/web/webrequest.h"

struct EventQueue;
struct HashInterface;
struct CertStoreInterface;

namespace core {

class JSON;
class XML;
class YAML;
class WebCacheStore;

enum class AsyncHttpParser : int { kAutomatic = 1, kJSON = 2, kXML = 3, kYAML = 4 };

class AsyncHTTPStruct final : public WebRequest::Observer {
 public:
  static constexpr uint32_t kTag = 0x2ddb4bab;

  using ErrorCallback = int (*)(AsyncHTTPStruct* loader, void* user, int error_count, int phase, int code,
                                int sub_code, double& resume_time);
  using BuildCallback = bool (*)(AsyncHTTPStruct* loader, void* user, int& code, int& sub_code);
  using RequestBuildCallback = bool (*)(AsyncHTTPStruct* loader, void* user, WebRequest* request);
  using LogCallback = bool (*)(void* user, const char* format, ...);

  AsyncHTTPStruct();
  ~AsyncHTTPStruct();
  AsyncHTTPStruct(const AsyncHTTPStruct&) = delete;
  AsyncHTTPStruct& operator=(const AsyncHTTPStruct&) = delete;

  // Stops everything: includes, queued steps; code 990.
  void Reset();
  // The JSON parser when it is the active one.
  JSON* GetParserHandle() const;
  // "errorCount", "errorCode", "errorCodeEx", "resumeTime" and "digest".
  void Dump(void* dictionary) const;

  // Set by the owner.
  WebCacheStore* cache_store_ = nullptr;
  double resume_time_ = 0;
  int error_count_ = 0;
  EventQueue* event_queue_ = nullptr;
  bool complete_ = false;
  bool saved_ = false;

 private:
  friend bool AsyncHTTP_Load(AsyncHTTPStruct*, std::string, bool);
  friend bool AsyncHTTP_Save(AsyncHTTPStruct*, const char*);
  friend void AsyncHTTP_SetParser(AsyncHTTPStruct*, AsyncHttpParser);
  friend void AsyncHTTP_SetCertStoreHandle(AsyncHTTPStruct*, CertStoreInterface*);
  friend bool AsyncHTTP_SetHashAlgorithm(AsyncHTTPStruct*, const char*);
  friend bool AsyncHTTP_SetDigest(AsyncHTTPStruct*, const char*);
  friend void AsyncHTTP_SetLimitSize(AsyncHTTPStruct*, int);
  friend void AsyncHTTP_SetKeepOriginal(AsyncHTTPStruct*, bool);
  friend void AsyncHTTP_SetReportError(AsyncHTTPStruct*, bool);
  friend void AsyncHTTP_SetLogCallback(AsyncHTTPStruct*, void*, LogCallback);
  friend void AsyncHTTP_SetBuildCallback(AsyncHTTPStruct*, void*, BuildCallback);
  friend void AsyncHTTP_SetErrorCallback(AsyncHTTPStruct*, void*, ErrorCallback);
  friend void AsyncHTTP_SetRequestBuildCallback(AsyncHTTPStruct*, void*, RequestBuildCallback);
  friend void* AsyncHTTP_GetDictionaryHandle(AsyncHTTPStruct*);
  friend bool AsyncHTTP_GetLastError(AsyncHTTPStruct*, int*, int*);
  friend bool AsyncHTTP_IsAlive(AsyncHTTPStruct*);
  friend bool AsyncHTTP_IsOk(AsyncHTTPStruct*);
  friend const std::vector<uint8_t>* AsyncHTTP_GetOriginal(AsyncHTTPStruct*);
  friend MeterRW* AsyncHTTP_GetMeterRW(AsyncHTTPStruct*);

  // What every loader of one root load shares: the bounds of its includes.
  struct IncludeScope {
    std::string root_url;
    int loads = 0;
    std::unordered_set<std::string> seen;
  };
  struct Include {
    std::unique_ptr<AsyncHTTPStruct> loader;
    bool done = false;
  };

  bool ResponseHeaderDone(WebRequest* request, int status) override;
  void RequestDone(WebRequest* request) override;

  void BuildParser(AsyncHttpParser kind);
  void StartRequest();
  static bool StartRequestEvent(void* user);
  static bool ParseEvent(void* user);
  static bool FinishEvent(void* user);
  static bool IncludesEvent(void* user);
  static bool SaveEvent(void* user);
  void Post(bool (*step)(void* user));
  void Parse();
  bool ParseJSON(const std::string_view& body, int* code, int* sub_code);
  bool CheckDigest(const std::string_view& body);
  void IncludeStep();
  std::string IncludeRefusal(const std::string& url, int planned) const;
  void StartInclude(const std::string& url);
  void IncludesFinished();
  void Complete(int code, int sub_code);
  void Finish(int phase);
  void Record(int code, int sub_code);
  void Cancel();
  void Log(const char* text);
  void SaveDone(int code, int sub_code);

  uint32_t tag_ = kTag;
  Printable printable_{"AsyncHTTP", nullptr};
  const HashInterface* digest_algorithm_ = nullptr;
  void* result_ = nullptr;
  // Counts the bytes a save writes to its file.
  MeterRW meters_;
  std::unique_ptr<JSON> json_;
  std::unique_ptr<XML> xml_;
  std::unique_ptr<YAML> yaml_;
  std::unique_ptr<WebRequest> request_;
  CertStoreInterface* cert_store_ = nullptr;
  std::vector<uint8_t> save_buffer_;
  int limit_size_ = 0;
  std::atomic<int> error_code_{990};
  std::atomic<int> error_sub_code_{0};
  AsyncHttpParser parser_kind_ = AsyncHttpParser::kJSON;
  AsyncHttpParser built_kind_ = AsyncHttpParser::kAutomatic;
  std::atomic<int> busy_{0};
  std::string url_;
  std::mutex include_lock_;
  std::vector<Include> includes_;
  std::shared_ptr<IncludeScope> scope_;
  int depth_ = 0;
  AsyncHTTPStruct* parent_ = nullptr;
  std::string content_type_;
  std::string digest_;
  bool report_error_ = true;
  bool keep_body_ = false;
  bool verify_ = false;
  bool must_verify_ = false;  // an include of a document trusted by its digest
  void* error_user_ = nullptr;
  ErrorCallback error_callback_ = nullptr;
  void* build_user_ = nullptr;
  BuildCallback build_callback_ = nullptr;
  void* request_build_user_ = nullptr;
  RequestBuildCallback request_build_callback_ = nullptr;
  void* log_user_ = nullptr;
  LogCallback log_callback_ = nullptr;
  int finish_phase_ = 1;
};

// Starts a load of `url`; false (nothing changes) while a load or save runs.
bool AsyncHTTP_Load(AsyncHTTPStruct* loader, std::string url, bool verify_signature);
// Starts writing the document (the kept body, else the parser's text) to
// `path`; an empty path succeeds without writing. False while busy.
bool AsyncHTTP_Save(AsyncHTTPStruct* loader, const char* path);
// kAutomatic: by the URL's extension, else the response's content type.
void AsyncHTTP_SetParser(AsyncHTTPStruct* loader, AsyncHttpParser kind);
void AsyncHTTP_SetCertStoreHandle(AsyncHTTPStruct* loader, CertStoreInterface* store);
// Null clears it; false for an unknown name.
bool AsyncHTTP_SetHashAlgorithm(AsyncHTTPStruct* loader, const char* name);
// Hexadecimal; the algorithm is the one of that digest length (false when
// none). Empty: no digest check.
bool AsyncHTTP_SetDigest(AsyncHTTPStruct* loader, const char* hex);
void AsyncHTTP_SetLimitSize(AsyncHTTPStruct* loader, int bytes);
void AsyncHTTP_SetKeepOriginal(AsyncHTTPStruct* loader, bool keep);
void AsyncHTTP_SetReportError(AsyncHTTPStruct* loader, bool report);
void AsyncHTTP_SetLogCallback(AsyncHTTPStruct* loader, void* user, AsyncHTTPStruct::LogCallback callback);
// Called after a successful parse and include pass; may turn it into an error.
void AsyncHTTP_SetBuildCallback(AsyncHTTPStruct* loader, void* user, AsyncHTTPStruct::BuildCallback callback);
// Called after a failed load (phase 1) or save (phase 3): 5 ends the
// operation; anything else counts the failure and keeps the resume time the
// callback wrote.
void AsyncHTTP_SetErrorCallback(AsyncHTTPStruct* loader, void* user, AsyncHTTPStruct::ErrorCallback callback);
// Called before each request is queued.
void AsyncHTTP_SetRequestBuildCallback(AsyncHTTPStruct* loader, void* user,
                                       AsyncHTTPStruct::RequestBuildCallback callback);
void* AsyncHTTP_GetDictionaryHandle(AsyncHTTPStruct* loader);
bool AsyncHTTP_GetLastError(AsyncHTTPStruct* loader, int* code, int* sub_code);
bool AsyncHTTP_IsAlive(AsyncHTTPStruct* loader);
bool AsyncHTTP_IsOk(AsyncHTTPStruct* loader);
// The response body the request kept; null without a request.
const std::vector<uint8_t>* AsyncHTTP_GetOriginal(AsyncHTTPStruct* loader);
// The loader's read/write meter pair: a save's file writes count in it. The
// owner may hang it under its own meters (detaching it before the loader
// goes).
MeterRW* AsyncHTTP_GetMeterRW(AsyncHTTPStruct* loader);

namespace asynchttp {

// Scheme, host and port are the same.
bool SameOrigin(const std::string& a, const std::string& b);
// The first document at `root` may include `url`: the same origin, and for
// file: a file below the root's directory.
bool IncludeWithinRoot(const std::string& root, const std::string& url);

}  // namespace asynchttp

}  // namespace core
