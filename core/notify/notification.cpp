/*
 * Observers sit in lists keyed by "type.notification.sender", ignoring case, with null parts read
 * as "Global". A fire on the owner thread calls them at once. One from another thread queues a
 * copy and waits until Process has delivered it, and delayed fires are queued without waiting.
 * Process also runs the process observers and then unlinks entries that were marked as removed.
 * One mutex covers lists and queue and is dropped around each observer callback, so observers may
 * add, remove and fire. NotificationCenter_Init has to come before any call that goes through
 * Center().
 */
#include "core/notify/notification.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/threads/eventqueue.h"
#include "core/runtime/log.h"
#include "core/notify/notification-internal.h"
#include "core/runtime/printable.h"
#include "core/text/str.h"
#include "core/threads/thread.h"
#include "core/runtime/time.h"

namespace {

// Names are expected to fit this buffer. A queued notification is looked up by the copy kept in
// it, while the table keys hold the full text.
constexpr size_t kNameSize = 36;
// Time in seconds after which a pass stops delivering. It is checked after each entry, so one slow
// observer can overrun it.
constexpr double kPassBudget = 0.1;
constexpr const char* kGlobal = "Global";

struct Name {
  char text[kNameSize] = {};
  Name() = default;
  explicit Name(const char* value) {
    if (value != nullptr) String_CopyLength(text, value, sizeof(text));
  }
};

// An observer-table key, stored with its case-insensitive hash so that
// neither its insertion nor its list's removal hashes the text again.
struct TableKey {
  std::string text;
  size_t hash;
};
// A key text to look up with its hash worked out already.
struct HashedText {
  std::string_view text;
  size_t hash;
};

// The is_transparent tags here and in KeyEqual let find() take a view or a HashedText without
// building a std::string. Equal texts must hash alike in all three overloads, so a stored hash has
// to come from the string_view one.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return core::StringCaseHash{}(text); }
  size_t operator()(const TableKey& key) const { return key.hash; }
  size_t operator()(const HashedText& key) const { return key.hash; }
};
struct KeyEqual {
  using is_transparent = void;
  static std::string_view Text(std::string_view text) { return text; }
  static std::string_view Text(const TableKey& key) { return key.text; }
  static std::string_view Text(const HashedText& key) { return key.text; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return core::StringCaseEqualTo{}(Text(a), Text(b));
  }
};

struct ObserverEntry {
  void* user;
  NotificationCallback callback;
  // Set instead of unlinking the entry, because a walk may hold an iterator to it while the mutex
  // is dropped. RemoveFlush unlinks it later.
  bool removed;
};

struct ObserverList {
  // Spelled as the first observer gave them, and empty for a null part. Fire passes this type and
  // notification to the callbacks of the lists it finds by key.
  Name type, notification, sender;
  std::list<ObserverEntry> entries;
  // The list's key in the observer table (with its hash).
  const TableKey* key = nullptr;
};

struct PendingNotification {
  Name type, notification, sender;
  // Clock time of queueing. The entry is due once now - queued >= delay, both in seconds.
  double queued;
  double delay;
  // Owned by the entry, may be null, and released after delivery or at tear-down.
  void* payload;
  // Points at a flag on the stack of a thread blocked in NotificationCenter_Fire, or is null when
  // nobody waits. An entry that is dropped must still set it.
  std::atomic<bool>* delivered;
};

struct RemovalRecord {
  ObserverList* list;
  std::list<ObserverEntry>::iterator entry;
};

// The key of the list of every notification (all three parts null).
constexpr std::string_view kEveryKey = "Global.Global.Global";

void* CopyPayload(void* dictionary) {
  if (dictionary == nullptr) return nullptr;
  void* copy = Dictionary_Create();
  Dictionary_Merge(copy, dictionary, kDictionaryMergeOverwrite);
  return copy;
}

void ReleasePayload(void** payload) {
  if (*payload != nullptr) Dictionary_Release(payload);
  *payload = nullptr;
}

const char* OrGlobal(const char* name) { return name != nullptr ? name : kGlobal; }

