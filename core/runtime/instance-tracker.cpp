// The process-wide instance tracker: instance id -> object.
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "core/runtime/core-class.h"
#include "core/core.h"
#include "core/text/str.h"

namespace {

// The first 32 characters of an id, NULs after a shorter text.
using Key = std::array<char, kClassIdLength>;

// Copying at most 32 characters into a zeroed array means the id needs no terminator when it is
// that long. Longer texts with the same first 32 characters give the same key.
Key KeyOf(const char* id) {
  Key key{};
  std::memcpy(key.data(), id, strnlen(id, key.size()));
  return key;
}

// Hashes the full array, padding included, which agrees with the array's own equality.
struct KeyHash {
  size_t operator()(const Key& key) const {
    return std::hash<std::string_view>()(std::string_view(key.data(), key.size()));
  }
};

struct InstanceTracker {
  std::shared_mutex lock;
  std::unordered_map<Key, void*, KeyHash> objects;
};

// Lives from the first use to the end of the process, so that objects may be
// tracked and untracked from static constructors and destructors.
InstanceTracker& Tracker() {
  static InstanceTracker* tracker = new InstanceTracker;
  return *tracker;
}

// Marks the module initialised.
InstanceTracker* g_tracker = nullptr;

// Reads the object's id before writing it, so a new object must arrive with id[0] set to NUL or
// hold an earlier id.
bool TrackerTrack(void* handle) {
  CHECK_POINTER(handle);
  ClassStruct* self = static_cast<ClassStruct*>(handle);
  InstanceTracker& tracker = Tracker();
  std::unique_lock guard(tracker.lock);
  // A handle tracked again gets a new id; its old entry must not outlive it.
  if (self->id[0] != '\0') {
    const auto old = tracker.objects.find(KeyOf(self->id));
    // The handle is compared because an object may carry an id whose entry belongs to another
    // object, as after a byte copy; that entry must stay.
    if (old != tracker.objects.end() && old->second == handle) tracker.objects.erase(old);
  }
  String_Guid(self->id, kClassIdSize);
  tracker.objects.insert_or_assign(KeyOf(self->id), handle);
  return true;
}

// The entry is found by the id in the object, so the id must not change while tracked. It is
// cleared afterwards, which makes a second untrack fatal.
bool TrackerUntrack(void* handle) {
  CHECK_POINTER(handle);
  ClassStruct* self = static_cast<ClassStruct*>(handle);
  InstanceTracker& tracker = Tracker();
  std::unique_lock guard(tracker.lock);
  const size_t count = tracker.objects.erase(KeyOf(self->id));
  CHECK_ASSERT(count != 0, "Unable to remove instance from class instance hash table");
  self->id[0] = '\0';
  return true;
}

// The lock covers only the lookup; the caller must make sure the object outlives its use of the
// pointer.
void* TrackerConvertFromInstanceId(const char* id) {
  if (id == nullptr) return nullptr;
  InstanceTracker& tracker = Tracker();
  std::shared_lock guard(tracker.lock);
  const auto found = tracker.objects.find(KeyOf(id));
  return found == tracker.objects.end() ? nullptr : found->second;
}

}  // namespace

bool (*g_track_instance)(void* handle) = TrackerTrack;
bool (*g_untrack_instance)(void* handle) = TrackerUntrack;
void* (*g_convert_from_instance_id)(const char* id) = TrackerConvertFromInstanceId;
const char* (*g_convert_to_instance_id)(void* handle) = nullptr;

bool Class_TrackInstance(void* handle) { return g_track_instance(handle); }

bool Class_UntrackInstance(void* handle) { return g_untrack_instance(handle); }

void* Class_ConvertFromInstanceId(const char* id) { return g_convert_from_instance_id(id); }

const char* Class_ConvertToInstanceId(void* handle) {
  if (g_convert_to_instance_id != nullptr) return g_convert_to_instance_id(handle);
  // Without a hook the object's address itself is returned as text, which relies on the id lying
  // at the very start of the object.
  return static_cast<const char*>(handle);
}

void Class_Init() {
  CHECK_ASSERT(g_tracker == nullptr, "Class already initialized");
  g_tracker = &Tracker();
}

// Restores the default hooks but leaves the tracked entries in place, so objects that outlive the
// core can still be untracked.
void Class_Remove() {
  g_track_instance = TrackerTrack;
  g_untrack_instance = TrackerUntrack;
  g_convert_from_instance_id = TrackerConvertFromInstanceId;
  g_convert_to_instance_id = nullptr;
  g_tracker = nullptr;
}

// The callback runs under the shared lock, so it must not track or untrack: both need the
// exclusive lock and would deadlock.
bool Class_AnyTrackedInstance(bool (*match)(void* user, void* handle), void* user) {
  CHECK_POINTER(match);
  InstanceTracker& tracker = Tracker();
  std::shared_lock guard(tracker.lock);
  for (const auto& [key, handle] : tracker.objects) {
    if (match(user, handle)) return true;
  }
  return false;
}
