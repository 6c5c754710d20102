// core::AsyncHTTPStruct: loading, parsing, digest and signature rules, and
// completion. Includes are in asynchttp-include.cpp, saving in
// asynchttp-save.cpp.
#include "core/web/asynchttp.h"


#include <string_view>

#include "core/core.h"
#include "core/crypto/hash.h"
#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/formats/xml.h"
#include "core/formats/yaml.h"
#include "core/runtime/time.h"
#include "core/trust/jws.h"
#include "core/text/str.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"
#include "core/web/url.h"
#include "core/web/webget-errors.h"
#include "core/web/webget-headers.h"

namespace core {

namespace {

// The JSON reader's error for a signed document whose signature did not verify. ParseJSON tells it
// apart from other decode errors, after which plain JSON may still be tried.
constexpr int kNotVerified = 10;

bool IsMainThread() { return Thread_GetCurrentId() == Thread_GetMainId(); }

// Views the bytes without copying them, so the result is valid only while the vector stays
// unchanged.
std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

AsyncHTTPStruct::AsyncHTTPStruct() : resume_time_(Time_GetCurrent()), result_(Dictionary_Create()) {}

AsyncHTTPStruct::~AsyncHTTPStruct() {
  // Cancel comes first: it removes queued steps that point at this loader and destroys the
  // parsers, which were given result_ to work on.
  Cancel();
  Dictionary_Release(&result_);
}

void AsyncHTTPStruct::Log(const char* text) {
  if (log_callback_ != nullptr) {
    // The text goes in as an argument to "%s", so percent signs in it are not read as format
    // directives.
    log_callback_(log_user_, "%s", text);
  } else {
    printable_.Log(Printable::Severity::kInfo, "{}", text);
  }
}

// For an unchanged kind the parser object is reset but kept, so a pointer from GetParserHandle
// stays valid across loads of the same kind. Another kind destroys it. At most one of the three
// parsers exists afterwards, and none for kAutomatic.
void AsyncHTTPStruct::BuildParser(AsyncHttpParser kind) {
  if (kind == built_kind_) {
    if (json_) json_->Reset();
    if (xml_) xml_->Reset();
    if (yaml_) yaml_->Reset();
    return;
  }
  json_.reset();
  xml_.reset();
  yaml_.reset();
  built_kind_ = kind;
  switch (kind) {
    case AsyncHttpParser::kJSON: json_ = std::make_unique<JSON>(result_); break;
    case AsyncHttpParser::kXML: xml_ = std::make_unique<XML>(result_); break;
    case AsyncHttpParser::kYAML: yaml_ = std::make_unique<YAML>(result_); break;
    case AsyncHttpParser::kAutomatic: break;
  }
}

// Null unless the current parser is the JSON one.
JSON* AsyncHTTPStruct::GetParserHandle() const { return json_.get(); }

void AsyncHTTPStruct::Record(int code, int sub_code) {
  // The first error wins when completions race.
  int none = 0;
  // Only the caller that stored its code writes the sub code, so a late error does not replace the
  // first: with 404 recorded, a following 500 changes nothing. Load sets the code back to 0 to
  // open the slot again.
  if (code != 0 && error_code_.compare_exchange_strong(none, code)) error_sub_code_ = sub_code;
}

// Steps run on the owner's event queue when one is set, otherwise on the main thread. Reset has to
// clear both places.
void AsyncHTTPStruct::Post(bool (*step)(void* user)) {
  if (event_queue_ != nullptr) {
    EventQueue_AddProcess(event_queue_, this, step);
  } else {
    EventQueue_AddProcessByThreadId(Thread_GetMainId(), this, step);
  }
}

bool AsyncHTTP_Load(AsyncHTTPStruct* loader, std::string url, bool verify_signature) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  int idle = 0;
  // busy_ going from 0 to 1 claims the loader for a load or a save. A caller that loses gets false
  // and has changed nothing; errors of a load that did start arrive through Finish instead.
  if (!loader->busy_.compare_exchange_strong(idle, 1)) return false;
  Dictionary_Reset(loader->result_);
  AsyncHttpParser kind = loader->parser_kind_;
  if (kind == AsyncHttpParser::kAutomatic) {
    const std::string_view name = URL_ParseFilename(url.c_str());
    // The last dot counts, so "list.old.json" gives "json". Without a dot or with an unknown
    // extension the kind stays automatic and Parse decides by content type.
    const size_t dot = name.rfind('.');
    const std::string extension(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1));
    if (String_CompareWithoutCase(extension.c_str(), "json")) {
      kind = AsyncHttpParser::kJSON;
    } else if (String_CompareWithoutCase(extension.c_str(), "xml")) {
      kind = AsyncHttpParser::kXML;
    } else if (String_CompareWithoutCase(extension.c_str(), "yml") ||
               String_CompareWithoutCase(extension.c_str(), "yaml")) {
      kind = AsyncHttpParser::kYAML;
    }
  }
  loader->BuildParser(kind);
  loader->error_code_ = 0;
  loader->error_sub_code_ = 0;
  loader->complete_ = false;
  loader->saved_ = false;
  loader->verify_ = verify_signature;
  loader->url_ = std::move(url);
  // Only the first document opens a scope. Includes were handed their parent's in StartInclude, so
  // the load count and the set of seen addresses cover the whole tree. Entering the root address
  // here stops a document from including itself.
  if (loader->parent_ == nullptr) {
    loader->scope_ = std::make_shared<AsyncHTTPStruct::IncludeScope>();
    loader->scope_->root_url = loader->url_;
    loader->scope_->seen.insert(loader->url_);
  }
  // Requests are created and started on the main thread only; a load from another thread is queued
  // there.
  if (IsMainThread()) {
    loader->StartRequest();
  } else {
    EventQueue_AddProcessByThreadId(Thread_GetMainId(), loader, AsyncHTTPStruct::StartRequestEvent);
  }
  return true;
}