// The table key "type.notification.sender" (null parts "Global"), on the
// stack when it fits: a delivery looks three keys up.
class KeyView {
 public:
  KeyView(const char* type, const char* notification, const char* sender) {
    const std::string_view parts[] = {OrGlobal(type), OrGlobal(notification), OrGlobal(sender)};
    // The 2 counts the dots: "app", "start" and "Global" give 3 + 5 + 6 + 2 = 16 characters, which
    // fit small_. Beyond 128 the text goes to large_.
    const size_t length = parts[0].size() + parts[1].size() + parts[2].size() + 2;
    char* out = length <= sizeof small_ ? small_ : (large_.resize(length), large_.data());
    char* at = out;
    for (size_t i = 0; i < 3; ++i) {
      if (i > 0) *at++ = '.';
      at = std::copy(parts[i].begin(), parts[i].end(), at);
    }
    view_ = std::string_view(out, length);
  }
  // view_ points into this object's own buffers, so a copy would refer to the text of the
  // original.
  KeyView(const KeyView&) = delete;
  KeyView& operator=(const KeyView&) = delete;
  std::string_view view() const { return view_; }

 private:
  char small_[128];
  std::string large_;
  std::string_view view_;
};

class NotificationCenter : public core::Trackable, public core::MemoryTrackable {
 public:
  // The creating thread becomes the owner: its fires are delivered directly, and wake-ups go to
  // its event queue.
  NotificationCenter() : verbose_(Log_IsVerboseLevel("NotificationCenter", 1)), owner_(Thread_GetCurrentId()) {
    observers_.reserve(512);
    references_.reserve(512);
    Track();
  }
  ~NotificationCenter();

  bool Add(const char* type, const char* notification, const char* sender, void* user, NotificationCallback callback);
  bool RemoveEntry(const char* type, const char* notification, const char* sender, void* user,
                   NotificationCallback callback);
  void RemoveByUser(void* user);
  // Queues `payload` (owned; null for none).
  void Queue(const char* type, const char* notification, const char* sender, int delay, void* payload,
             std::atomic<bool>* delivered);
  void Update(const char* type, const char* notification, const char* sender, int delay, void* dictionary);
  bool FireNow(const char* type, const char* notification, const char* sender, void* dictionary);
  bool Process();
  bool AnyObserver(bool (*match)(void* user, void* function, void* observer_user), void* user);
  bool IsOwner() const { return Thread_GetCurrentId() == owner_; }
  bool verbose() const { return verbose_; }
  size_t QueuedCount() {
    Lock lock(mutex_);
    return queue_.size();
  }
  // Process observers want every pass; a queued notification its due time.
  double NextProcessTime() {
    Lock lock(mutex_);
    // Negative infinity means "call Process now" and positive infinity means nothing is queued.
    // Otherwise the earliest due time counts: queued at 10.0 with a delay of 0.25 gives 10.25.
    if (!process_observers_.empty()) return -std::numeric_limits<double>::infinity();
    double due = std::numeric_limits<double>::infinity();
    for (const PendingNotification& pending : queue_) due = std::min(due, pending.queued + pending.delay);
    return due;
  }

  // Script reference counts by sender. AddInteropObserver creates an entry and
  // RemoveInteropObserver erases it; for other senders no references are counted. mutex_ does not
  // cover this map.
  std::unordered_map<std::string, int, core::StringCaseHash, core::StringCaseEqualTo> references_;

 private:
  using Lock = std::unique_lock<std::mutex>;
  using Queue_ = std::list<PendingNotification>;

  void Fire(Lock& lock, const char* type, const char* notification, const char* sender, void* dictionary);
  void FireList(Lock& lock, ObserverList* list, const char* type, const char* notification, const char* sender,
                void* dictionary);
  ObserverList* Find(const char* type, const char* notification, const char* sender);
  void Deliver(Lock& lock, Queue_& from, Queue_::iterator it);
  void RemoveFlush();
  void ScheduleSignal();
  static bool Signal(void* user);

  // Not recursive, so a method that holds it must not call one that locks it again, such as Queue
  // or Add.
  std::mutex mutex_;
  bool verbose_;
  std::unordered_map<TableKey, ObserverList*, KeyHash, KeyEqual> observers_;
  Queue_ queue_;
  std::vector<RemovalRecord> removals_;
  std::unordered_set<ObserverList*> process_observers_;
  unsigned queue_increases_ = 0;
  int owner_;
  // Walks in progress; entries are only unlinked when none is.
  int walking_ = 0;
  // The list of "Global.Global.Global" (every notification), looked at by
  // every delivery.
  ObserverList* every_ = nullptr;
};

