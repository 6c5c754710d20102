// core::WebCacheStore and core::WebCacheItem: the named response caches,
// their size bound, expiry and least-recently-used eviction.
#include "core/web/webcache.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "core/core.h"
#include "core/runtime/time.h"
#include "core/text/str.h"
#include "core/web/webget-headers.h"

namespace core {

namespace {

// Keeps responses in named stores and bounds each store by size and age. WaitOne hands out the
// item of a URL: the first caller fills it with WriteHeaders, Write and Commit, while later
// callers are told to wait or get the committed copy. Commit passes the item to its store, which
// counts its size, expires old entries and evicts the least recently used. Items are shared
// pointers and may outlive their entry; a null store_ marks one that no store holds any more.
constexpr int64_t kDefaultMaxAge = 10;
// The longest time between two expiry passes of a store; a commit with a shorter lifetime brings
// the next pass forward.
constexpr double kExpiryInterval = 10;

// One lock serves the registry and the contents of all stores. It is not recursive, so a function
// that takes it must not be called while it is held; functions ending in Locked expect their
// caller to hold it exclusively.
std::shared_mutex& Lock() {
  static std::shared_mutex mutex;
  return mutex;
}

std::map<std::string, std::unique_ptr<WebCacheStore>>& Stores() {
  static std::map<std::string, std::unique_ptr<WebCacheStore>> stores;
  return stores;
}

webcache::ChangeHook g_change_hook = nullptr;

void NotifyChange() {
  if (g_change_hook != nullptr) g_change_hook();
}

// Commit times and ages follow the calendar clock: an item's age is what
// the server's lifetime counts.
double Now() { return Time_GetCurrentEncodedGMT(); }

std::string_view FirstLine(const std::vector<uint8_t>& data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.substr(0, text.find("\r\n"));
}

// Answers -1 when no number can be read, which ParseLifetime takes as no lifetime given. A
// negative number becomes 0 so that it is not mistaken for that.
int64_t ParseSeconds(std::string_view text) {
  const std::string digits(text);
  char* end = nullptr;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (end == digits.c_str()) return -1;
  return std::max<long long>(value, 0);
}

}  // namespace

namespace webcache {

Lifetime ParseLifetime(std::string_view block) {
  using Directive = WebCacheItem::Directive;
  Lifetime lifetime{Directive::kCache, -1};
  const std::string control(webget::HeaderGetValue(block, "Cache-Control").value_or(""));
  if (control.empty()) {
    const std::string pragma(webget::HeaderGetValue(block, "Pragma").value_or(""));
    if (String_ContainsStringWithoutCase(pragma.c_str(), "no-cache")) lifetime.directive = Directive::kNoCache;
  } else {
    if (std::optional<std::string_view> age = webget::HeaderParamGet(control, "max-age", ',')) {
      lifetime.max_age = ParseSeconds(*age);
    }
    // Tested before "no-cache" so that the stricter directive wins when both are present.
    if (String_ContainsStringWithoutCase(control.c_str(), "no-store")) {
      lifetime.directive = Directive::kNoStore;
    } else if (String_ContainsStringWithoutCase(control.c_str(), "no-cache")) {
      lifetime.directive = Directive::kNoCache;
    }
  }
  // A readable max-age, even 0, takes precedence over Expires.
  if (lifetime.max_age < 0) {
    // HTTP/1.0 servers give a lifetime as a date; a past one (or one that
    // cannot be read) leaves nothing to serve without asking.
    if (std::optional<std::string_view> expires = webget::HeaderGetValue(block, "Expires")) {
      const double until = Time_ParseStringEncoded(std::string(*expires).c_str());
      const std::string date(webget::HeaderGetValue(block, "Date").value_or(""));
      const double from = date.empty() ? 0 : Time_ParseStringEncoded(date.c_str());
      // Measuring from the server's own Date makes the result independent of a difference between
      // the clocks: a Date of 1000 and an Expires of 1060 give 60. Without a usable Date the local
      // clock serves as base.
      const double base = from > 0 ? from : Now();
      lifetime.max_age = until > base ? static_cast<int64_t>(until - base) : 0;
    }
  }
  if (lifetime.max_age < 0) lifetime.max_age = kDefaultMaxAge;
  return lifetime;
}

void SetChangeHook(ChangeHook hook) { g_change_hook = hook; }

}  // namespace webcache

WebCacheItem::WebCacheItem(const Printable* parent, Directive directive, const std::string& url)
    : printable_("WebCacheItem", nullptr), directive_(directive) {
  if (parent != nullptr && parent->GetVerboseLevel() > printable_.GetVerboseLevel()) {
    printable_.SetVerboseLevel(parent->GetVerboseLevel());
  }
  printable_.Log(1, "Wait - {}", url);
}

void WebCacheItem::WriteHeaders(std::string_view block) {
  const webcache::Lifetime lifetime = webcache::ParseLifetime(block);
  directive_ = lifetime.directive;
  max_age_ = lifetime.max_age;
  // Starts the item over, so a refilled item does not keep bytes or the ETag of its earlier
  // answer.
  data_.clear();
  if (directive_ != Directive::kNoStore) data_.assign(block.begin(), block.end());
  etag_.clear();
}

void WebCacheItem::Write(std::string_view bytes) {
  // Together with WriteHeaders this keeps the item empty for kNoStore, so it is committed with a
  // size of 0.
  if (directive_ == Directive::kNoStore) return;
  data_.insert(data_.end(), bytes.begin(), bytes.end());
}

bool WebCacheItem::Commit(const std::string& url) {
  committed_ = true;
  commit_time_ = Now();
  hit_count_ = 0;
  const std::string_view text(reinterpret_cast<const char*>(data_.data()), data_.size());
  // The header block is cut two characters behind the match, which keeps the line end of its last
  // header.
  const size_t end = text.find("\r\n\r\n");
  etag_ = std::string(webget::HeaderGetValue(text.substr(0, end == std::string_view::npos ? text.size() : end + 2),
                                             "ETag")
                          .value_or(""));
  const std::string_view line = FirstLine(data_);
  printable_.Log(1, "Committed - {:.{}s}", line, line.size());
  WebCacheStore* store = nullptr;
  {
    // The lock covers only the reading of store_. Committed takes it exclusively, so holding it
    // across that call would deadlock.
    std::shared_lock hold(Lock());
    store = store_;
  }
  // The store may drop its reference to this item in here, so the caller of Commit must hold a
  // shared pointer of its own.
  if (store != nullptr) store->Committed(this, url);
  NotifyChange();
  std::shared_lock hold(Lock());
  // Read again because the store may have erased the entry during the commit; false then means
  // that the answer is not cached.
  return store_ != nullptr;
}

void WebCacheItem::Discard() { data_.clear(); }

void WebCacheItem::Invalidate() {
  // Only the flag changes. The entry stays until WaitOne replaces it or an expiry pass or eviction
  // erases it.
  valid_ = false;
  printable_.Log(1, "Invalidated");
  NotifyChange();
}

void WebCacheItem::Expire() { printable_.Log(1, "Expired"); }

const std::vector<uint8_t>& WebCacheItem::Data(bool hit) {
  if (hit) {
    ++hit_count_;
    last_hit_time_ = Now();
  }
  return data_;
}

double WebCacheItem::ExpiryTime() const {
  const double age = static_cast<double>(max_age_);
  const double limit = std::numeric_limits<double>::max();
  // Compares against limit - age so that the sum cannot overflow to infinity.
  return commit_time_ > limit - age ? limit : commit_time_ + age;
}

WebCacheHit WebCacheHit::From(const std::shared_ptr<WebCacheItem>& item) {
  WebCacheHit hit;
  // An item still being filled gives the same default hit as no item at all.
  if (item == nullptr || !item->IsCommitted()) return hit;
  hit.hit_count = item->HitCount();
  hit.expiry_time = item->ExpiryTime();
  hit.last_hit_time = item->LastHitTime() > 0 ? item->LastHitTime() : -1;
  hit.etag = item->ETag();
  hit.item = item;
  return hit;
}

std::string WebCacheStore::Key(std::string_view url) {
  std::string key(url);
  // Scheme and host name one server whatever their case; the path and what
  // follows name one of its documents exactly.
  const size_t scheme_end = key.find("://");
  const size_t host_begin = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t host_end = key.find_first_of("/?#", host_begin);
  if (host_end == std::string::npos) host_end = key.size();
  const size_t at = key.rfind('@', host_end);
  const size_t name_begin = at != std::string::npos && at >= host_begin ? at + 1 : host_begin;
  auto lower = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
  };
  if (scheme_end != std::string::npos) lower(0, scheme_end);
  lower(name_begin, host_end);
  return key;
}

