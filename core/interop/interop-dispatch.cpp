// Script objects: create, check, release and invoke by instance id.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/crypto/hash.h"
#include "core/interop/interop-internal.h"
#include "core/runtime/log.h"
#include "core/runtime/time.h"

using core::impl::Interop;
using core::impl::InteropRegistry;

namespace {

// Creates script objects and reaches them by instance id until they are released.
// Interop_DispatchCreateInstance asks the libraries' factories in turn, collects the accepting
// one's outputs in a Created and registers them as an InteropInstance. Interop_DispatchInvoke
// finds that record, holds a reference during the call and runs its invoke function. Release only
// lowers the count; a record at zero or below is dead and waits for removal. Create and invoke
// must run on the main thread.
struct Created {
  InteropLibrary* library = nullptr;
  InteropInvokeFunc invoke = nullptr;
  InteropReleaseFunc release = nullptr;
  InteropProcessFunc process = nullptr;
  void* object = nullptr;
};

// Tries the factories in registration order, without the lock held during a
// call; `id` holds the id the accepting factory left.
bool CallFactories(Interop& registry, const char* class_name, char* id, void* execute_user,
                   InteropExecuteFunc execute, Created* created) {
  // A copy of the requested id, because a factory that refuses may already have written into `id`.
  // Each attempt starts again from this text.
  const std::string given = id;
  std::shared_lock guard(registry.lock);
  for (size_t i = 0; i < registry.libraries.size(); ++i) {
    InteropLibrary* library = registry.libraries[i];
    if (core::impl::InteropLibraryUnloading(library)) {
      LOG_DEBUG("Trying to create an instance while shutting down (%s:%s)", class_name, given.c_str());
      continue;
    }
    String_CopyLength(id, given, kClassIdSize);
    *created = Created{};
    // Factories are foreign code that may call back into the registry. The loop goes by index and
    // reads the size again after relocking, because the list can change meanwhile and iterators
    // would not survive that.
    guard.unlock();
    const bool accepted = library->factory(class_name, id, static_cast<int>(kClassIdSize), execute_user, execute,
                                           &created->invoke, &created->release, &created->process, &created->object);
    // Ends the text whatever the factory wrote, so the string functions that follow stay within
    // the buffer.
    id[kClassIdSize - 1] = '\0';
    if (accepted) {
      created->library = library;
      return true;
    }
    guard.lock();
  }
  return false;
}

// A record of the id exists already and is alive: it stays as it is.
void KeepExisting(const InteropInstance* existing, const InteropInstance* fresh) {
  // Changes nothing: each difference is only logged, and the caller then discards the fresh
  // record.
  const char* id = existing->id;
  if (existing->library != fresh->library) LOG_DEBUG("Library member doesn't match last instance (%s)", id);
  if (existing->object != fresh->object) LOG_DEBUG("User context pointer doesn't match last instance (%s)", id);
  if (existing->requester != fresh->requester) LOG_DEBUG("Request context pointer doesn't match last instance (%s)", id);
  if (existing->invoke != fresh->invoke) LOG_DEBUG("Invoke pointer doesn't match last instance (%s)", id);
  if (existing->release != fresh->release) LOG_DEBUG("Release pointer doesn't match last instance (%s)", id);
  if (existing->process != fresh->process) LOG_DEBUG("Process pointer doesn't match last instance (%s)", id);
}

}  // namespace

// `id` is input and output and needs room for kClassIdSize characters. An id that is already
// registered succeeds at once, without asking a factory or comparing the class name.
bool Interop_DispatchCreateInstance(const char* class_name, char* id, void* requester, void* execute_user,
                                    InteropExecuteFunc execute) {
  CHECK_MAIN_THREAD();
  CHECK_POINTER(class_name);
  CHECK_POINTER(id);
  Interop& registry = InteropRegistry();
  char buffer[kClassIdSize] = {};
  if (*id != '\0') {
    // Script turns an unset value into the text "undefined". It counts as no id here; otherwise
    // all such objects would share one record.
    if (strlen(id) == 9 && strcasecmp(id, "undefined") == 0) {
      buffer[0] = '\0';
    } else if (registry.Find(id, false) != nullptr) {
      return true;
    } else {
      String_CopyLength(buffer, id, sizeof buffer);
    }
  }
  Created created;
  if (!CallFactories(registry, class_name, buffer, execute_user, execute, &created)) {
    LOG_DEBUG("Unhandled create instance (%s:%s)", class_name, buffer);
    return false;
  }
  auto* instance = new InteropInstance;
  // Empty means neither caller nor factory named the object. "QVR.FileSystem" created with ""
  // comes here and gets a GUID, while "QVR.Process" brings the id of its handle.
  if (buffer[0] == '\0') {
    String_Guid(instance->id, sizeof instance->id);
  } else {
    String_CopyLength(instance->id, buffer, sizeof instance->id);
    // The requester is kept only for a named object that has a release function; otherwise the
    // field keeps its default.
    if (created.release != nullptr) instance->requester = requester;
  }
  instance->created = Time_GetCurrent();
  instance->object = created.object;
  instance->invoke = created.invoke;
  instance->release = created.release;
  instance->process = created.process;
  instance->library = created.library;
  // Insert returns the record that holds the id: the new one, or an older one if the factory
  // answered with an id already in use.
  InteropInstance* existing = registry.Insert(instance);
  if (existing != instance && existing->count.load(std::memory_order_acquire) <= 0) {
    // A dead record would answer the id of an object that no longer
    // works: it is removed now, as the next pass would, and replaced.
    registry.Remove(existing);
    existing = registry.Insert(instance);
  }
  if (existing != instance) {
    KeepExisting(existing, instance);
    // A second object that is registered nowhere would never be released.
    if (instance->object != existing->object && instance->release != nullptr) instance->release(&instance->object);
    // Only the record goes; its object was either released just above, had no release function, or
    // is the one the existing record uses.
    delete instance;
    instance = existing;
  }
  if (registry.verbose) LOG_DEBUG("Interop create instance (%s:%s)", instance->id, class_name);
  // The caller learns the final id here, which may be generated or chosen by the factory.
  String_CopyLength(id, instance->id, kClassIdSize);
  return true;
}