NotificationCenter* g_center = nullptr;

NotificationCenter* Center() {
  CHECK_POINTER(g_center);
  return g_center;
}

NotificationCenter::~NotificationCenter() {
  if (verbose_ && queue_increases_ >= 1)
    LOG_WARNING("Detected increase of notification center queue while raising notifications %d times",
                static_cast<int>(queue_increases_));
  // Entries already marked as removed go first, so that the loop below reports just the observers
  // that are still registered.
  RemoveFlush();
  {
    Lock lock(mutex_);
    // Scheduled signals carry this object as their argument, so they have to be withdrawn before
    // it is gone.
    EventQueue_RemoveInstanceByThreadId(owner_, this);
  }
  for (PendingNotification& pending : queue_) {
    if (verbose_)
      LOG_DEBUG("NotificationCenter - Skipping pending fire - %s.%s - %s", pending.type.text,
                pending.notification.text, pending.sender.text);
    ReleasePayload(&pending.payload);
    // A firer still waiting would never be woken otherwise.
    if (pending.delivered != nullptr) {
      pending.delivered->store(true, std::memory_order_release);
      pending.delivered->notify_all();
    }
  }
  for (auto& [key, list] : observers_) {
    for (ObserverEntry& entry : list->entries)
      LOG_DEBUG("NotificationCenter - Callback not removed %s.%s - %s 0x%8p", list->type.text,
                list->notification.text, list->sender.text, static_cast<void*>(&entry));
    delete list;
  }
  Untrack();
}

bool NotificationCenter::Add(const char* type, const char* notification, const char* sender, void* user,
                             NotificationCallback callback) {
  bool first = false;
  // "GlobalFirst" is not a real sender: the observer joins the "Global" list, but at its front. Of
  // two such observers the one added later runs first.
  if (sender != nullptr && strlen(sender) == 11 && strcasecmp(sender, "GlobalFirst") == 0) {
    sender = kGlobal;
    first = true;
  }
  Lock lock(mutex_);
  const KeyView view(type, notification, sender);
  const HashedText key{view.view(), KeyHash{}(view.view())};
  auto found = observers_.find(key);
  if (found == observers_.end()) {
    // The entry is made with a null list because the list needs the address of the stored key.
    // That address stays valid, since unordered_map does not move its elements when it rehashes.
    found = observers_.emplace(TableKey{std::string(key.text), key.hash}, nullptr).first;
    auto* list = new ObserverList{Name(type), Name(notification), Name(sender), {}, &found->first};
    found->second = list;
    if (KeyEqual{}(found->first, kEveryKey)) every_ = list;
    // A list joins the process set when it is created and leaves it when RemoveFlush deletes it.
    // Each sender has its own list.
    if (type != nullptr && notification != nullptr && strcmp(type, "NotificationCenter") == 0 &&
        strcmp(notification, "Process") == 0)
      process_observers_.insert(list);
  }
  ObserverList* list = found->second;
  if (verbose_)
    LOG_DEBUG("NotificationCenter - Add observer - %s.%s - %s [0x%p]", OrGlobal(type), OrGlobal(notification),
              OrGlobal(sender), user);
  // Duplicates are not looked for: the same user and callback added twice are called twice and
  // need two removals.
  ObserverEntry entry{user, callback, false};
  if (first)
    list->entries.push_front(entry);
  else
    list->entries.push_back(entry);
  return true;
}

bool NotificationCenter::RemoveEntry(const char* type, const char* notification, const char* sender, void* user,
                                     NotificationCallback callback) {
  Lock lock(mutex_);
  auto found = observers_.find(KeyView(type, notification, sender).view());
  if (found == observers_.end()) return false;
  ObserverList* list = found->second;
  for (auto it = list->entries.begin(); it != list->entries.end(); ++it) {
    // Skipping marked entries lets a second call remove a duplicate. It also keeps an entry from
    // being recorded twice, which would make RemoveFlush erase it twice.
    if (it->removed || it->user != user || it->callback != callback) continue;
    it->removed = true;
    removals_.push_back({list, it});
    if (verbose_)
      LOG_DEBUG("NotificationCenter - Remove observer - %s.%s - %s [0x%p]", OrGlobal(type), OrGlobal(notification),
                OrGlobal(sender), user);
    return true;
  }
  return false;
}

