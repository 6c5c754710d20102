// AuthenticateAsync: one signature check per start on its own thread, and
// the process launcher's signature gate built on it.
#include "core/trust/authenticate-async.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "core/core.h"
#include "core/platform/platform-thread.h"
#include "core/process/process.h"
#include "core/runtime/callback.h"
#include "core/runtime/core-class.h"
#include "core/runtime/log.h"
#include "core/threads/thread.h"
#include "core/trust/authenticate-internal.h"
#include "core/trust/authenticate.h"
#include "core/trust/cert-store.h"

constexpr int kAuthenticateShutdownTimeoutMs = 120000;

// pending and thread are separate states: thread is set from a start until the join, pending until
// the verdict is reported. With the switch off a start sets pending alone.
struct AuthenticateAsync {
  ClassStruct header;
  ClassPrintStruct print{};
  CallbackBase complete{nullptr, nullptr};
  void* thread = nullptr;
  CertStoreInterface* store = nullptr;
  bool pending = false;
  std::string path;
  std::atomic<bool> result{false};
};

namespace {

AuthenticateAsync* ToCheck(AuthenticateAsync* check) {
  CHECK_CLASS(check, kAuthenticateAsyncClassTag);
  return check;
}

// Runs when the last reference goes. A verdict not yet reported is dropped without calling the
// callback.
bool DeleteCheck(void** location) {
  CHECK_POINTER(location);
  AuthenticateAsync* check = ToCheck(static_cast<AuthenticateAsync*>(*location));
  if (check->thread != nullptr && !Thread_Join(kAuthenticateShutdownTimeoutMs, &check->thread))
    AuthenticateAsync_Log(check, "Timeout waiting on authenticate thread shutdown");
  if (check->store != nullptr) CertStoreInterface_Release(&check->store);
  check->~AuthenticateAsync();
  MEMORY_FREE(check);
  *location = nullptr;
  return true;
}

// Without a registered callback the verdict is discarded. The function was stored as void* and is
// cast back to the type AuthenticateAsync_SetCompleteCallback took.
void Complete(AuthenticateAsync* check, bool trusted) {
  void* user = nullptr;
  void* function = nullptr;
  CallbackBase_GetReal(&check->complete, &user, &function);
  if (function != nullptr) reinterpret_cast<AuthenticateAsyncCompleteFunction>(function)(check, user, trusted);
}

// The worker touches nothing but the result (path and store stay unchanged
// while it runs).
void* Worker(void* user) {
  AuthenticateAsync* check = static_cast<AuthenticateAsync*>(user);
  Platform_ThreadSelfSetDescription("AuthenticateAsync");
  // Start saw the switch on, but it is read again here: if it was turned off since, the verdict
  // stays true. With it on, a null store gives false.
  bool trusted = true;
  if (Authenticate_Enabled()) {
    trusted = check->store != nullptr && Authenticate_Validate(check->store, check->path.c_str());
  } else {
    AuthenticateAsync_Log(check, "Skipping authentication (%s)", check->path.c_str());
  }
  check->result.store(trusted, std::memory_order_release);
  return nullptr;
}

}  // namespace

AuthenticateAsync* AuthenticateAsync_Create() {
  void* block = MEMORY_ALLOC(sizeof(AuthenticateAsync), kMemoryZeroFill);
  AuthenticateAsync* check = new (block) AuthenticateAsync();
  check->header = ClassStruct(kAuthenticateAsyncClassTag, DeleteCheck);
  check->print.id = check->header.id;
  check->print.name = "AuthenticateAsync";
  check->print.verbose = -1;
  check->print.print_user = check;
  check->print.print = ClassPrint_PrintDebug;
  return check;
}

bool AuthenticateAsync_SetCertStoreHandle(AuthenticateAsync* check, CertStoreInterface* store) {
  ToCheck(check);
  // The worker reads store and path without a lock. thread stays set after the worker returns,
  // until a join clears it, so a change is refused up to then.
  CHECK_ASSERT(check->thread == nullptr, "Store changed while the check runs");
  // Referenced before the old store is released, so setting the store already held cannot drop its
  // last reference.
  CertStoreInterface* held = store != nullptr ? CertStoreInterface_AddRef(store) : nullptr;
  if (check->store != nullptr) CertStoreInterface_Release(&check->store);
  check->store = held;
  return true;
}

bool AuthenticateAsync_SetSourcePath(AuthenticateAsync* check, const char* path) {
  ToCheck(check);
  CHECK_POINTER(path);
  CHECK_ASSERT(check->thread == nullptr, "Path changed while the check runs");
  check->path = path;
  return true;
}

// The pointer is into the check's own string, so it holds only until the next
// AuthenticateAsync_SetSourcePath or the destruction of the check.
const char* AuthenticateAsync_GetSourcePath(AuthenticateAsync* check) { return ToCheck(check)->path.c_str(); }

