/*
 * Keeps named tables of HTTP responses in memory, from the writer that fills an item to the reader
 * that takes its body. WaitOne hands out a hit, an item being filled or a new one; Write and
 * Commit make it a served response, and Lookup splits off the body. Each item points back to its
 * store, and clearing that pointer is how a replaced or orphaned item loses the right to commit.
 */
#include "workflow/standin/web-cache-store.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "core/runtime/time.h"

namespace core {

namespace {

// The mutex is not recursive: code that holds it must not call a method that takes it. MaxAge and
// IsCommitted take no lock because Fresh calls them with it held.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::unique_ptr<WebCacheStore>>& Stores() {
  static std::map<std::string, std::unique_ptr<WebCacheStore>> stores;
  return stores;
}

// With the default 10 seconds, an item committed at 100 is fresh at 109.9 and stale at 110.
bool Fresh(const WebCacheItem& item, double commit_time) {
  return item.IsCommitted() && Time_GetCurrent() - commit_time < static_cast<double>(item.MaxAge());
}

}  // namespace

bool WebCacheStore::LessWithoutCase::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The casts matter: tolower is undefined for negative char values other than EOF.
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

void WebCacheItem::SetMaxAge(int64_t seconds) {
  std::lock_guard hold(Lock());
  max_age_ = seconds;
}

int64_t WebCacheItem::MaxAge() const { return max_age_; }

void WebCacheItem::Write(std::string_view bytes) {
  std::lock_guard hold(Lock());
  // A writer handed a committed item (a hit) fills it again; appending
  // would serve two responses run together.
  if (committed_) {
    committed_ = false;
    data_.clear();
  }
  data_.append(bytes);
}

bool WebCacheItem::Commit(const std::string& url) {
  std::lock_guard hold(Lock());
  if (store_ == nullptr) return false;
  const auto entry = store_->items_.find(url);
  // Only the item the table holds under this URL may commit; a wrong URL gives false.
  if (entry == store_->items_.end() || entry->second.get() != this) return false;
  committed_ = true;
  commit_time_ = Time_GetCurrent();
  return true;
}

bool WebCacheItem::IsCommitted() const { return committed_; }

std::string WebCacheItem::Data() const {
  std::lock_guard hold(Lock());
  return data_;
}

WebCacheStore* WebCacheStore::Add(const std::string& name) {
  std::lock_guard hold(Lock());
  std::unique_ptr<WebCacheStore>& store = Stores()[name];
  if (store == nullptr) store = std::make_unique<WebCacheStore>();
  return store.get();
}

WebCacheStore* WebCacheStore::Get(const std::string& name) {
  static constexpr std::string_view kNamed[] = {"alias", "catalog", "metafile", "workflow"};
  std::lock_guard hold(Lock());
  const auto found = Stores().find(name);
  if (found != Stores().end()) return found->second.get();
  if (std::find(std::begin(kNamed), std::end(kNamed), name) == std::end(kNamed)) return nullptr;
  std::unique_ptr<WebCacheStore>& store = Stores()[name];
  store = std::make_unique<WebCacheStore>();
  return store.get();
}

void WebCacheStore::Shutdown() {
  std::lock_guard hold(Lock());
  for (auto& [name, store] : Stores())
    for (auto& [url, item] : store->items_) item->store_ = nullptr;
  Stores().clear();
}

WebCacheStore::Wait WebCacheStore::WaitOne(const std::string& url) {
  std::lock_guard hold(Lock());
  std::shared_ptr<WebCacheItem>& item = items_[url];
  if (item != nullptr && !item->committed_) return {true, item};
  if (item != nullptr && Fresh(*item, item->commit_time_)) return {false, item};
  // An expired item is cut off before it is replaced, so whoever still holds it cannot commit it.
  if (item != nullptr) item->store_ = nullptr;
  item = std::make_shared<WebCacheItem>();
  item->store_ = this;
  return {false, item};
}

bool WebCacheStore::Lookup(const std::string& url, std::string* body, int* status) {
  std::lock_guard hold(Lock());
  const auto found = items_.find(url);
  if (found == items_.end() || !Fresh(*found->second, found->second->commit_time_)) return false;
  const std::string& data = found->second->data_;
  const size_t end = data.find("\r\n\r\n");
  const size_t space = data.find(' ');
  if (end == std::string::npos || data.compare(0, 5, "HTTP/") != 0 || space == std::string::npos || space > end)
    return false;
  *status = std::atoi(data.c_str() + space + 1);
  body->assign(data, end + 4);
  return true;
}

}  // namespace core