// Marks all entries of this user under every key and callback, which means walking the whole
// table.
void NotificationCenter::RemoveByUser(void* user) {
  Lock lock(mutex_);
  for (auto& [key, list] : observers_) {
    for (auto it = list->entries.begin(); it != list->entries.end(); ++it) {
      if (it->removed || it->user != user) continue;
      it->removed = true;
      removals_.push_back({list, it});
    }
  }
}

void NotificationCenter::RemoveFlush() {
  // A walk keeps iterators while the mutex is dropped, so nothing may be unlinked until all walks
  // are over. The records stay for a later flush.
  if (walking_ > 0) return;
  for (RemovalRecord& record : removals_) {
    record.list->entries.erase(record.entry);
    // Each marked entry has exactly one record and stays linked until that record is handled. A
    // list therefore runs empty at its last record, and no later record can point to a deleted
    // list.
    if (!record.list->entries.empty()) continue;
    process_observers_.erase(record.list);
    auto found = observers_.find(*record.list->key);
    if (found == observers_.end() || found->second != record.list)
      DEBUG_ABORT("Failed to find notification key (%s)", record.list->key->text.c_str());
    // every_ and the process set hold plain pointers to the list, so both must forget it before it
    // is deleted.
    if (found->second == every_) every_ = nullptr;
    delete found->second;
    observers_.erase(found);
  }
  removals_.clear();
}

ObserverList* NotificationCenter::Find(const char* type, const char* notification, const char* sender) {
  auto found = observers_.find(KeyView(type, notification, sender).view());
  return found == observers_.end() ? nullptr : found->second;
}

// Enter with the lock held; it is held again on return, but the table and queue may have changed
// in between. The raised walking_ count keeps the list and its entries in place meanwhile.
void NotificationCenter::FireList(Lock& lock, ObserverList* list, const char* type, const char* notification,
                                  const char* sender, void* dictionary) {
  if (list == nullptr) return;
  ++walking_;
  for (auto it = list->entries.begin(); it != list->entries.end();) {
    // The iterator moves on before the callback runs. An observer appended during the callback is
    // still reached, unless the walk was already at the last entry.
    auto current = it++;
    if (current->callback == nullptr || current->removed) continue;
    // Both fields are copied while the lock is held, so the entry is not read during the call.
    NotificationCallback callback = current->callback;
    void* user = current->user;
    lock.unlock();
    callback(user, type, notification, sender, dictionary);
    lock.lock();
  }
  --walking_;
}

void NotificationCenter::Fire(Lock& lock, const char* type, const char* notification, const char* sender,
                              void* dictionary) {
  if (verbose_) LOG_DEBUG("NotificationCenter - Fire event - %s.%s - %s", type, notification, sender);
  Name delivered_type(type), delivered_notification(notification);
  // Firing app.start from sender "x" tries Global.Global.Global, then app.start.Global, then
  // app.start.x. Each of the last two is looked up just before its walk, so a list created by an
  // earlier callback is found.
  FireList(lock, every_, delivered_type.text, delivered_notification.text, sender,
           dictionary);
  if (ObserverList* list = Find(type, notification, kGlobal))
    FireList(lock, list, list->type.text, list->notification.text, sender, dictionary);
  // For the sender "Global" this would be the list just walked, and its observers would be called
  // twice.
  if (strcmp(sender, kGlobal) != 0) {
    if (ObserverList* list = Find(type, notification, sender))
      FireList(lock, list, list->type.text, list->notification.text, sender, dictionary);
  }
}

bool NotificationCenter::FireNow(const char* type, const char* notification, const char* sender,
                                 void* dictionary) {
  Lock lock(mutex_);
  Fire(lock, type, notification, sender, dictionary);
  return true;
}

void NotificationCenter::ScheduleSignal() { EventQueue_AddProcessByThreadId(owner_, this, Signal); }

bool NotificationCenter::Signal(void*) {
  CHECK_MAIN_THREAD();
  // The result is true while notifications remain queued, including those not yet due.
  return NotificationCenter_Process();
}

