// The credential broker: pending requests, cached answers and the one
// outstanding prompt.
#include "core/trust/challenge.h"

#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/text/str.h"

namespace {

// Collects requests for credentials, answers them from a cache where it can and keeps at most one
// prompt outstanding. Challenge_Request fires a "Request" notification; OnRequest queues a copy
// and either answers it from the cache or lets Prompt ask for the oldest pending entry.
// OnPromptResponse stores the answer, hands it to every pending request it matches and prompts for
// the next one. All of this state sits in one broker behind a recursive mutex. Challenge_Init must
// run first, and a worker registers no observers.
constexpr char kType[] = "Challenge";

// kNone means the record has no string under "filter", kUnknown that the string is not a
// recognised one. The other two choose which keys Matches compares.
enum class Filter { kNone, kUnknown, kWeb, kStorage };

struct Pending {
  void* request;  // owned copy
  // The sender name of the request, used again to address the "PromptRequest" and "Response"
  // notifications to it.
  std::string requester;
};

struct Cached {
  void* answer;  // owned
  int count;     // answers it has received
};

struct Broker {
  // Recursive because "Response" observers are called with the mutex held and may call the broker
  // again on the same thread.
  std::recursive_mutex mutex;
  bool worker = false;
  bool initialized = false;
  // Set by Prompt and cleared by an accepted response, Challenge_Init or Challenge_Remove. While
  // it is set, further requests only queue up.
  bool prompt_outstanding = false;
  std::vector<Pending> pending;
  std::vector<Cached> cached;
};

Broker& TheBroker() {
  static Broker broker;
  return broker;
}

void* Copy(void* dictionary) {
  void* copy = Dictionary_Create();
  Dictionary_Merge(copy, dictionary, kDictionaryMergeOverwrite);
  return copy;
}

Filter FilterOf(void* record, std::string* name) {
  const char* filter = nullptr;
  int type = 0;
  // The type is tested first because the record can come from a script and hold anything under
  // this key. On kNone the name stays as the caller passed it.
  if (!Dictionary_GetTypeByKey(record, "filter", &type) || type != kDictionaryTypeString ||
      !Dictionary_GetStringPtrByKey(record, "filter", &filter))
    return Filter::kNone;
  *name = filter;
  // Letter case is ignored when the filter is recognised, but Matches compares the filter texts
  // exactly.
  if (String_CompareWithoutCase(filter, "webgetserver") || String_CompareWithoutCase(filter, "webgetproxy"))
    return Filter::kWeb;
  if (String_CompareWithoutCase(filter, "storagedecrypt")) return Filter::kStorage;
  return Filter::kUnknown;
}

// A request of the system's own requesters without a known filter is the
// requester's fault: they always name one.
Filter LocalFilter(void* record) {
  std::string name;
  const Filter filter = FilterOf(record, &name);
  CHECK_ASSERT(filter != Filter::kNone, "Dictionary missing filter key");
  CHECK_ASSERT(filter != Filter::kUnknown, "Unknown filter value (%s)", name.c_str());
  return filter;
}

bool SameString(void* a, void* b, const char* key) {
  // A key that is missing or not a string on either side counts as different, so two records that
  // both lack a realm do not match.
  int type_a = 0;
  int type_b = 0;
  if (!Dictionary_GetTypeByKey(a, key, &type_a) || !Dictionary_GetTypeByKey(b, key, &type_b) ||
      type_a != kDictionaryTypeString || type_b != kDictionaryTypeString)
    return false;
  return Dictionary_GetStringByKey(a, key) == Dictionary_GetStringByKey(b, key);
}

bool SameInteger(void* a, void* b, const char* key) {
  int64_t value_a = 0;
  int64_t value_b = 0;
  return Dictionary_GetInt64ByKey(a, key, &value_a) && Dictionary_GetInt64ByKey(b, key, &value_b) &&
         value_a == value_b;
}

// The request's filter chooses the rule.
bool Matches(Filter filter, void* request, void* answer) {
  if (!SameString(request, answer, "filter") || !SameString(request, answer, "host")) return false;
  // Storage credentials are told apart by filter and host alone. Web ones also need the same realm
  // and type: for one host and realm, an answer of type 1 does not serve a request of type 2.
  if (filter == Filter::kStorage) return true;
  return SameString(request, answer, "realm") && SameInteger(request, answer, "type");
}

// The result points into the vector, so it is only good until an entry is added or removed.
// Entries marked invalid are found too.
Cached* FindCached(Broker& broker, Filter filter, void* request) {
  for (Cached& cached : broker.cached)
    if (Matches(filter, request, cached.answer)) return &cached;
  return nullptr;
}

std::string TextOf(void* record, const char* key) {
  const std::optional<std::string>& value = Dictionary_GetStringByKey(record, key);
  return value ? *value : std::string();
}

// Every pending request the answer matches receives it and leaves the list.
void AnswerFromCache(Broker& broker, void* answer) {
  // Matching requests are moved out of the pending list before any observer runs, since an
  // observer that re-enters the broker could change that list during the loop. Ownership of each
  // request copy moves along with it and ends after its notification.
  std::vector<Pending> answered;
  for (auto entry = broker.pending.begin(); entry != broker.pending.end();) {
    std::string ignored;
    const Filter filter = FilterOf(entry->request, &ignored);
    if (Matches(filter, entry->request, answer)) {
      answered.push_back(*entry);
      entry = broker.pending.erase(entry);
    } else {
      ++entry;
    }
  }
  // A requester may call back into the broker from its observer.
  void* held = Dictionary_AddRef(answer);
  // The extra reference keeps the answer alive even if an observer makes the broker drop its
  // cached entry.
  for (Pending& entry : answered) {
    NotificationCenter_Fire(kType, "Response", entry.requester.c_str(), held);
    Dictionary_Release(&entry.request);
  }
  Dictionary_Release(&held);
}

void Prompt(Broker& broker) {
  if (broker.prompt_outstanding || broker.pending.empty()) return;
  broker.prompt_outstanding = true;
  Pending& first = broker.pending.front();
  std::string ignored;
  const Cached* cached = FindCached(broker, FilterOf(first.request, &ignored), first.request);
  // The attempt number is the count of answers already received for this question: 0 on the first
  // prompt, 1 after one answer was cached and then turned out wrong.
  Dictionary_SetIntByKey(first.request, "attempt", cached != nullptr ? cached->count : 0);
  // The entry stays in the pending list; only a matching answer or Challenge_Remove takes it out.
  NotificationCenter_FireAfterDelay(kType, "PromptRequest", first.requester.c_str(), 0, first.request);
}

bool OnRequest(void*, const char*, const char*, const char* sender, void* request) {
  Broker& broker = TheBroker();
  if (request == nullptr) return false;
  std::string name;
  const Filter filter = FilterOf(request, &name);
  if (filter == Filter::kNone || filter == Filter::kUnknown) {
    // Challenge_Request checked the system's own requests; any other comes
    // from the other process or from a page's script: never stop for it.
    if (Dictionary_GetBooleanByKey(request, "isRemote").value_or(false)) {
      LOG_ERROR("Challenge request from the other process without a known filter (%s) dropped", name.c_str());
    } else {
      LOG_ERROR("Challenge request from a script without a known filter (%s) dropped", name.c_str());
    }
    return false;
  }
  std::lock_guard guard(broker.mutex);
  if (!broker.initialized) return false;
  // Queued before the cache is consulted, so that AnswerFromCache delivers to this request just as
  // to older ones that match.
  broker.pending.push_back({Copy(request), sender != nullptr ? sender : ""});
  Cached* cached = FindCached(broker, filter, request);
  if (cached != nullptr && !Dictionary_GetBooleanByKey(cached->answer, "invalid").value_or(false)) {
    // The requester has just tried exactly these credentials: ask again.
    const bool tried = TextOf(cached->answer, "username") == TextOf(request, "username") &&
                       TextOf(cached->answer, "password") == TextOf(request, "password");
    // For example, a request without credentials gets the cached name and password at once. If it
    // returns carrying that same pair, it stays pending and is prompted for, because repeating the
    // answer would loop.
    if (!tried) AnswerFromCache(broker, cached->answer);
  }
  Prompt(broker);
  return true;
}

bool OnPromptResponse(void*, const char*, const char*, const char*, void* response) {
  Broker& broker = TheBroker();
  std::lock_guard guard(broker.mutex);
  CHECK_ASSERT(!broker.worker, "Response called in worker environment");
  if (response == nullptr || !broker.initialized) return false;
  std::string name;
  const Filter filter = FilterOf(response, &name);
  if (filter == Filter::kNone || filter == Filter::kUnknown) {
    // It comes from the skin's scripts: never stop the process for it.
    LOG_ERROR("Challenge prompt response without a known filter (%s) ignored", name.c_str());
    return false;
  }
  const bool cancel = Dictionary_GetBooleanByKey(response, "cancel").value_or(false);
  // Cleared only after the filter checks, so an ignored response leaves the prompt outstanding.
  broker.prompt_outstanding = false;
  Cached* cached = FindCached(broker, filter, response);
  if (cached != nullptr) {
    Dictionary_Sync(cached->answer, response, nullptr, nullptr);
    // A fresh response makes an entry usable again after Challenge_ResponseInvalidate had marked
    // it.
    Dictionary_RemoveByKey(cached->answer, "invalid");
  } else {
    broker.cached.push_back({Copy(response), 0});
    cached = &broker.cached.back();
  }
  Dictionary_RemoveByKey(cached->answer, "isRemote");
  cached->count++;
  // Observers run in the next call and may alter the cache, so from here on the code relies on
  // this reference and no longer on the cached pointer.
  void* answer = Dictionary_AddRef(cached->answer);
  AnswerFromCache(broker, answer);
  // Pending requests have received the cancelled answer by now. The entry is searched for again by
  // its dictionary pointer, and nothing happens if it is already gone. Its count goes with it, so
  // the next prompt starts at attempt 0.
  if (cancel) {
    // A cancelled question is asked again next time.
    for (auto entry = broker.cached.begin(); entry != broker.cached.end(); ++entry) {
      if (entry->answer == answer) {
        Dictionary_Release(&entry->answer);
        broker.cached.erase(entry);
        break;
      }
    }
  }
  Dictionary_Release(&answer);
  Prompt(broker);
  return true;
}

void FreeAll(Broker& broker) {
  // The entries hold plain pointers, so clearing the vectors alone would not release the
  // dictionaries.
  for (Pending& entry : broker.pending) Dictionary_Release(&entry.request);
  for (Cached& entry : broker.cached) Dictionary_Release(&entry.answer);
  broker.pending.clear();
  broker.cached.clear();
}

}  // namespace