WebCacheStore* WebCacheStore::Add(const std::string& name) {
  std::unique_lock hold(Lock());
  // An unknown name gets an empty slot, filled on the next line; a known one returns its existing
  // store. The registry owns the store, and the pointer stays valid until Shutdown.
  std::unique_ptr<WebCacheStore>& store = Stores()[name];
  if (store == nullptr) store = std::make_unique<WebCacheStore>(name);
  return store.get();
}

WebCacheStore* WebCacheStore::Get(const std::string& name) {
  std::shared_lock hold(Lock());
  const auto found = Stores().find(name);
  return found != Stores().end() ? found->second.get() : nullptr;
}

void WebCacheStore::ExpireAll(bool force) {
  std::vector<WebCacheStore*> stores;
  {
    // Pointers are collected first because Expire takes the lock exclusively and cannot be called
    // while it is held here.
    std::shared_lock hold(Lock());
    for (auto& [name, store] : Stores()) stores.push_back(store.get());
  }
  for (WebCacheStore* store : stores) store->Expire(force);
}

double WebCacheStore::NextExpiryTime() {
  double next = std::numeric_limits<double>::infinity();
  std::shared_lock hold(Lock());
  // Stores without items are passed over, so infinity means that nothing waits to expire.
  for (auto& [name, store] : Stores())
    if (!store->items_.empty()) next = std::min(next, store->next_expiry_time_);
  if (next == std::numeric_limits<double>::infinity()) return next;
  // The stores keep calendar time; the answer is on the monotonic clock.
  return Time_GetCurrent() + (next - Now());
}

