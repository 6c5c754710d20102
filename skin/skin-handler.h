// The responder for the skin's content address: turns one request URL into a
// status, response headers and an open skin entry for the body.
//
// Each transport (the host's workflow cache, later the web server and the
// in-process requests) implements the four virtual operations; GetResponse
// drives them. Main thread.
//
// Stand-in until the skin subsystem exists: skin files are served whole
// (no byte ranges, no gzip pass-through, no conditional requests, no OAuth
// redirect) and "datastore" answers 404 (there is no embedded data store).
#pragma once

#include <cstdint>
#include <string>

struct SkinFile;

namespace skin {

// What a process serves of its content address; 0 means everything.
enum SkinContentAccessFlags : uint8_t {
  kSkinContentAccessAll = 0,
  kSkinContentAccessInterop = 1,    // "instances/"
  kSkinContentAccessDataStore = 2,  // "datastore"
  kSkinContentAccessFiles = 4,      // skin files
};

class SkinHandler {
 public:
  virtual ~SkinHandler() = default;

  // The value of a request header; empty when absent.
  virtual std::string GetRequestHeader(const char* name) = 0;
  // Sets the status and the body that follows: `length` bytes from `offset`
  // of the entry `path` (0 when there is no body). The answer tells
  // GetResponse whether to hand over the body.
  virtual bool SetResponse(const char* path, int code, int64_t offset, int64_t length) = 0;
  // Adds one response header.
  virtual void SetResponseHeader(const char* name, const char* value) = 0;
  // Takes over a byte buffer as the body; the base does nothing.
  virtual void MoveDataStore(std::string bytes) {}

  // Serves `url` (a full URL or a path; only the path counts): refusals go
  // to SetResponse with no body (404 short path, missing entry or no access;
  // 403 "app.json" and "app.yaml" at any access level). A served entry gets
  // "Last-Modified" (when known), "Pragma", "Cache-Control" and "Expires"
  // headers and SetResponse(name, 200, 0, size). `query` and `allow_raw` are
  // not used by this stand-in. True when SetResponse answered true; then
  // `*file` is the open entry, owned by the caller (SkinFile_Delete), or
  // null for an answer without a body. A null `file` is fatal.
  bool GetResponse(const char* url, const char* query, bool allow_raw, SkinFile** file);

  // True when the access level is 0 or shares a bit with `flags`.
  static bool HasAccess(uint8_t flags);

  // The access level of this process (SkinContentAccessFlags).
  static uint8_t access_level_;
};

}  // namespace skin
