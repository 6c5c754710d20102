// Stand-in for the web client's named response caches, until the web client
// keeps them itself: only what workflow runs and the host's skin hook use.
//
// A store is a process-wide, named table of items keyed by URL (compared
// without case). A writer takes the item with WaitOne, writes a response
// head ("HTTP/1.1 200 OK\r\n" and header lines), "\r\n" and the body, and
// commits it under the same URL; readers then get the body with Lookup. No
// size bound, no revalidation and no request side: an item is served while
// it is younger than its lifetime (10 s unless set).
//
// Ownership: stores live until Shutdown; items are shared between the store
// and their writer. Threads: any; one lock guards every store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class WebCacheStore;

class WebCacheItem {
 public:
  // Lifetime in seconds from the commit.
  void SetMaxAge(int64_t seconds);
  int64_t MaxAge() const;
  // Appends raw bytes (head, blank line, body) to the stored response. The
  // first write to a committed item starts it afresh (it is not served
  // until committed again), so that a writer that got a hit refills it.
  void Write(std::string_view bytes);
  // Marks the item served from now on; `url` must be the one it was
  // waited for. False when the store has gone.
  bool Commit(const std::string& url);
  bool IsCommitted() const;
  std::string Data() const;

 private:
  friend class WebCacheStore;
  WebCacheStore* store_ = nullptr;
  int64_t max_age_ = 10;
  double commit_time_ = 0;
  bool committed_ = false;
  std::string data_;
};

class WebCacheStore {
 public:
  struct Wait {
    bool wait;  // another writer is filling the item
    std::shared_ptr<WebCacheItem> item;
  };

  // The store of that name, made when missing.
  static WebCacheStore* Add(const std::string& name);
  // The store of that name, or null. The application's four stores
  // ("alias", "catalog", "metafile", "workflow") always exist: they are made
  // on first use, since the configuration's cache settings do not reach
  // this stand-in.
  static WebCacheStore* Get(const std::string& name);
  // Destroys every store; items still held by writers can no longer commit.
  static void Shutdown();

  // The item for the URL: a committed, fresh one is a hit ({false, item});
  // one being filled answers {true, item}; otherwise a new empty item
  // ({false, item}) that the caller fills and commits.
  Wait WaitOne(const std::string& url);
  // The body of the committed, fresh item for the URL (the bytes after the
  // head's blank line) and the head's status code; false when there is none
  // or its data hold no head.
  bool Lookup(const std::string& url, std::string* body, int* status);

 private:
  friend class WebCacheItem;
  struct LessWithoutCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, std::shared_ptr<WebCacheItem>, LessWithoutCase> items_;
};

}  // namespace core