void WebCacheStore::Shutdown() {
  std::unique_lock hold(Lock());
  // The store destructors run with the lock held here, so they must not take it themselves.
  Stores().clear();
}

WebCacheStore::WebCacheStore(const std::string& name)
    : printable_("WebCacheStore", nullptr), name_(name), next_expiry_time_(Now() + kExpiryInterval) {
  printable_.SetSuffix(name_.c_str());
}

WebCacheStore::~WebCacheStore() {
  // Requests may still hold items: they must not reach a store that is gone.
  for (auto& [key, entry] : items_) {
    if (entry.item != nullptr) entry.item->store_ = nullptr;
  }
}

uint64_t WebCacheStore::TotalSize() const {
  std::shared_lock hold(Lock());
  return total_size_;
}

size_t WebCacheStore::ItemCount() const {
  std::shared_lock hold(Lock());
  return items_.size();
}

WebCacheStore::Wait WebCacheStore::WaitOne(const std::string& url) {
  std::unique_lock hold(Lock());
  const std::string key = Key(url);
  // A new key gets an entry without an item and falls through to the creation below.
  Entry& entry = items_[key];
  if (entry.item != nullptr && entry.item->valid_) {
    WebCacheItem& item = *entry.item;
    if (item.committed_) {
      // The back of the list is the most recently used end; splice moves the node and leaves the
      // stored iterator valid.
      if (entry.lru) lru_.splice(lru_.end(), lru_, *entry.lru);
      const std::string_view line = FirstLine(item.data_);
      printable_.Log(1, "Hit - {} - {:.{}s}", url, line, line.size());
      return {false, entry.item};
    }
    printable_.Log(1, "Wait - {}", url);
    // True tells the caller that someone else is already filling this item. The caller who got it
    // with false has to fill and commit it.
    return {true, entry.item};
  }
  // An invalidated item is uncounted and detached, so its later Commit no longer reaches this
  // store. The entry keeps its place in the list for the new item.
  if (entry.item != nullptr) {
    total_size_ -= entry.item->counted_size_;
    entry.item->counted_size_ = 0;
    entry.item->store_ = nullptr;
  }
  entry.item = std::make_shared<WebCacheItem>(&printable_, default_directive_, url);
  entry.item->store_ = this;
  return {false, entry.item};
}

void WebCacheStore::EraseLocked(std::unordered_map<std::string, Entry>::iterator entry) {
  // The list node goes first, since its iterator lives in the entry that is destroyed last.
  // Requests that share the item can go on reading it.
  if (entry->second.lru) lru_.erase(*entry->second.lru);
  if (entry->second.item != nullptr) {
    total_size_ -= entry->second.item->counted_size_;
    entry->second.item->counted_size_ = 0;
    entry->second.item->store_ = nullptr;
  }
  items_.erase(entry);
}