bool AsyncHTTPStruct::StartRequestEvent(void* user) {
  static_cast<AsyncHTTPStruct*>(user)->StartRequest();
  return true;
}

void AsyncHTTPStruct::StartRequest() {
  // A request from an earlier load is reused, taken out of the queue before it is reset.
  if (request_) {
    request_->Dequeue();
    request_->Reset(true);
  } else {
    request_.reset(WebRequest::Create("asyncHttp", this, &printable_));
  }
  request_->limit_body_size_ = limit_size_;
  // Includes are addresses a document gave: taken as written, like a
  // redirect target.
  if (parent_ != nullptr) {
    request_->SetUrlAsGiven(url_);
  } else {
    request_->SetUrl(url_.c_str());
  }
  request_->cache_store_ = cache_store_;
  request_->report_error_ = report_error_;
  // The owner's callback runs after the loader's own settings and before Enqueue, so it can still
  // change them for this request.
  if (request_build_callback_ != nullptr) request_build_callback_(this, request_build_user_, request_.get());
  // A request that cannot be queued still ends through the normal path: its own error, or a
  // network error if it gives none, is recorded and Finish is posted.
  if (!request_->Enqueue()) {
    int code = 0;
    int sub_code = 0;
    if (!request_->GetErrorCode(&code, &sub_code)) code = kWebGetErrorNetwork;
    Record(code, sub_code);
    Post(FinishEvent);
  }
}

bool AsyncHTTPStruct::ResponseHeaderDone(WebRequest* request, int status) {
  content_type_ = request->GetContentType();
  if (content_type_.empty()) content_type_ = request->GetResponseHeader("Content-Type").value_or("");
  // 401 and 407 are authentication challenges that a further round with credentials may answer, so
  // they are not made errors here. A 404, by contrast, becomes error code 404 at once. If a
  // challenge remains the final answer, RequestDone reports it.
  if (!(status >= 200 && status <= 399) && status != 401 && status != 407) request->SetErrorCode(status, 0);
  return true;
}