bool Interop_DispatchHasInstance(const char* id) { return InteropRegistry().Find(id, false) != nullptr; }

bool Interop_DispatchReleaseInstance(const char* id) {
  Interop& registry = InteropRegistry();
  {
    std::shared_lock guard(registry.lock);
    auto found = id != nullptr ? registry.instances.find(std::string(id)) : registry.instances.end();
    if (found != registry.instances.end()) {
      InteropInstance* instance = found->second;
      CHECK_CLASS(instance, kInteropInstanceClassTag);
      // A release of a dead record still counts, so that the pass reports
      // the surplus.
      if (instance->count.fetch_sub(1) > 0) return true;
    }
  }
  LOG_DEBUG("Unable to release instance. (%s not found)", id);
  return false;
}

bool Interop_DispatchInvoke(const char* id, void* arguments, void* result) {
  CHECK_MAIN_THREAD();
  // Cleared first, so that a call that fails early leaves no answer from a previous one.
  Dictionary_Reset(result);
  const std::optional<std::string>& method_text = Dictionary_GetStringByKey(arguments, "method");
  if (!method_text.has_value()) {
    LOG_DEBUG("Unable to dispatch invoke. (missing method)");
    return false;
  }
  // A copy of its own, because `arguments` is modified below and the handler can change it too,
  // while the name is still needed for logging.
  const std::string method = *method_text;
  Interop& registry = InteropRegistry();
  // With true, Find also takes a reference, which is given back after the call. A handler that
  // releases its own object takes the count from 2 to 1, so the record stays alive until the
  // handler returns.
  InteropInstance* instance = registry.Find(id, true);
  if (instance == nullptr) {
    LOG_DEBUG("Unable to dispatch invoke. (%s not found) (%s)", id, method.c_str());
    return false;
  }
  bool answered = false;
  Interop::BeginCall(instance);
  if (instance->invoke != nullptr) {
    // Covers the bytes of the name without the terminator. It travels in the arguments, so that a
    // class can select its method by number.
    const uint32_t hash = CRC_Update(0, reinterpret_cast<const uint8_t*>(method.data()), method.size());
    Dictionary_SetIntByKey(arguments, "#methodHash", hash);
    answered = instance->invoke(instance->object, arguments, result);
  } else {
    LOG_DEBUG("%s does not contain invoke callback. (%s)", instance->id, method.c_str());
  }
  CHECK_CLASS(instance, kInteropInstanceClassTag);
  // Gives back the reference taken by Find. It comes before EndCall, which therefore sees the
  // count without this call in it.
  instance->count.fetch_sub(1);
  registry.EndCall(instance);
  return answered;
}

// Text front end of Interop_DispatchInvoke: parses the request, invokes and writes the result as
// JSON. Nothing is written if parsing or the call fails.
bool Interop_DispatchInvokeJSON(const char* id, const char* request, std::ostream* output) {
  CHECK_POINTER(request);
  CHECK_POINTER(output);
  void* arguments = Dictionary_Create();
  bool answered = false;
  if (!core::JSON(arguments).Load(std::string_view(request))) {
    // The request may carry a password: its length only.
    LOG_DEBUG("Invoker unable to parse method string as json (%zu byte(s))", strlen(request));
  } else {
    void* result = Dictionary_Create();
    if (Interop_DispatchInvoke(id, arguments, result)) {
      *output << core::JSON(result, true);
      // A stream that failed while writing turns the answer into false, although the method itself
      // has run.
      answered = output->good();
    }
    Dictionary_Release(&result);
  }
  // Reached on every path, since a failed parse also leaves a Dictionary to release.
  Dictionary_Release(&arguments);
  return answered;
}