void NotificationCenter::Queue(const char* type, const char* notification, const char* sender, int delay,
                               void* payload, std::atomic<bool>* delivered) {
  Lock lock(mutex_);
  // The delay comes in milliseconds and is kept in seconds, so 250 becomes 0.25. A wake-up is
  // scheduled for a delay of 0; other entries wait for a Process call at or after their due time.
  queue_.push_back({Name(type), Name(notification), Name(sender), Time_GetCurrent(), delay / 1000.0, payload,
                    delivered});
  // Under the lock, so that tear-down (which withdraws the signals under it)
  // never misses one scheduled for a notification it has already seen.
  if (delay == 0) ScheduleSignal();
}

void NotificationCenter::Update(const char* type, const char* notification, const char* sender, int delay,
                                void* dictionary) {
  // A null sender is fatal here, whereas the other fire functions read it as "Global".
  CHECK_POINTER(sender);
  // The wanted names pass through the same buffer type as the queued ones, so both sides of the
  // comparison are shaped alike.
  Name wanted_type(type), wanted_notification(notification), wanted_sender(sender);
  {
    Lock lock(mutex_);
    for (PendingNotification& pending : queue_) {
      if (!String_Compare(pending.type.text, wanted_type.text) ||
          !String_Compare(pending.notification.text, wanted_notification.text) ||
          !String_Compare(pending.sender.text, wanted_sender.text))
        continue;
      // Just the payload is replaced; the queueing time and the first delay stay. An update 50 ms
      // into a 100 ms wait is still delivered at 100 ms. Entries that a running Process has taken
      // out are not found, so an update from an observer may queue a second notification.
      ReleasePayload(&pending.payload);
      pending.payload = CopyPayload(dictionary);
      return;
    }
  }
  // The scope above has released the mutex by now, which is needed because Queue locks it itself.
  Queue(type, notification, sender, delay, CopyPayload(dictionary), nullptr);
}

// Takes the entry out of `from` first, so that no other thread can touch its
// payload while observers read it.
void NotificationCenter::Deliver(Lock& lock, Queue_& from, Queue_::iterator it) {
  Queue_ single;
  single.splice(single.begin(), from, it);
  PendingNotification& pending = single.front();
  Fire(lock, pending.type.text, pending.notification.text, pending.sender.text, pending.payload);
  if (pending.delivered != nullptr) {
    // This release store pairs with the acquire wait in NotificationCenter_Fire, so the firing
    // thread sees what the observers wrote.
    pending.delivered->store(true, std::memory_order_release);
    pending.delivered->notify_one();
  }
  // Observers get this dictionary for the length of their call and must copy whatever they want to
  // keep.
  ReleasePayload(&pending.payload);
}

bool NotificationCenter::Process() {
  double now = Time_GetCurrent();
  Lock lock(mutex_);
  size_t start_length = queue_.size();
  Queue_ local;
  // The whole queue moves to a local list, so notifications queued by observers land in the empty
  // queue_ and do not lengthen this loop.
  local.splice(local.begin(), queue_);
  bool out_of_time = false;
  for (auto it = local.begin(); it != local.end() && !out_of_time;) {
    auto current = it++;
    // Due times are measured against the start of the pass. Entries that are not due stay in local
    // and go back afterwards.
    if (now - current->queued >= current->delay) Deliver(lock, local, current);
    out_of_time = Time_GetCurrent() > now + kPassBudget;
  }
  // The leftovers go in front of the new arrivals, which keeps older notifications ahead of newer
  // ones.
  queue_.splice(queue_.begin(), local);
  if (queue_.size() > start_length) {
    if (verbose_ && queue_increases_ == 0)
      LOG_WARNING(
          "Detected increase of notification center queue while raising notifications may result in "
          "unresponsive application");
    ++queue_increases_;
    // Limits how many entries are looked at, due or not. If 3 were queued, all were delivered and
    // observers queued 5 more, the budget is 2 * (5 - 3) = 4, so observers that keep firing cannot
    // hold the pass forever.
    size_t budget = 2 * (queue_.size() - start_length);
    double due_now = Time_GetCurrent();
    for (auto it = queue_.begin(); it != queue_.end() && budget > 0; --budget) {
      auto current = it++;
      if (due_now - current->queued >= current->delay) Deliver(lock, queue_, current);
    }
  }
  // The remaining entries may be due already, so another pass is requested without waiting for a
  // new notification.
  if (out_of_time) ScheduleSignal();
  // The set is copied because a callback may add process observers while the lock is dropped,
  // which could invalidate the iterators. The lists themselves stay alive, as RemoveFlush deletes
  // nothing during a walk.
  for (ObserverList* list : std::unordered_set<ObserverList*>(process_observers_))
    FireList(lock, list, "NotificationCenter", "Process", list->sender.text, nullptr);
  RemoveFlush();
  return !queue_.empty();
}