void AsyncHTTPStruct::RequestDone(WebRequest* request) {
  int code = 0;
  int sub_code = 0;
  request->GetErrorCode(&code, &sub_code);
  if (code == 0) {
    const int status = request->GetHttpCode();
    // Only a plain 200 carries a document to parse. Any other final status, such as 204 or 304,
    // becomes the error code itself, even though ResponseHeaderDone let it pass.
    if (status == 200) {
      Post(ParseEvent);
      return;
    }
    code = status;
  }
  Record(code, sub_code);
  Post(FinishEvent);
}

bool AsyncHTTPStruct::ParseEvent(void* user) {
  static_cast<AsyncHTTPStruct*>(user)->Parse();
  return true;
}

bool AsyncHTTPStruct::FinishEvent(void* user) {
  auto* loader = static_cast<AsyncHTTPStruct*>(user);
  // Phase 1 tells Finish and the error callback that a load ended; SaveEvent passes 3 for a save.
  loader->Finish(1);
  return true;
}

bool AsyncHTTPStruct::CheckDigest(const std::string_view& body) {
  const std::string computed =
      Hash_QuickString(digest_algorithm_, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  // Both sides are hex text, so the comparison ignores case and a digest given in capitals matches
  // too.
  if (computed.size() != digest_.size() || !String_CompareWithoutCase(computed.c_str(), digest_.c_str())) {
    return false;
  }
  Log("Digest verification successful");
  return true;
}

namespace {

// A compact signed document's payload through the loader's own reader (its
// Dictionary, observer or both, as the owner set them up); false with the
// reader's error (9 not such a document, 10 not verified).
bool DecodeSigned(JSON* reader, CertStoreInterface* store, std::string_view text, bool verify, int* error) {
  if (JWS_Decode(reader, nullptr, store, text.data(), text.size(), verify)) return true;
  *error = reader->GetLastError();
  return false;
}

}  // namespace

// With a store, the body is first tried as a signed document, then as plain JSON. Plain JSON is
// reached only when no signature is demanded, either because verify_ is off or because a digest
// already vouches for the bytes.
bool AsyncHTTPStruct::ParseJSON(const std::string_view& body, int* code, int* sub_code) {
  // A document fetched with a digest is trusted by it: a signature need
  // not verify. Otherwise a held store decides whether one must.
  const bool by_digest = !digest_.empty();
  int signature_error = 0;
  if (by_digest) {
    if (cert_store_ != nullptr && DecodeSigned(json_.get(), cert_store_, body, false, &signature_error)) {
      return true;
    }
  } else if (cert_store_ == nullptr) {
    // A signature is demanded but there is no store to check it against, so the load fails rather
    // than accept the document unchecked.
    if (verify_) {
      *code = kWebGetErrorJSON;
      *sub_code = json_->GetLastError();
      return false;
    }
  } else if (verify_) {
    if (DecodeSigned(json_.get(), cert_store_, body, true, &signature_error)) return true;
    *code = kWebGetErrorJSON;
    *sub_code = signature_error;
    return false;
  } else if (DecodeSigned(json_.get(), cert_store_, body, false, &signature_error)) {
    return true;
  }
  // The body is a signed document that failed verification. It must not get a second chance as
  // plain JSON; only other decode errors, such as 9 for a body that is not signed at all, go on.
  if (signature_error == kNotVerified) {
    *code = kWebGetErrorJSON;
    *sub_code = kNotVerified;
    return false;
  }
  // The decode attempt worked on the same Dictionary, so anything it left there is cleared before
  // the plain parse.
  Dictionary_Reset(result_);
  if (!json_->Load(body)) {
    *code = kWebGetErrorJSON;
    *sub_code = json_->GetLastError();
    return false;
  }
  return true;
}

void AsyncHTTPStruct::Parse() {
  if (!request_ || request_->GetStream() == nullptr) {
    Complete(0, 0);
    return;
  }
  // An empty body is a document too: digest and signature rules apply.
  const std::string_view body = AsText(*request_->GetStream());
  // Checked on the raw bytes before a parser sees them, so a body with the wrong digest puts
  // nothing into the Dictionary.
  if (digest_algorithm_ != nullptr && !digest_.empty() && !CheckDigest(body)) {
    Complete(kWebGetErrorHashFailure, 0);
    return;
  }
  // Reached with no parser when neither the owner nor the file extension named a format. Matching
  // the beginning lets parameters through: "application/json; charset=utf-8" selects JSON.
  if (built_kind_ == AsyncHttpParser::kAutomatic) {
    const char* type = content_type_.c_str();
    if (String_CompareBeginningWithoutCase(type, "text/x-yaml") ||
        String_CompareBeginningWithoutCase(type, "text/vnd.yaml")) {
      BuildParser(AsyncHttpParser::kYAML);
    } else if (String_CompareBeginningWithoutCase(type, "application/json")) {
      BuildParser(AsyncHttpParser::kJSON);
    } else if (String_CompareBeginningWithoutCase(type, "application/xml")) {
      BuildParser(AsyncHttpParser::kXML);
    }
  }
  int code = 0;
  int sub_code = 0;
  switch (built_kind_) {
    case AsyncHttpParser::kJSON:
      if (!ParseJSON(body, &code, &sub_code)) return Complete(code, sub_code);
      break;
    case AsyncHttpParser::kXML:
      if (!xml_->Load(body.data(), body.size())) return Complete(kWebGetErrorXML, xml_->GetLastError());
      break;
    case AsyncHttpParser::kYAML:
      if (!yaml_->Load(body)) return Complete(kWebGetErrorYAML, yaml_->GetLastError());
      break;
    case AsyncHttpParser::kAutomatic:
      // An unknown format is not an error: the load succeeds with an empty Dictionary, and the
      // bytes can be read through AsyncHTTP_GetOriginal if the body is kept.
      return Complete(0, 0);
  }
  // Must stay the last step. IncludeStep either completes the load itself or starts child loads,
  // and then IncludesFinished completes it after the last child has ended.
  IncludeStep();
}

void AsyncHTTPStruct::Complete(int code, int sub_code) {
  // Runs once the includes are merged and before the body is released, so the callback sees the
  // whole document and can still reach the original bytes.
  if (code == 0 && build_callback_ != nullptr) build_callback_(this, build_user_, code, sub_code);
  // A body that does not parse, verify or build is no document: a stored
  // copy of it must not answer the retry.
  if (code != 0 && request_) request_->CacheForget();
  // Without the kept body a later AsyncHTTP_Save serialises the document anew instead of writing
  // the original bytes.
  if (!keep_body_ && request_) request_->Reset(true);
  Record(code, sub_code);
  Finish(1);
}

void AsyncHTTPStruct::Finish(int phase) {
  // Copied before busy_ is cleared: from then on a new load may start and set both codes back to
  // 0.
  const int code = error_code_;
  const int sub_code = error_sub_code_;
  // Only a failed load resets the parser. After a failed save (phase 3) it keeps its state, so the
  // save can be tried again.
  if (code != 0 && phase == 1) BuildParser(built_kind_);
  // Cleared before the error callback, so that the callback itself can start the next load.
  busy_ = 0;
  if (code != 0 && error_callback_ != nullptr) {
    double resume = resume_time_;
    // The callback gets the number of earlier failures, 0 the first time, and may move the resume
    // time. An answer of 5 ends the matter and marks the loader complete with its error; any other
    // answer counts the failure and takes over the new time.
    if (error_callback_(this, error_user_, error_count_, phase, code, sub_code, resume) == 5) {
      complete_ = true;
    } else {
      ++error_count_;
      resume_time_ = resume;
    }
  } else {
    // A success ends a run of failures, so the next error is reported with count 0 again.
    if (error_count_ > 0) {
      error_count_ = 0;
      resume_time_ = Time_GetCurrent();
    }
    // Also reached by a failure when no error callback is set, so complete_ means ended, not
    // succeeded; AsyncHTTP_IsOk tells the difference.
    complete_ = true;
  }
  // Posted rather than called, because IncludesFinished destroys the children, and this loader is
  // one of them. Each child posts when it ends; the parent goes on only when none is busy.
  if (parent_ != nullptr) parent_->Post(IncludesEvent);
}

void AsyncHTTPStruct::Reset() {
  std::vector<Include> finished;
  {
    std::lock_guard hold(include_lock_);
    // The children are moved out under the lock but destroyed after it is released, so their own
    // cancelling does not run while include_lock_ is held.
    finished.swap(includes_);
  }
  // Both queues are cleared even if the owner set one, since StartRequestEvent goes to the main
  // thread in either case.
  EventQueue_RemoveInstanceByThreadId(Thread_GetMainId(), this);
  if (event_queue_ != nullptr) EventQueue_RemoveInstance(event_queue_, this);
  finished.clear();
  busy_ = 0;
  complete_ = false;
  saved_ = false;
  // Keeps AsyncHTTP_IsOk false after a reset until a new load has ended without error.
  error_code_ = kWebGetErrorIncomplete;
  error_sub_code_ = 0;
  save_buffer_.clear();
  save_buffer_.shrink_to_fit();
}

void AsyncHTTPStruct::Cancel() {
  Reset();
  if (request_) {
    // Detached first, so a request that lives on until the main thread deletes it no longer calls
    // into this loader.
    request_->SetObserver(nullptr);
    if (IsMainThread()) {
      request_.reset();
    } else {
      // Requests are deleted on the main thread, so ownership passes to the queued step. It is
      // queued under the request's address, not the loader's, so Reset's removal of this loader's
      // events does not drop it.
      EventQueue_AddProcessByThreadId(Thread_GetMainId(), request_.release(), [](void* request) {
        delete static_cast<WebRequest*>(request);
        return true;
      });
    }
  }
  json_.reset();
  xml_.reset();
  yaml_.reset();
  built_kind_ = AsyncHttpParser::kAutomatic;
  // The digest rules go with the cancelled load and must be set again before the next one.
  // Callbacks, store, size limit and the chosen parser kind stay.
  digest_algorithm_ = nullptr;
  digest_.clear();
}

void AsyncHTTPStruct::Dump(void* dictionary) const {
  Dictionary_SetIntByKey(dictionary, "errorCount", error_count_);
  Dictionary_SetIntByKey(dictionary, "errorCode", error_code_.load());
  Dictionary_SetIntByKey(dictionary, "errorCodeEx", error_sub_code_.load());
  Dictionary_SetFloatByKey(dictionary, "resumeTime", resume_time_);
  if (!digest_.empty()) Dictionary_SetStringByKey(dictionary, "digest", digest_.c_str());
}

void AsyncHTTP_SetParser(AsyncHTTPStruct* loader, AsyncHttpParser kind) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  loader->parser_kind_ = kind;
  // Built right away so that the owner can set up the reader through GetParserHandle before
  // loading. A load of the same kind then only resets that object.
  loader->BuildParser(kind);
}

