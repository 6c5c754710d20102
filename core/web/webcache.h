// Named in-memory response caches. A core::WebRequest whose cache_store_ is
// set asks its store before any transfer (core/web/webrequest.h,
// LoadFromCache): a fresh copy is served without a transfer, a "no-cache"
// copy is revalidated with a conditional request (If-None-Match with the
// stored ETag, If-Modified-Since with the stored Last-Modified or else the
// commit time), a URL another request is fetching makes the request wait for
// that one's copy, and otherwise the request fetches and stores the answer.
//
// An item holds one response: the header block (status line to the empty
// line, CRLF line ends) followed by the body. Its lifetime (max-age) comes
// from "Cache-Control" max-age, else from "Expires" minus "Date" (a past
// Expires: 0), else 10 s; the store's minimum age applies on top. A store is
// bounded by its maximum size (least recently used copies go first; an item
// larger than the maximum is never kept).
//
// Keys are URLs whose scheme and host compare without case; path, query and
// user name compare exactly (/A.json and /a.json are different documents).
//
// Only a GET without a byte range fills an item; a HEAD may be answered from
// a committed one. Failed fills (a web error code or a status of 400 and
// above) invalidate the item, so a later request reaches the network.
//
// A commit or an invalidation wakes the request pool, so that requests
// waiting for the item are served on its next pass.
//
// Ownership: stores live from Add to Shutdown; items are shared between
// their store and the requests that fill or read them (a request keeps its
// item after the store dropped it). Threads: requests, fills and commits run
// on the main thread; one process-wide lock guards every store's tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/runtime/printable.h"

namespace core {

class WebCacheStore;

class WebCacheItem {
 public:
  enum class Directive : uint8_t { kCache = 0, kNoCache = 1, kNoStore = 2 };

  // Logs "Wait - <url>" at verbose level 1. The store passes its own
  // Printable's verbose level; the item does not keep the parent (it may
  // outlive its store).
  WebCacheItem(const Printable* parent, Directive directive, const std::string& url);

  // Takes the response header block: directive and max-age from its
  // "Cache-Control" ("Pragma: no-cache" without one), "Expires" and "Date".
  // The data become the block; for "no-store" they stay empty.
  void WriteHeaders(std::string_view block);
  // Appends body bytes; ignored for a "no-store" item.
  void Write(std::string_view bytes);
  // Marks the item committed now and tells its store, which may drop it
  // again to keep its size bound. False when the store has gone (Shutdown,
  // or the item was expired from it): then nobody else is served the copy.
  // `url` must be the one the item was waited with (fatal otherwise).
  bool Commit(const std::string& url);
  // Empties the data.
  void Discard();
  // The item is never served again; the next lookup replaces it. Any
  // thread.
  void Invalidate();
  // Logs "Expired" (the store drops it).
  void Expire();

  // The stored bytes (header block and body); valid until the item is next
  // written. With `hit` the hit count grows and the last hit time is now.
  const std::vector<uint8_t>& Data() const { return data_; }
  const std::vector<uint8_t>& Data(bool hit);

  // Lifetime in seconds from the commit; the host's skin hook stores skin
  // files for the whole run with the largest value.
  void SetMaxAge(int64_t seconds) { max_age_ = seconds; }
  int64_t MaxAge() const { return max_age_; }
  Directive GetDirective() const { return directive_; }
  bool IsValid() const { return valid_.load(); }
  bool IsCommitted() const { return committed_; }
  double CommitTime() const { return commit_time_; }
  int64_t HitCount() const { return hit_count_; }
  double LastHitTime() const { return last_hit_time_; }
  const std::string& ETag() const { return etag_; }
  // commit time + max-age, saturated (seconds since 1970).
  double ExpiryTime() const;
  Printable& printable() { return printable_; }

 private:
  friend class WebCacheStore;

  Printable printable_;
  WebCacheStore* store_ = nullptr;
  int64_t max_age_ = 10;
  int64_t hit_count_ = 0;
  double last_hit_time_ = 0;
  double commit_time_ = 0;
  Directive directive_;
  std::vector<uint8_t> data_;
  size_t counted_size_ = 0;  // what the store's total holds for this item
  std::string etag_;
  std::atomic<bool> valid_{true};  // Invalidate may come from any thread
  bool committed_ = false;
};

// What the network log records about an answer from the cache; made only
// from a committed item.
struct WebCacheHit {
  int64_t hit_count = -1;
  double expiry_time = -1;
  double last_hit_time = -1;
  std::string etag;
  std::shared_ptr<WebCacheItem> item;

  static WebCacheHit From(const std::shared_ptr<WebCacheItem>& item);
};

class WebCacheStore {
 public:
  struct Wait {
    bool wait;  // another request fills the item: ask again later
    std::shared_ptr<WebCacheItem> item;
  };

  // The store of that name, made when missing.
  static WebCacheStore* Add(const std::string& name);
  // The store of that name, or null.
  static WebCacheStore* Get(const std::string& name);
  // Expire on every store.
  static void ExpireAll(bool force);
  // The earliest expiry time of a store that holds entries (Time_GetCurrent's
  // clock); infinity when every store is empty. Any thread.
  static double NextExpiryTime();
  // Destroys every store; items held by requests stay usable but can no
  // longer be committed into a store.
  static void Shutdown();

  explicit WebCacheStore(const std::string& name);
  virtual ~WebCacheStore();

  // The item for the URL: a committed one is a hit ({false, item}); one
  // another request fills answers {true, item}; otherwise a new item
  // ({false, item}) that the caller must fill and commit or invalidate.
  Wait WaitOne(const std::string& url);
  // Called by the item at its commit: accounts its size, drops it when it
  // does not fit, evicts least recently used copies.
  virtual void Committed(WebCacheItem* item, const std::string& url);
  // Drops invalid items and committed items at least max(minimum age,
  // max-age) old; before the next expiry time only with `force`.
  void Expire(bool force);

  void SetMinAge(int64_t seconds) { min_age_ = seconds; }
  int64_t MinAge() const { return min_age_; }
  void SetMaxSize(uint32_t bytes) { max_size_ = bytes; }
  uint32_t MaxSize() const { return max_size_; }
  uint64_t TotalSize() const;
  size_t ItemCount() const;
  void SetDefaultDirective(WebCacheItem::Directive directive) { default_directive_ = directive; }
  Printable& printable() { return printable_; }

  // The key a URL is stored under: scheme and host in lower case.
  static std::string Key(std::string_view url);

 private:
  struct Entry {
    std::shared_ptr<WebCacheItem> item;
    std::optional<std::list<std::string>::iterator> lru;
  };

  void EraseLocked(std::unordered_map<std::string, Entry>::iterator entry);
  bool IsOutdated(const WebCacheItem& item, double now) const;
  void ExpireLocked(double now);

  Printable printable_;
  std::string name_;
  double next_expiry_time_;
  int64_t min_age_ = 0;
  uint32_t max_size_ = 32u << 20;
  uint64_t total_size_ = 0;
  WebCacheItem::Directive default_directive_ = WebCacheItem::Directive::kCache;
  std::unordered_map<std::string, Entry> items_;
  std::list<std::string> lru_;  // least recently used first
};

namespace webcache {

// The lifetime a response header block gives (seconds; 10 without one) and
// its directive.
struct Lifetime {
  WebCacheItem::Directive directive;
  int64_t max_age;
};
Lifetime ParseLifetime(std::string_view block);

// Called at every commit and invalidation; the request pool installs its
// wake-up here. Null: none.
using ChangeHook = void (*)();
void SetChangeHook(ChangeHook hook);

}  // namespace webcache

}  // namespace core
