// The bridge's main-thread pass: objects' process functions and removals,
// dead script callbacks, and the batch of script events.
#include <algorithm>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/interop/interop-internal.h"
#include "core/runtime/log.h"
#include "core/notify/notification.h"
#include "core/runtime/time.h"

namespace core::impl {
namespace {

// A record found dead by a pass.
void LogRemoval(const Interop& registry, const InteropInstance* instance, int32_t count) {
  if (count < 0) LOG_ERROR("Invalid reference count %d on %s", static_cast<int>(count), instance->id);
  if (registry.verbose)
    LOG_DEBUG("Interop remove instance (%s) after %.2f second(s)", instance->id,
              Time_GetCurrent() - instance->created);
}

}  // namespace

// The table is only changed on the main thread, so walking it here needs no
// lock; the cursor lives in resume_, which insertions and removals made by
// the process functions keep valid (or clear, when the table was rebuilt).
void Interop::ProcessInstances() {
  const double start = Time_GetCurrent();
  auto at = has_resume_ ? resume_ : instances.begin();
  while (at != instances.end()) {
    InteropInstance* instance = at->second;
    resume_ = std::next(at);
    has_resume_ = true;
    int32_t count = instance->count.load(std::memory_order_acquire);
    bool gone = false;
    if (count >= 1 && instance->process != nullptr) {
      instance->count.fetch_add(1);
      BeginCall(instance);
      instance->process(instance->object);
      instance->count.fetch_sub(1);
      gone = instance->orphaned && instance->calls == 1;
      count = instance->count.load(std::memory_order_acquire);
      EndCall(instance);
    }
    if (!gone && count < 1) {
      LogRemoval(*this, instance, count);
      Remove(instance);
    }
    if (!has_resume_ || resume_ == instances.end()) {
      has_resume_ = false;
      break;
    }
    if (Time_GetCurrent() >= start + kInteropPassBudget) break;
    at = resume_;
  }
}

void Interop::ProcessCallbacks() {
  std::vector<InteropCallback*> dead;
  for (auto at = callbacks.begin(); at != callbacks.end();) {
    if ((*at)->count <= 0) {
      dead.push_back(*at);
      at = callbacks.erase(at);
    } else {
      ++at;
    }
  }
  for (InteropCallback* callback : dead) {
    NotificationCenter_RemoveObservers(callback);
    delete callback;
  }
}

void Interop::ProcessBatch() {
  if (queue.empty()) return;
  const double deadline = Time_GetCurrent() + kInteropPassBudget;
  batch << '[';
  bool first = true;
  while (!queue.empty()) {
    void* event = queue.front();
    queue.pop_front();
    const auto before = batch.tellp();
    if (!first) batch << ',';
    writer.SetDictionary(event);
    batch << writer;
    writer.SetDictionary(nullptr);
    if (batch.good()) {
      first = false;
    } else {
      // An event the writer cannot represent is left out whole, so the
      // batch stays one valid array.
      batch.clear();
      batch.seekp(before);
    }
    Dictionary_Release(&event);
    if (!queue.empty() && Time_GetCurrent() >= deadline) {
      Schedule();
      break;
    }
  }
  batch << ']';
  // Receivers may queue events or run a pass themselves: a nested pass finds
  // `delivered` taken and uses a text of its own.
  std::string text = std::move(delivered);
  text.assign(batch.str());
  batch.seekp(0);
  const std::vector<InteropExecuteCallback*> receivers = execute_callbacks;
  for (InteropExecuteCallback* receiver : receivers) {
    if (std::find(execute_callbacks.begin(), execute_callbacks.end(), receiver) == execute_callbacks.end()) continue;
    receiver->function(receiver->user, receiver->GetId(), text.c_str());
  }
  delivered = std::move(text);
}

}  // namespace core::impl

bool Interop_Execute(void*, void* dictionary) {
  CHECK_MAIN_THREAD();
  core::impl::Interop& registry = core::impl::InteropRegistry();
  registry.queue.push_back(Dictionary_AddRef(dictionary));
  return registry.Schedule();
}

bool Interop_Process() {
  CHECK_MAIN_THREAD();
  core::impl::Interop& registry = core::impl::InteropRegistry();
  registry.ProcessInstances();
  registry.ProcessLibraries();
  registry.ProcessCallbacks();
  registry.ProcessBatch();
  return true;
}

bool core::impl::Interop::HasProcessWork() {
  if (!queue.empty() || has_resume_) return true;
  for (const auto& [id, instance] : instances)
    if (instance->process != nullptr || instance->count.load(std::memory_order_acquire) < 1) return true;
  for (const InteropCallback* callback : callbacks)
    if (callback->count <= 0) return true;
  std::shared_lock guard(lock);
  for (const InteropLibrary* library : libraries)
    if (library->unload_thread != nullptr || library->unload_due ||
        (library->pending_removals.load() > 0 && library->pins.load() <= 0))
      return true;
  return false;
}

bool Interop_HasProcessWork() {
  CHECK_MAIN_THREAD();
  return core::impl::InteropRegistry().HasProcessWork();
}