void AsyncHTTP_SetCertStoreHandle(AsyncHTTPStruct* loader, CertStoreInterface* store) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // The store is not owned. Includes get the same pointer, so it must outlive every load that may
  // use it.
  loader->cert_store_ = store;
}

bool AsyncHTTP_SetHashAlgorithm(AsyncHTTPStruct* loader, const char* name) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // An algorithm alone checks nothing on load, as Parse also needs a digest; it makes
  // AsyncHTTP_Save compute one. An unknown name returns false and leaves the former choice in
  // place.
  if (name == nullptr) {
    loader->digest_algorithm_ = nullptr;
    return true;
  }
  const HashInterface* algorithm = Hash_InterfaceFromName(name);
  if (algorithm == nullptr) return false;
  loader->digest_algorithm_ = algorithm;
  return true;
}

bool AsyncHTTP_SetDigest(AsyncHTTPStruct* loader, const char* hex) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  if (hex == nullptr || hex[0] == '\0') {
    loader->digest_.clear();
    loader->digest_algorithm_ = nullptr;
    return true;
  }
  const size_t length = std::char_traits<char>::length(hex);
  // Two hex characters make one byte, so the length picks the algorithm: 64 characters ask for a
  // 32-byte hash, and 63 are refused. A refused digest leaves the earlier one in force, while an
  // accepted one also replaces an algorithm set by name.
  const HashInterface* algorithm = length % 2 == 0 ? Hash_InterfaceFromDigestSize(length / 2) : nullptr;
  if (algorithm == nullptr) return false;
  loader->digest_algorithm_ = algorithm;
  loader->digest_ = hex;
  return true;
}

