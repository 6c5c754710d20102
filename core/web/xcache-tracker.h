// core::XCacheTracker: CDN cache statistics. Every response from a host
// that is not local carries the CDN's cache headers (the request asks for
// them: "Pragma" akamai-x-cache-on..., "X-LDebug"); the tracker reads the
// conventions of Akamai ("X-Cache" lines plus "X-Cache-Remote"), Fastly
// ("X-Cache" and "X-Served-By" comma lists) and LimeLight ("X-Cache" lines)
// and counts, per host and per path through the cache tiers, requests and
// bytes by verdict:
//
//   per-host tree ("XCache"):  host -> from1 -> verb1 -> ... -> fromN -> verbN
//                              -> {"requests", "bytes", "responsesWithBytes"}
//   totals ("XCacheTotal"):    host -> verb1 -> ... -> verbN-1 -> verbN: count
//
// Header values are the server's text and become keys: a name beginning
// with "#" or "." (private items), or naming a counter, gets a "_" prefix;
// names are cut to 128 bytes, a response gives at most 8 entries, and a host
// keeps at most 256 paths (further new paths count under "_other").
//
// Threading: ReadHeaders from the thread that completes a request (the main
// thread, and the analytics sender); everything under one mutex.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class XCacheTracker {
 public:
  struct XCacheHeader {
    std::string from;
    std::string verb;
  };

  // The process-wide tracker; its dictionaries are made on first use.
  static XCacheTracker& Get();

  // Makes the dictionaries (when not made yet).
  void Create();
  // Releases both dictionaries; statistics start again afterwards.
  void Release();
  // Records one response of `host` with its completed header block.
  void ReadHeaders(std::string_view host, std::string_view headers);
  // Both trees to the log; with the switch "xcache" the per-host tree as
  // JSON to the log's path with the extension "xcache.json".
  void Dump();
  // One analytics event "WebGetXCache" per counted path: "host", "from"
  // and "verb" (joined with ","), "requests" and, when counted, "bytes".
  void SendAnalyticsEvent();
  // The per-host tree as compact JSON (diagnostics and tests).
  std::string ToJson();
  std::string TotalsToJson();

  // "VERB from NODE ...": verb and node of one header value; false when the
  // second word is not "from" (without case) or no third word follows.
  static bool ParseFromVerbHeader(std::string_view value, XCacheHeader* header);

  XCacheTracker(const XCacheTracker&) = delete;
  XCacheTracker& operator=(const XCacheTracker&) = delete;

 private:
  XCacheTracker() = default;
  ~XCacheTracker() = delete;

  void CreateLocked();
  void MergeHeaderChain(const std::string& host, int64_t content_length, std::vector<XCacheHeader> entries);

  std::mutex mutex_;
  void* root_ = nullptr;
  void* total_ = nullptr;
  std::map<std::string, int> paths_;  // counted paths per host
};

}  // namespace core
