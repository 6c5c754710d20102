// The responder for the skin's content address: turns one request into a
// status, response headers and an open skin entry for the body. It applies
// the access rules, answers the OAuth redirect path, serves the embedded data
// store as JSON under "datastore" and serves skin files with byte ranges,
// gzip pass-through of deflated zip entries, conditional requests and
// no-cache headers.
//
// Each transport (the local web server's connection, the in-process request,
// the host's workflow cache) implements the four virtual operations;
// GetResponse drives them. Main thread.
//
// Every rule and the answer see one name, read once from the request. A
// URL's name is normalised by SkinFile_NormalizeName ("." parts, repeated,
// trailing and '\\' separators; ".." refused), so "/./app.json" and
// "/app.json/" are the configuration too; a name SkinFile refuses is 404.
// The local web server hands over its parsed request instead (see
// SkinHandlerRequest): the name is the path its filter judged, unchanged.
//
// Ranges (the first range of "bytes=..."): a start at or past the end is 416
// with "Content-Range: bytes */size"; an end past the entry is clipped; a
// suffix longer than the entry serves all of it. Validators: "ETag"
// W/"size-mtime" (hex; a zip entry without time uses its CRC-32) and
// "Last-Modified"; "If-None-Match" is judged before "If-Modified-Since",
// which compares whole seconds; a 304 repeats both validators. A deflated
// zip entry adds "Vary: Accept-Encoding".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SkinFile;

namespace skin {

// What a process serves of its content address; 0 means everything.
enum SkinContentAccessFlags : uint8_t {
  kSkinContentAccessAll = 0,
  kSkinContentAccessInterop = 1,    // "instances/"
  kSkinContentAccessDataStore = 2,  // "datastore"
  kSkinContentAccessFiles = 4,      // skin files
};

// A request as the local web server parsed it, once. `path` is decoded and
// normalised (URL_NormalizeRequestPath: it begins with "/", has no empty,
// "." or ".." segment and keeps a trailing "/"), the text the server's
// filter judged; the name served is that path without its leading and
// trailing "/". '\\' is a character there but a separator to SkinFile, so
// a path holding one (however it was encoded) names no entry: 404, never
// the entry SkinFile would read it as. `query` is the target's query as
// URL_ParseQuery reads it (with its '?'; empty without one); `form` a posted
// form, which replaces the query when not empty. The texts are borrowed for
// the call.
struct SkinHandlerRequest {
  std::string_view path;
  std::string_view query;
  std::string_view form;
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

  // Serves `url` (a full URL or a path; the path and its query count):
  // refusals go to SetResponse with no body (404 short path, refused name,
  // missing entry or no access; 403 "app.json" and "app.yaml" at any access
  // level; 416 for a range that cannot be served; 400 for the OAuth path
  // without a query). `query` replaces the URL's query when not null or
  // empty (a posted form); `allow_raw` permits the gzip pass-through. The
  // answer is SetResponse's; when true, `*file` is the open entry positioned
  // at the body's start, owned by the caller (SkinFile_Delete), or null for
  // an answer without a file body. A null `file` or `url` is fatal.
  bool GetResponse(const char* url, const char* query, bool allow_raw, SkinFile** file);
  // The same for a request the local web server parsed: its name is the
  // judged path (see SkinHandlerRequest). A null `file` is fatal.
  bool GetResponse(const SkinHandlerRequest& request, bool allow_raw, SkinFile** file);

  // The OAuth redirect: fires "SkinApp"/"NewAuthCode" with "query" (every
  // decoded parameter), "successful" and, on success, "code". 200 with a
  // "code", else 400; 302 with `*location` set when "oauth.successUrl"
  // (resp. "oauth.errorUrl") of the web-server configuration is set.
  static int OAuthQueryProcess(const char* query, std::string* location);

  // Keeps the application's "webServer" dictionary (borrowed; may be null)
  // and takes the OAuth redirect path from its "oauth.redirectUrl", which is
  // also added to its "externalPaths" so outside clients may reach it.
  static void SetSkinWebServerConfigHandle(void* web_server);

  // True when the access level is 0 or shares a bit with `flags`.
  static bool HasAccess(uint8_t flags);

  // The access level of this process (SkinContentAccessFlags).
  static uint8_t access_level_;
  static void* config_handle_;
  static std::string oauth_redirect_url_;

 private:
  // Both entries end here, with the name every rule judges and the query.
  bool Serve(const std::string& name, std::string_view query, bool allow_raw, SkinFile** file);
};

// Whether an "Accept-Encoding" value accepts gzip (a "gzip" token whose q is
// not 0; "*" counts when gzip is not named).
bool SkinHandler_AcceptsGzip(const std::string& accept_encoding);

}  // namespace skin
