// In-process requests to the skin's content address.
//
// The skin makes every web request of the process a skin::SkinRequest (the
// request creator is replaced during static initialisation of every program
// that includes this header). A skin request whose host and port are the
// content address's (once SkinApp_GetContentUrl has decided it; a request
// never decides it) never reaches the network: the
// skin request pool answers it with the content handler
// (skin/content/skin-handler.h) and pushes the skin entry into the request
// on the main thread, as if a server had answered: status and headers
// first (the observer's ResponseHeaderDone), then the body in chunks of at
// most 15360 bytes, one chunk per request and pass, at most ten requests per
// pass, then RequestDone. Every other skin request is a plain
// core::WebRequest.
//
// The answer: "Content-Type" by the entry's extension (for statuses
// 100..399 outside "datastore"), "Content-Length", the handler's headers,
// the status; a refusal (403 "app.json", 404, 416) and a HEAD request end
// at once without a body. The request's "Range" comes from its byte range
// (SetByteRange); a request that writes to a file gets the data store's
// body as error 501.
//
// Threading: the pool and requests to the content address live on the main
// thread; enqueuing or dequeuing one elsewhere is fatal.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/runtime/printable.h"
#include "core/web/webrequest.h"
#include "skin/content/skin-handler.h"

struct SkinFile;

namespace skin {

class SkinRequest : public core::WebRequest, public SkinHandler, public core::MemoryTrackable {
 public:
  SkinRequest(const char* name, Observer* observer, const core::Printable* parent);
  // Withdraws the request from the pool first.
  ~SkinRequest() override;

  // Installs the skin's request creator for the whole process; true.
  static bool InitCreator();
  // Runs InitCreator during static initialisation of every program that
  // includes this header.
  inline static const bool kInit = InitCreator();

  // To the pool for the content address, else to the web pool.
  bool Enqueue() override;
  // Out of whichever pool holds the request.
  void Dequeue() override;

  std::string GetRequestHeader(const char* name) override;
  // False (and the request done) when no body follows: a status outside
  // 100..399 or a HEAD request.
  bool SetResponse(const char* path, int code, int64_t offset, int64_t length) override;
  void SetResponseHeader(const char* name, const char* value) override;
  void MoveDataStore(std::string bytes) override;

  // Ends the request: a failure (an error code or a status from 400) is
  // logged and announced as the web pool does for its requests, once.
  void Finish();

 private:
  bool finished_ = false;
};

// The requests to the content address being answered, in arrival order.
class SkinRequestPool {
 public:
  // The largest chunk one pass pushes into one request.
  static constexpr int kChunk = 15360;
  // The most requests one pass serves.
  static constexpr int kRequestsPerPass = 10;

  static SkinRequestPool& Get();

  // Appends the request (borrowed) and asks for a pass on the main queue.
  // Main thread only (fatal otherwise).
  void Add(SkinRequest* request);
  // Forgets the request and frees its entry; false when the pool does not
  // hold it. Main thread only (fatal otherwise).
  bool Delete(SkinRequest* request);
  // Drops the items Delete or a finished request left behind.
  void Clear();
  // One pass; true while requests remain.
  bool Process();

 private:
  struct Item {
    SkinRequest* request;  // null: dead, removed by the next Clear
    SkinFile* file;        // the entry being pushed; null before the first pass
  };

  void End(Item& item);

  // A list: a request's observer may enqueue or delete requests while its
  // item is being served.
  std::list<Item> items_;
  bool dirty_ = false;
};

}  // namespace skin