bool WebCacheStore::IsOutdated(const WebCacheItem& item, double now) const {
  if (!item.valid_) return true;
  // An item still being filled does not age, so those who wait for it do not lose it to an expiry
  // pass.
  if (!item.committed_ || item.commit_time_ <= 0) return false;
  // min_age_ lifts shorter lifetimes: with 5 there, a max-age of 0 lasts until the item is 5 old.
  const int64_t lifetime = std::max(min_age_, item.max_age_);
  return now - item.commit_time_ >= static_cast<double>(lifetime);
}

void WebCacheStore::ExpireLocked(double now) {
  next_expiry_time_ = now + kExpiryInterval;
  for (auto entry = items_.begin(); entry != items_.end();) {
    // Taken before the erase, which invalidates only the iterator of the erased entry.
    const auto next = std::next(entry);
    if (entry->second.item == nullptr || IsOutdated(*entry->second.item, now)) {
      if (entry->second.item != nullptr) entry->second.item->Expire();
      EraseLocked(entry);
    }
    entry = next;
  }
}

void WebCacheStore::Committed(WebCacheItem* item, const std::string& url) {
  std::unique_lock hold(Lock());
  const double now = Now();
  const double age = static_cast<double>(item->max_age_);
  const double limit = std::numeric_limits<double>::max();
  next_expiry_time_ = std::min(next_expiry_time_, now > limit - age ? limit : now + age);
  // The URL must lead to the same key as the one given to WaitOne.
  const auto found = items_.find(Key(url));
  CHECK_ASSERT(found != items_.end(), "Commit URL changed after one passed to wait");
  // A refilled item (revalidated with a new answer) is counted once.
  total_size_ -= item->counted_size_;
  // The old size was taken off before, so refilling an item of 100 bytes with 150 raises the total
  // by 50.
  item->counted_size_ = item->data_.size();
  total_size_ += item->counted_size_;
  // An item larger than the whole bound is dropped at once, before it pushes out other entries.
  if (item->data_.size() > max_size_) {
    EraseLocked(found);
    return;
  }
  // The expiry pass may erase this very entry (a lifetime of 0).
  if (total_size_ > max_size_) ExpireLocked(now);
  auto entry = items_.find(Key(url));
  if (entry == items_.end()) return;
  if (total_size_ > max_size_) {
    // Keep the most recently used other copy rather than this one when the
    // two together would not fit and other entries remain.
    WebCacheItem* recent = nullptr;
    for (auto it = lru_.rbegin(); it != lru_.rend(); ++it) {
      // Compares the addresses of the list's strings to skip this item's own node.
      if (entry->second.lru && &**entry->second.lru == &*it) continue;
      const auto other = items_.find(*it);
      if (other == items_.end() || other->second.item == nullptr) continue;
      const std::vector<uint8_t>& data = other->second.item->data_;
      const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      const size_t end = text.find("\r\n\r\n");
      // Only a copy with at least one byte after its headers is considered.
      if (end != std::string_view::npos && end + 4 < text.size()) {
        recent = other->second.item.get();
        break;
      }
    }
    // The item's own node counts when it is already listed, so in both cases at least two other
    // entries must be listed. With a bound of 100, a recent copy of 60 and a new item of 50, the
    // new one is dropped.
    const size_t listed_limit = entry->second.lru ? 2 : 1;
    if (recent != nullptr && lru_.size() > listed_limit &&
        recent->counted_size_ + item->counted_size_ > max_size_) {
      EraseLocked(entry);
      return;
    }
  }
  if (entry->second.lru) {
    lru_.splice(lru_.end(), lru_, *entry->second.lru);
  } else {
    // Listed only from its commit on, at the back, where eviction comes last.
    entry->second.lru = lru_.insert(lru_.end(), entry->first);
  }
  // Evicts from the oldest end until the total fits: 40, 40 and a new 50 under a bound of 100 lose
  // just the first. This item is passed over, as are uncommitted ones, which can be listed after
  // replacing an invalidated item.
  for (auto it = lru_.begin(); it != lru_.end() && total_size_ > max_size_;) {
    // Taken first because EraseLocked removes the node that it points to.
    const auto next = std::next(it);
    const auto other = items_.find(*it);
    if (other != entry && other != items_.end() &&
        (other->second.item == nullptr || other->second.item->committed_)) {
      EraseLocked(other);
    }
    it = next;
  }
}

void WebCacheStore::Expire(bool force) {
  const double now = Now();
  std::unique_lock hold(Lock());
  // force skips the waiting time between passes, not the age check of each item.
  if (now < next_expiry_time_ && !force) return;
  ExpireLocked(now);
}

}  // namespace core
