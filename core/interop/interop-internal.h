// The interop registry and its records, shared by the bridge's sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/runtime/core-class.h"
#include "core/interop/interop.h"
#include "core/platform/platform-module.h"
#include "core/formats/json.h"
#include "core/runtime/printable.h"
#include "core/text/str-stream.h"
#include "core/text/str.h"

// Every record starts with a 36-byte id followed by its class tag, the
// layout the shared class check reads.
struct InteropLibrary : core::MemoryTrackable {
  char id[kClassIdSize] = {};
  uint32_t tag = kInteropLibraryClassTag;
  std::atomic<int32_t> count{1};
  InteropCreateInstanceFunc factory = nullptr;
  InteropSetOverrideFunc set_override = nullptr;
  InteropSetOptionFunc set_option = nullptr;
  InteropLoadFunc load = nullptr;
  InteropUnloadFunc unload = nullptr;
  // Null for a built-in library.
  PlatformModule* module = nullptr;
  // The thread running the unload hook; null before and after it.
  void* unload_thread = nullptr;
  std::string name;
  std::atomic<int32_t> pending_removals{0};
  // Native code (task runners) that holds functions of the module; blocks
  // the removal like a live script object.
  std::atomic<int32_t> pins{0};
  // The count reached 0: creates skip the library, a pass unloads it.
  bool unload_due = false;
};

struct InteropInstance : core::MemoryTrackable {
  char id[kClassIdSize] = {};
  uint32_t tag = kInteropInstanceClassTag;
  // 0 or less: dead, removed by the next pass.
  std::atomic<int32_t> count{1};
  double reported = 0;
  double created = 0;
  void* object = nullptr;
  void* requester = nullptr;
  InteropReleaseFunc release = nullptr;
  InteropInvokeFunc invoke = nullptr;
  InteropProcessFunc process = nullptr;
  InteropLibrary* library = nullptr;
  // Calls into the object in progress (main thread). A record taken out of
  // the table during a call is orphaned: the call's end releases the object.
  int calls = 0;
  bool orphaned = false;
};

struct InteropCallback : core::MemoryTrackable {
  char id[kClassIdSize] = {};
  uint32_t tag = kInteropCallbackClassTag;
  void* user = nullptr;
  InteropCallbackFunc function = nullptr;
  // 0 or less: dead, no longer found by id, freed by the next pass.
  int count = 1;
};

// Its instance id names it to the pages.
struct InteropExecuteCallback : core::Trackable, core::MemoryTrackable {
  uint32_t tag = kInteropExecuteCallbackClassTag;
  void* user = nullptr;
  InteropExecuteFunc function = nullptr;
};

namespace core::impl {

using InteropInstanceTable = std::unordered_map<std::string, InteropInstance*, StringCaseHash, StringCaseEqualTo>;

// Budget of the instance pass and of one batch, in seconds.
constexpr double kInteropPassBudget = 0.1;
// Unload threads running at once; more removals wait for a later pass.
constexpr int kInteropUnloadThreads = 4;
// Seconds between the reports of an instance that blocks a removal.
constexpr double kInteropActiveReport = 15.0;

// The hooks of one library.
struct InteropHooks {
  InteropCreateInstanceFunc factory;
  InteropSetOverrideFunc set_override;
  InteropSetOptionFunc set_option;
  InteropLoadFunc load;
  InteropUnloadFunc unload;
};
// Registration common to built-in libraries and modules (module null for
// the former); null when the factory is missing.
InteropLibrary* InteropRegister(const char* name, const InteropHooks& hooks, PlatformModule* module);

// A library whose unload has begun (its count reached 0).
inline bool InteropLibraryUnloading(const InteropLibrary* library) {
  return library->unload_due || library->unload_thread != nullptr;
}
// Closes the module unless native code it holds is still reachable.
void InteropCloseModule(InteropLibrary* library);

class Interop {
 public:
  Interop();
  ~Interop();
  Interop(const Interop&) = delete;
  Interop& operator=(const Interop&) = delete;

  // A live instance of the id, with one more reference when asked; null
  // for a dead or unknown one. Any thread.
  InteropInstance* Find(const char* id, bool add_ref);
  // Enters a new record; an existing record of the id (dead or alive) is
  // answered instead and the new one is left to the caller.
  InteropInstance* Insert(InteropInstance* instance);
  // Takes the record out of the table (moving the resume position past it)
  // and releases its object, unless a call is in progress: the call's end
  // does that then. Main thread.
  void Remove(InteropInstance* instance);
  // Brackets a call into the object: a reference and the call count.
  static void BeginCall(InteropInstance* instance);
  void EndCall(InteropInstance* instance);

  void ProcessInstances();
  // The removals: instance counts, unload threads, joins and frees.
  void ProcessLibraries();
  // Tear-down of every library within the unload deadline.
  void RemoveLibraries();
  void ProcessCallbacks();
  void ProcessBatch();
  // What Interop_HasProcessWork answers.
  bool HasProcessWork();
  // Schedules a pass on the global queue; the result of the scheduling.
  bool Schedule();

  void* config = nullptr;
  std::vector<InteropLibrary*> libraries;
  std::list<InteropCallback*> callbacks;
  std::vector<InteropExecuteCallback*> execute_callbacks;
  TruncatingStringStream batch;
  // The text handed to the receivers, kept between passes so that a batch of
  // megabytes does not allocate (and fault in) a new block every pass.
  std::string delivered;
  JSON writer{nullptr, true};
  std::deque<void*> queue;
  InteropInstanceTable instances;
  // Guards the library list and the instance table.
  std::shared_mutex lock;
  bool verbose;
  // Unload threads started and not yet joined (main thread).
  int unload_threads = 0;

 private:
  static void Destroy(InteropInstance* instance);

  // Where the next instance pass continues; valid only while has_resume_.
  InteropInstanceTable::iterator resume_;
  bool has_resume_ = false;
};

// The registry; created on first use.
Interop& InteropRegistry();
// Rebuilds it empty.
void InteropRebuild();

}  // namespace core::impl
