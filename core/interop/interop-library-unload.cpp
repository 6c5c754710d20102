// Removing libraries: the pass that drops references once nothing uses a
// library, the unload threads, closing modules, and tear-down.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/core.h"
#include "core/interop/interop-internal.h"
#include "core/notify/notification.h"
#include "core/platform/platform-module.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"
#include "core/threads/eventqueue.h"
#include "core/threads/thread.h"

namespace core::impl {
namespace {

int g_unload_deadline_ms = 120000;
// A slice of the tear-down join, between flushes of the main thread's queues.
constexpr int kJoinSliceMs = 10;

// What must outlive the registry: modules kept mapped and the records of
// abandoned unload threads. Held to the end of the process, on purpose.
struct Kept {
  std::mutex lock;
  std::vector<PlatformModule*> modules;
  std::vector<InteropLibrary*> libraries;
};

Kept& KeptForever() {
  static Kept* kept = new Kept;
  return *kept;
}

void* ThreadRemoveLibrary(void* user) {
  auto* library = static_cast<InteropLibrary*>(user);
  CHECK_CLASS(library, kInteropLibraryClassTag);
  CHECK_ASSERT(library->count.load() == 0, "Attempted to remove an active library");
  if (library->unload != nullptr) library->unload();
  return nullptr;
}

bool InModule(void* module, const void* address) {
  return Platform_ModuleContains(static_cast<PlatformModule*>(module), address);
}

// Native code that would call into the module after it is unmapped.
bool ModuleStillReferenced(PlatformModule* module) {
  const bool observed = NotificationCenter_AnyObserver(
      [](void* user, void* function, void* observer_user) {
        return InModule(user, function) || InModule(user, observer_user);
      },
      module);
  return observed || Class_AnyTrackedInstance([](void* user, void* handle) { return InModule(user, handle); }, module);
}

void Unlink(Interop& registry, InteropLibrary* library) {
  std::unique_lock guard(registry.lock);
  auto& list = registry.libraries;
  list.erase(std::remove(list.begin(), list.end(), library), list.end());
}

// Script objects of the library; those quiet for long are reported.
int CountInstances(Interop& registry, InteropLibrary* library) {
  int count = 0;
  const double now = Time_GetCurrent();
  std::shared_lock guard(registry.lock);
  for (auto& [id, instance] : registry.instances) {
    if (instance->library != library) continue;
    ++count;
    if (now - instance->reported >= kInteropActiveReport) {
      if (registry.verbose)
        LOG_DEBUG("Interop instance (%s) active for %.2f second(s)", instance->id, now - instance->created);
      instance->reported = now;
    }
  }
  return count;
}

// Starts the unload hook on a thread of its own, or runs it here when no
// thread can start. Leaves the library for a later pass while all unload
// threads are busy.
void BeginUnload(Interop& registry, InteropLibrary* library) {
  if (registry.unload_threads >= kInteropUnloadThreads) return;
  if (Thread_Begin(&library->unload_thread, library, ThreadRemoveLibrary)) {
    ++registry.unload_threads;
    return;
  }
  LOG_WARNING("Unable to start the unload thread, unloading on the main thread (%s)", library->name.c_str());
  ThreadRemoveLibrary(library);
  InteropCloseModule(library);
  Unlink(registry, library);
  delete library;
}

}  // namespace

void InteropCloseModule(InteropLibrary* library) {
  if (library->module == nullptr) return;
  if (ModuleStillReferenced(library->module)) {
    LOG_ERROR("Interop module still referenced by observers or instances; kept mapped (%s)", library->name.c_str());
    Kept& kept = KeptForever();
    std::lock_guard guard(kept.lock);
    kept.modules.push_back(library->module);
    library->module = nullptr;
    return;
  }
  Platform_ModuleFree(&library->module);
}

void Interop::ProcessLibraries() {
  std::vector<InteropLibrary*> snapshot;
  {
    std::shared_lock guard(lock);
    snapshot = libraries;
  }
  for (InteropLibrary* library : snapshot) {
    CHECK_CLASS(library, kInteropLibraryClassTag);
    if (library->unload_thread != nullptr) {
      if (!Thread_Join(0, &library->unload_thread)) continue;
      --unload_threads;
      InteropCloseModule(library);
      Unlink(*this, library);
      delete library;
      continue;
    }
    if (library->unload_due) {
      BeginUnload(*this, library);
      continue;
    }
    if (library->pending_removals.load() <= 0) continue;
    if (CountInstances(*this, library) > 0 || library->pins.load() > 0) continue;
    library->pending_removals.fetch_sub(1);
    if (library->count.fetch_sub(1) == 1) {
      library->unload_due = true;
      BeginUnload(*this, library);
    }
  }
}

void Interop::RemoveLibraries() {
  std::vector<InteropLibrary*> taken;
  {
    std::unique_lock guard(lock);
    taken.swap(libraries);
  }
  const double deadline = Time_GetCurrent() + g_unload_deadline_ms / 1000.0;
  for (InteropLibrary* library : taken) {
    if (library->unload_thread != nullptr) {
      // The hook may fire notifications that wait for the main thread.
      bool joined = false;
      while (!(joined = Thread_Join(kJoinSliceMs, &library->unload_thread)) && Time_GetCurrent() < deadline) {
        EventQueue_Flush(nullptr);
        NotificationCenter_Process();
      }
      if (!joined) {
        LOG_DEBUG("Timeout waiting on interop shutdown thread");
        // The thread may still run the module's code and read the record.
        Kept& kept = KeptForever();
        std::lock_guard guard(kept.lock);
        kept.libraries.push_back(library);
        continue;
      }
      --unload_threads;
    } else if (library->unload != nullptr) {
      library->unload();
    }
    InteropCloseModule(library);
    delete library;
  }
}

}  // namespace core::impl

void Interop_SetUnloadDeadline(int milliseconds) { core::impl::g_unload_deadline_ms = milliseconds; }