void AsyncHTTP_SetLimitSize(AsyncHTTPStruct* loader, int bytes) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // For saving, 0 or less means no limit. The request takes the value when it starts, so a change
  // during a load does not reach it.
  loader->limit_size_ = bytes;
}

void AsyncHTTP_SetKeepOriginal(AsyncHTTPStruct* loader, bool keep) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // Read when a load completes: unless set, the request is reset there and its body goes with it.
  loader->keep_body_ = keep;
}

void AsyncHTTP_SetReportError(AsyncHTTPStruct* loader, bool report) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  loader->report_error_ = report;
}

void AsyncHTTP_SetLogCallback(AsyncHTTPStruct* loader, void* user, AsyncHTTPStruct::LogCallback callback) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  loader->log_user_ = user;
  loader->log_callback_ = callback;
}

void AsyncHTTP_SetBuildCallback(AsyncHTTPStruct* loader, void* user, AsyncHTTPStruct::BuildCallback callback) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // Called for successful loads only. Includes do not inherit it, so it runs for the complete
  // document and not for its parts.
  loader->build_user_ = user;
  loader->build_callback_ = callback;
}

void AsyncHTTP_SetErrorCallback(AsyncHTTPStruct* loader, void* user, AsyncHTTPStruct::ErrorCallback callback) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // Serves loads and saves, told apart by the phase. Includes do not inherit it; their first error
  // in list order becomes the parent's and is reported here.
  loader->error_user_ = user;
  loader->error_callback_ = callback;
}