bool NotificationCenter::AnyObserver(bool (*match)(void* user, void* function, void* observer_user), void* user) {
  Lock lock(mutex_);
  for (auto& [key, list] : observers_) {
    for (const ObserverEntry& entry : list->entries) {
      if (!entry.removed && entry.callback != nullptr &&
          match(user, reinterpret_cast<void*>(entry.callback), entry.user))
        return true;
    }
  }
  return false;
}

}  // namespace

bool NotificationCenter_AnyObserver(bool (*match)(void* user, void* function, void* observer_user), void* user) {
  CHECK_POINTER(match);
  return g_center != nullptr && g_center->AnyObserver(match, user);
}

bool NotificationCenter_Init() {
  // A second call keeps the existing center and its owner thread.
  if (g_center == nullptr) g_center = new NotificationCenter();
  return true;
}

bool NotificationCenter_Remove() {
  // The pointer is cleared after the destructor has run. Calling this without a center does
  // nothing.
  delete g_center;
  g_center = nullptr;
  return true;
}

bool NotificationCenter_AssertInstance(const char*) { return true; }

bool NotificationCenter_AddInstanceObserver(const char* type, const char* notification, const char* sender,
                                            void* user, NotificationCallback callback) {
  return Center()->Add(type, notification, sender, user, callback);
}

bool NotificationCenter_AddObserver(const char* type, const char* notification, void* user,
                                    NotificationCallback callback) {
  return Center()->Add(type, notification, kGlobal, user, callback);
}

bool NotificationCenter_AddFirstObserver(const char* type, const char* notification, void* user,
                                         NotificationCallback callback) {
  return Center()->Add(type, notification, "GlobalFirst", user, callback);
}

bool NotificationCenter_RemoveInstanceObserver(const char* type, const char* notification, const char* sender,
                                               void* user, NotificationCallback callback) {
  return Center()->RemoveEntry(type, notification, sender, user, callback);
}

bool NotificationCenter_RemoveObserver(const char* type, const char* notification, void* user,
                                       NotificationCallback callback) {
  return Center()->RemoveEntry(type, notification, kGlobal, user, callback);
}

void NotificationCenter_RemoveObservers(void* user) { Center()->RemoveByUser(user); }

bool NotificationCenter_AddProcessObserver(const char* sender, void* user, NotificationCallback callback) {
  return NotificationCenter_AddInstanceObserver("NotificationCenter", "Process", sender, user, callback);
}

bool NotificationCenter_RemoveProcessObserver(const char* sender, void* user, NotificationCallback callback) {
  return NotificationCenter_RemoveInstanceObserver("NotificationCenter", "Process", sender, user, callback);
}

bool NotificationCenter_AddInteropObserver(const char* sender, void* user, NotificationCallback callback) {
  // The entry is what makes a sender countable. Registering the same sender again sets its count
  // back to 0.
  Center()->references_[OrGlobal(sender)] = 0;
  return NotificationCenter_AddInstanceObserver("NotificationCenter", "Interop", sender, user, callback);
}

bool NotificationCenter_RemoveInteropObserver(const char* sender, void* user, NotificationCallback callback) {
  NotificationCenter* center = Center();
  auto found = center->references_.find(OrGlobal(sender));
  if (found != center->references_.end()) {
    if (center->verbose() && found->second != 0)
      LOG_WARNING("NotificationCenter - Retain interop %s has %d references", found->first.c_str(), found->second);
    center->references_.erase(found);
  }
  return NotificationCenter_RemoveInstanceObserver("NotificationCenter", "Interop", sender, user, callback);
}