bool AuthenticateAsync_SetCompleteCallback(AuthenticateAsync* check, void* user,
                                           AuthenticateAsyncCompleteFunction complete) {
  ToCheck(check);
  CHECK_POINTER(complete);
  void* current = nullptr;
  CallbackBase_GetReal(&check->complete, nullptr, &current);
  if (current != nullptr) DEBUG_ABORT("Assertion failed (%s) Callback already registered", "!complete");
  return CallbackBase_SetReal(&check->complete, false, user, reinterpret_cast<void*>(complete));
}

bool AuthenticateAsync_Start(AuthenticateAsync* check) {
  ToCheck(check);
  if (check->thread != nullptr) {
    AuthenticateAsync_Log(check, "Already running");
    return false;
  }
  // No worker is needed; the callback still waits for the next Process. thread stays null, so a
  // second start here is accepted too, and both together give one report.
  if (!Authenticate_Enabled()) {
    AuthenticateAsync_Log(check, "Skipping authentication (%s)", check->path.c_str());
    check->result.store(true, std::memory_order_release);
    check->pending = true;
    return true;
  }
  // Clears the verdict of an earlier run before the worker can write the new one.
  check->result.store(false, std::memory_order_release);
  if (!Thread_Begin(&check->thread, check, Worker)) {
    AuthenticateAsync_Log(check, "Unable to create authentication process thread");
    // The callback runs inside Start here, before false is returned, and pending is not set for
    // this start.
    Complete(check, false);
    return false;
  }
  check->pending = true;
  return true;
}

bool AuthenticateAsync_Process(AuthenticateAsync* check) {
  ToCheck(check);
  if (!check->pending) return true;
  // A wait of 0 only polls: while the worker runs, or if the join fails, the check stays pending
  // for a later call.
  if (check->thread != nullptr && !Thread_Join(0, &check->thread)) return true;
  // Cleared before the callback, with thread already null, so the callback may start the next
  // check and the pending flag of that start survives.
  check->pending = false;
  Complete(check, check->result.load(std::memory_order_acquire));
  return true;
}

bool AuthenticateAsync_IsPending(AuthenticateAsync* check) { return ToCheck(check)->pending; }

bool AuthenticateAsync_Log(AuthenticateAsync* check, const char* format, ...) {
  ToCheck(check);
  va_list args;
  va_start(args, format);
  ClassPrint_VLog(&check->print, 0, format, args);
  va_end(args);
  return true;
}

bool AuthenticateAsync_Delete(AuthenticateAsync** check) {
  CHECK_POINTER(check);
  ToCheck(*check);
  return Class_Release(reinterpret_cast<void**>(check)) == 0;
}

// ---- The launcher's signature gate ----

namespace {

// The state of one gated launch, made by GateStart and freed by GateResult.
struct GateCheck {
  AuthenticateAsync* check;
  bool done;
  bool trusted;
};

void GateComplete(AuthenticateAsync*, void* user, bool trusted) {
  GateCheck* gate = static_cast<GateCheck*>(user);
  gate->done = true;
  gate->trusted = trusted;
}

void* GateStart(const char* path, const char* store_name) {
  GateCheck* gate = new (MEMORY_ALLOC(sizeof(GateCheck), kMemoryZeroFill)) GateCheck{};
  gate->check = AuthenticateAsync_Create();
  core::ScopedCertStore store(core::Authenticate::Get()->GetTableCertStore(store_name));
  AuthenticateAsync_SetCertStoreHandle(gate->check, store.get());
  AuthenticateAsync_SetSourcePath(gate->check, path);
  AuthenticateAsync_SetCompleteCallback(gate->check, gate, GateComplete);
  // The result can be ignored: if no thread can be made, GateComplete has already run with false,
  // and the first GateStep reports done.
  AuthenticateAsync_Start(gate->check);
  return gate;
}

bool GateStep(void* user) {
  GateCheck* gate = static_cast<GateCheck*>(user);
  AuthenticateAsync_Process(gate->check);
  return gate->done;
}

bool GateResult(void* user, std::string*) {
  GateCheck* gate = static_cast<GateCheck*>(user);
  // A gate ended before its verdict counts as not trusted.
  const bool trusted = gate->done && gate->trusted;
  // Goes before the gate's memory, which holds this handle and is the callback's user pointer.
  AuthenticateAsync_Delete(&gate->check);
  MEMORY_FREE(gate);
  return trusted;
}

constexpr ProcessGate kSignatureGate = {GateStart, GateStep, GateResult};

}  // namespace

void core::impl::AuthenticateGate_Install(bool install) {
  Process_SetGate(kProcessGateSignature, install ? &kSignatureGate : nullptr);
}