bool Challenge_Init(bool worker) {
  Broker& broker = TheBroker();
  std::lock_guard guard(broker.mutex);
  CHECK_ASSERT(!broker.initialized, "Challenge already initialized");
  broker.prompt_outstanding = false;
  broker.initialized = true;
  broker.worker = worker;
  // Only a process that is not a worker queues requests and takes prompt responses.
  // Challenge_Remove tests the same flag to remove exactly these observers.
  if (!worker) {
    NotificationCenter_AddObserver(kType, "Request", nullptr, OnRequest);
    NotificationCenter_AddObserver(kType, "PromptResponse", nullptr, OnPromptResponse);
  }
  return true;
}

bool Challenge_Request(void* request, const char* requester) {
  CHECK_POINTER(request);
  CHECK_POINTER(requester);
  {
    Broker& broker = TheBroker();
    std::lock_guard guard(broker.mutex);
    CHECK_ASSERT(broker.initialized, "Challenge not initialized");
  }
  // Called only for its checks, so that a missing or unknown filter fails at the requester and not
  // later in OnRequest, which just drops such a record.
  LocalFilter(request);
  NotificationCenter_FireAfterDelay(kType, "Request", requester, 0, request);
  return true;
}

bool Challenge_ResponseFind(void* request, void* out) {
  CHECK_POINTER(request);
  CHECK_POINTER(out);
  Broker& broker = TheBroker();
  std::lock_guard guard(broker.mutex);
  CHECK_ASSERT(!broker.worker, "Unable to find response in worker process");
  // A prompt may be on screen for this very request: only its response (or
  // Remove) ends it, so the outstanding flag stays.
  const Cached* cached = FindCached(broker, LocalFilter(request), request);
  if (cached == nullptr) return false;
  // Keys already in out are overwritten and its other keys stay. An invalidated answer is merged
  // as well, together with its "invalid" flag.
  Dictionary_Merge(out, cached->answer, kDictionaryMergeOverwrite);
  return true;
}

bool Challenge_ResponseInvalidate(void* request) {
  CHECK_POINTER(request);
  Broker& broker = TheBroker();
  std::lock_guard guard(broker.mutex);
  Cached* cached = FindCached(broker, LocalFilter(request), request);
  if (cached == nullptr) return false;
  // The entry is marked rather than erased because its count still supplies the attempt number of
  // the next prompt.
  Dictionary_SetBooleanByKey(cached->answer, "invalid", true);
  return true;
}

bool Challenge_Remove() {
  Broker& broker = TheBroker();
  std::lock_guard guard(broker.mutex);
  CHECK_ASSERT(broker.initialized, "Challenge not initialized");
  if (!broker.worker) {
    NotificationCenter_RemoveObserver(kType, "Request", nullptr, OnRequest);
    NotificationCenter_RemoveObserver(kType, "PromptResponse", nullptr, OnPromptResponse);
  }
  // Requests still pending are dropped without a "Response". Clearing the flags afterwards allows
  // Challenge_Init to be called again.
  FreeAll(broker);
  broker.prompt_outstanding = false;
  broker.initialized = false;
  return true;
}