namespace {

void QueueReference(const char* sender, bool add) {
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "addRef", add);
  // Queueing takes over the payload and lets the observers run in a later pass instead of inside
  // the caller.
  g_center->Queue("NotificationCenter", "Interop", sender, 0, payload, nullptr);
}

}  // namespace

bool NotificationCenter_AddRefInteropReference(const char* sender) {
  NotificationCenter* center = Center();
  auto found = center->references_.find(OrGlobal(sender));
  if (found == center->references_.end()) return false;
  // Just the step from 0 to 1 is announced. Two adds followed by two releases queue two
  // notifications: addRef true at the first add and false at the last release.
  if (found->second == 0) QueueReference(found->first.c_str(), true);
  ++found->second;
  return true;
}

bool NotificationCenter_ReleaseInteropReference(const char* sender) {
  NotificationCenter* center = Center();
  CHECK_POINTER(sender);
  auto found = center->references_.find(sender);
  if (found == center->references_.end()) return false;
  // A count of 1 drops to 0 and queues addRef false. A count of 0 drops to -1, which is logged in
  // verbose mode and queues nothing.
  int old_count = found->second--;
  if (old_count <= 0) {
    if (center->verbose())
      LOG_WARNING("NotificationCenter - Retain interop %s has %d negative references", sender, found->second);
  } else if (found->second == 0) {
    QueueReference(found->first.c_str(), false);
  }
  return true;
}

bool NotificationCenter_Fire(const char* type, const char* notification, const char* sender, void* dictionary) {
  NotificationCenter* center = Center();
  CHECK_POINTER(type);
  CHECK_POINTER(notification);
  sender = OrGlobal(sender);
  // On the owner thread observers read the caller's dictionary directly, and all of them have run
  // when this returns.
  if (center->IsOwner()) return center->FireNow(type, notification, sender, dictionary);
  std::atomic<bool> delivered{false};
  center->Queue(type, notification, sender, 0, CopyPayload(dictionary), &delivered);
  // Blocks until the queued entry is delivered or the center is torn down. The caller must not
  // hold a lock that an observer needs, and the owner thread has to keep processing.
  delivered.wait(false, std::memory_order_acquire);
  return true;
}

bool NotificationCenter_FireAfterDelay(const char* type, const char* notification, const char* sender, int delay,
                                       void* dictionary) {
  NotificationCenter* center = Center();
  CHECK_POINTER(type);
  CHECK_POINTER(notification);
  center->Queue(type, notification, OrGlobal(sender), delay, CopyPayload(dictionary), nullptr);
  return true;
}

bool NotificationCenter_FireAfterDelayTaking(const char* type, const char* notification, const char* sender,
                                             int delay, void** dictionary) {
  NotificationCenter* center = Center();
  CHECK_POINTER(type);
  CHECK_POINTER(notification);
  CHECK_POINTER(dictionary);
  // The caller's dictionary is handed over instead of going through CopyPayload, so the queue
  // releases it after delivery.
  center->Queue(type, notification, OrGlobal(sender), delay, Dictionary_HandOver(dictionary), nullptr);
  return true;
}

bool NotificationCenter_UpdateOrFireAfterDelay(const char* type, const char* notification, const char* sender,
                                               int delay, void* dictionary) {
  NotificationCenter* center = Center();
  CHECK_POINTER(type);
  CHECK_POINTER(notification);
  center->Update(type, notification, sender, delay, dictionary);
  return true;
}

bool NotificationCenter_Process() { return Center()->Process(); }

double NotificationCenter_GetNextProcessTime() {
  // Without a center nothing can be due, so a loop may ask for the time before
  // NotificationCenter_Init.
  return g_center != nullptr ? g_center->NextProcessTime() : std::numeric_limits<double>::infinity();
}

void core::impl::NotificationCenterCheck() { Center(); }

bool core::impl::NotificationCenterIsVerbose() { return Center()->verbose(); }

size_t core::impl::NotificationCenterQueuedCount() { return Center()->QueuedCount(); }

bool core::impl::NotificationCenterIsReferenced(const char* sender) {
  const NotificationCenter* center = Center();
  // A count of 0 also qualifies: the entry alone decides, as otherwise no event could take the
  // first reference.
  return center->references_.find(OrGlobal(sender)) != center->references_.end();
}