void AsyncHTTP_SetRequestBuildCallback(AsyncHTTPStruct* loader, void* user,
                                       AsyncHTTPStruct::RequestBuildCallback callback) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // Called on the main thread for this loader's own request. Includes do not inherit it, so what
  // it adds to the request is not sent with theirs.
  loader->request_build_user_ = user;
  loader->request_build_callback_ = callback;
}

void* AsyncHTTP_GetDictionaryHandle(AsyncHTTPStruct* loader) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // Still owned by the loader: the same Dictionary serves all its loads, is emptied when one
  // starts and is released with the loader.
  return loader->result_;
}

bool AsyncHTTP_GetLastError(AsyncHTTPStruct* loader, int* code, int* sub_code) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  if (code != nullptr) *code = loader->error_code_;
  if (sub_code != nullptr) *sub_code = loader->error_sub_code_;
  return true;
}

bool AsyncHTTP_IsAlive(AsyncHTTPStruct* loader) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // True from the start of a load or save until Finish, which includes the time spent waiting for
  // included documents.
  return loader->busy_ != 0;
}

bool AsyncHTTP_IsOk(AsyncHTTPStruct* loader) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  return loader->busy_ == 0 && loader->error_code_ == 0 && loader->error_sub_code_ == 0;
}

const std::vector<uint8_t>* AsyncHTTP_GetOriginal(AsyncHTTPStruct* loader) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  // The bytes belong to the request and last only until it is reset by the next load or destroyed
  // by Cancel.
  return loader->request_ ? loader->request_->GetStream() : nullptr;
}

MeterRW* AsyncHTTP_GetMeterRW(AsyncHTTPStruct* loader) {
  CHECK_POINTER(loader);
  CHECK_RECORD(&loader->tag_, AsyncHTTPStruct::kTag);
  return &loader->meters_;
}

}  // namespace core
