// Interop plug-in libraries: checked off the main thread, loaded in a later
// pass of the application.
#include <memory>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "core/runtime/log.h"
#include "core/trust/executable.h"
#include "core/trust/authenticate-async.h"
#include "core/interop/interop.h"
#include "workflow/app/workflow-app-internal.h"

using workflow::impl::App;
using workflow::impl::InteropVerdict;
using workflow::impl::PendingInterop;
using workflow::impl::WorkflowApp;

namespace {

// Checks an interop library's signature asynchronously and loads the library in a later pass. A
// load request starts the check and queues an entry; Interop_DrivePending advances the queued
// checks, loads what was found trusted and fires an "Interop" notification with the outcome.
// Unloading happens at once, without the queue, and reports the same way.
constexpr size_t kMaxNameLength = 120;

void FireResult(const WorkflowApp& app, const char* notification, bool successful, const std::string& name,
                const std::string& path) {
  void* payload = Dictionary_Create();
  Dictionary_SetBooleanByKey(payload, "successful", successful);
  Dictionary_SetStringByKey(payload, "name", name);
  Dictionary_SetStringByKey(payload, "path", path);
  NotificationCenter_Fire("Interop", notification, app.header.id, payload);
  Dictionary_Release(&payload);
}

void Verdict(AuthenticateAsync*, void* user, bool trusted) {
  InteropVerdict* verdict = static_cast<InteropVerdict*>(user);
  verdict->done = true;
  verdict->trusted = trusted;
}

}  // namespace

namespace workflow::impl {

void Interop_DrivePending(WorkflowApp& app) {
  for (PendingInterop& entry : app.pending_interop) {
    if (entry.completed) continue;
    AuthenticateAsync_Process(entry.check);
    if (!entry.verdict->done) continue;
    // The loader checks the file it maps once more: the one checked here may
    // have been replaced since.
    const bool loaded = entry.verdict->trusted && Interop_LoadLibrary(entry.path.c_str()) != nullptr;
    // A refused library or a failed load completes the entry too: it is reported with successful
    // false and not tried again.
    entry.completed = true;
    FireResult(app, "Load", loaded, entry.name, entry.path);
  }
  // Erasing waits until the loop is over, as it would disturb the iteration. The check is a raw
  // pointer, so it must be deleted along with its entry.
  std::erase_if(app.pending_interop, [](PendingInterop& entry) {
    if (!entry.completed) return false;
    AuthenticateAsync_Delete(&entry.check);
    return true;
  });
}

// Dropped entries fire no notification. The checks are deleted before clear() frees the verdicts
// their callbacks write to.
void Interop_DropPending(WorkflowApp& app) {
  for (PendingInterop& entry : app.pending_interop) AuthenticateAsync_Delete(&entry.check);
  app.pending_interop.clear();
}

}  // namespace workflow::impl

// True means only that the check was queued; the "Load" notification tells whether the library was
// loaded.
bool WorkflowApp_LoadInterop(const char* name, const char* path) {
  CHECK_POINTER(name);
  CHECK_POINTER(path);
  WorkflowApp& app = App();
  CHECK_ASSERT(app.initialized, "WorkflowApp not initialized");
  LOG_INFO("Loading interop library (%s) (v%s)", path, Executable_GetFileVersion(path).value_or("").c_str());
  PendingInterop entry;
  entry.name = std::string(name).substr(0, kMaxNameLength);
  entry.path = path;
  entry.verdict = std::make_unique<InteropVerdict>();
  entry.check = AuthenticateAsync_Create();
  AuthenticateAsync_SetSourcePath(entry.check, path);
  AuthenticateAsync_SetCertStoreHandle(entry.check, app.interop_store);
  AuthenticateAsync_SetCompleteCallback(entry.check, entry.verdict.get(), Verdict);
  AuthenticateAsync_Start(entry.check);
  app.pending_interop.push_back(std::move(entry));
  return true;
}

// The path alone selects the library. The result is true even if nothing was freed, which only the
// notification shows.
bool WorkflowApp_UnloadInterop(const char* name, const char* path) {
  CHECK_POINTER(name);
  CHECK_POINTER(path);
  const bool freed = Interop_FreeLibraryByName(path);
  FireResult(App(), "Unload", freed, name, path);
  return true;
}
