// Published Progress bounds: one current copy, undo records, and deferred
// copies of past moments.
#include "workflow/tasks/progress-bounds.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"

namespace {
struct Moment;
}  // namespace

struct ProgressBounds {
  // What one change overwrote: the key's text before it, or its absence.
  struct Change {
    uint64_t version;  // the moment the change made
    std::string id;
    const char* key;
    bool had;
    std::string old;
  };

  std::atomic<int> references{1};
  std::mutex lock;  // the fields below
  void* current = nullptr;
  std::unordered_map<std::string, void*> entries;  // id -> entry of current
  uint64_t version = 0;
  std::deque<Change> changes;  // oldest first
  // Delivered copies not read yet that still need the changes, by moment.
  std::map<uint64_t, std::vector<Moment*>> held;
};

namespace {

// A delivered copy: the bounds as they were at `version`. A copy that stays
// unread while many changes follow (a finished task's status keeps its last
// one) is made once and kept in `frozen`, so that the records it needs can
// go: they stay fewer than about twice the entries.
struct Moment {
  ProgressBounds* bounds;
  uint64_t version;
  void* frozen = nullptr;
};

void Unreference(ProgressBounds* bounds) {
  if (bounds->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Dictionary_Release(&bounds->current);
  delete bounds;
}

// Appends a copy of every entry of `from` to `into`, noting the copies by
// id. Keys are unique, so the appends skip the duplicate search.
void CopyEntries(void* into, void* from, std::unordered_map<std::string, void*>* copies) {
  const bool duplicates = Dictionary_GetAllowDuplicates(into);
  Dictionary_SetAllowDuplicates(into, true);
  void* item = nullptr;
  for (bool more = Dictionary_ItemGetFirst(from, &item); more; more = Dictionary_ItemGetNext(from, item, &item)) {
    void* entry = nullptr;
    const char* key = nullptr;
    void* copy = nullptr;
    if (!Dictionary_ItemGetDictionaryHandle(from, item, &entry) || !Dictionary_ItemGetKeyPtr(from, item, &key) ||
        key == nullptr)
      continue;
    Dictionary_AddDictionary(into, key, &copy, nullptr);
    Dictionary_Merge(copy, entry, kDictionaryMergeOverwrite);
    if (copies != nullptr) copies->emplace(key, copy);
  }
  Dictionary_SetAllowDuplicates(into, duplicates);
}

// The bounds at `version` into `into`: the current copy, then every change
// made since undone, newest first. Each either rewrote a key in place or
// appended it, so the undo restores the moment's items and order exactly.
// Under the lock.
void CopyAt(ProgressBounds* bounds, uint64_t version, void* into) {
  std::unordered_map<std::string, void*> copies;
  CopyEntries(into, bounds->current, &copies);
  for (auto change = bounds->changes.rbegin(); change != bounds->changes.rend() && change->version > version;
       ++change) {
    void* entry = copies.at(change->id);
    void* item = nullptr;
    if (!change->had)
      Dictionary_RemoveByKey(entry, change->key);
    else if (Dictionary_ItemFindByKey(entry, change->key, nullptr, &item))
      Dictionary_ItemSetBuffer(entry, item, change->old);
  }
}

void Fill(void* user, void* into) {
  const Moment* moment = static_cast<const Moment*>(user);
  ProgressBounds* bounds = moment->bounds;
  std::lock_guard<std::mutex> hold(bounds->lock);
  if (moment->frozen != nullptr)
    CopyEntries(into, moment->frozen, nullptr);
  else
    CopyAt(bounds, moment->version, into);
}

// Drops the records no held moment needs: those up to the oldest one.
// Under the lock.
void Trim(ProgressBounds* bounds) {
  const uint64_t oldest = bounds->held.empty() ? bounds->version : bounds->held.begin()->first;
  while (!bounds->changes.empty() && bounds->changes.front().version <= oldest) bounds->changes.pop_front();
}

// Makes the oldest held moments' copies while the records outnumber the
// entries twice over, each costing what one copy per delivery would have.
// Under the lock.
void Freeze(ProgressBounds* bounds) {
  while (!bounds->held.empty() && bounds->changes.size() > 2 * bounds->entries.size() + 16) {
    auto oldest = bounds->held.begin();
    void* copy = Dictionary_Create();
    CopyAt(bounds, oldest->first, copy);
    for (Moment* moment : oldest->second) moment->frozen = Dictionary_AddRef(copy);
    Dictionary_Release(&copy);
    bounds->held.erase(oldest);
    Trim(bounds);
  }
}

// A later moment of the same bounds only rewrote or appended keys: laid
// over an earlier one it gives itself.
bool Covers(void* user, void* other) {
  const Moment* later = static_cast<const Moment*>(user);
  const Moment* earlier = static_cast<const Moment*>(other);
  return later->bounds == earlier->bounds && later->version >= earlier->version;
}

void ReleaseMoment(void* user) {
  Moment* moment = static_cast<Moment*>(user);
  ProgressBounds* bounds = moment->bounds;
  {
    std::lock_guard<std::mutex> hold(bounds->lock);
    if (moment->frozen != nullptr) {
      Dictionary_Release(&moment->frozen);
    } else {
      auto held = bounds->held.find(moment->version);
      std::vector<Moment*>& moments = held->second;
      moments.erase(std::find(moments.begin(), moments.end(), moment));
      if (moments.empty()) bounds->held.erase(held);
      Trim(bounds);
    }
  }
  delete moment;
  Unreference(bounds);
}

constexpr DictionaryDeferredFunctions kMomentFunctions = {Fill, Covers, ReleaseMoment};

// Runs `set` on the entry of the id, recording what it overwrote when a
// delivered copy may still need it.
template <typename Set>
bool Change(ProgressBounds* bounds, const std::string& id, const char* key, Set set) {
  std::lock_guard<std::mutex> hold(bounds->lock);
  auto found = bounds->entries.find(id);
  if (found == bounds->entries.end()) return false;
  void* entry = found->second;
  const char* text = nullptr;
  int length = 0;
  const bool had = Dictionary_GetBufferPtrByKey(entry, key, &text, &length);
  std::string old = had ? std::string(text, static_cast<size_t>(length)) : std::string();
  set(entry);
  if (had && Dictionary_GetBufferPtrByKey(entry, key, &text, &length) &&
      std::string_view(text, static_cast<size_t>(length)) == old)
    return true;
  ++bounds->version;
  if (bounds->held.empty()) return true;
  bounds->changes.push_back({bounds->version, id, key, had, std::move(old)});
  Freeze(bounds);
  return true;
}

}  // namespace

ProgressBounds* ProgressBounds_Create(void* bounds, double max_percentage) {
  auto* published = new ProgressBounds;
  published->current = Dictionary_Create();
  CopyEntries(published->current, bounds, &published->entries);
  for (auto& [id, entry] : published->entries) {
    double percent = -1;
    if (Dictionary_GetFloatByKey(entry, "percent", &percent) && percent >= 0)
      Dictionary_SetFloatByKey(entry, "percent", percent * max_percentage / 100.0);
  }
  return published;
}

void ProgressBounds_Release(ProgressBounds** bounds) {
  CHECK_POINTER(bounds);
  if (*bounds != nullptr) Unreference(*bounds);
  *bounds = nullptr;
}

bool ProgressBounds_SetFloat(ProgressBounds* bounds, const std::string& id, const char* key, double value) {
  CHECK_POINTER(bounds);
  return Change(bounds, id, key, [&](void* entry) { Dictionary_SetFloatByKey(entry, key, value); });
}

bool ProgressBounds_SetString(ProgressBounds* bounds, const std::string& id, const char* key, const char* value) {
  CHECK_POINTER(bounds);
  return Change(bounds, id, key, [&](void* entry) { Dictionary_SetStringByKey(entry, key, value); });
}

bool ProgressBounds_Deliver(ProgressBounds* bounds, void* container) {
  CHECK_POINTER(bounds);
  auto* moment = new Moment{bounds, 0};
  {
    std::lock_guard<std::mutex> hold(bounds->lock);
    moment->version = bounds->version;
    bounds->held[moment->version].push_back(moment);
  }
  bounds->references.fetch_add(1, std::memory_order_relaxed);
  return Dictionary_Defer(container, &kMomentFunctions, moment);
}
