// The bridge's tests: a main loop as the host runs it (the global queue, the
// notification center, the interop pass), a factory of fake script objects,
// a receiver of batches and python3's strict json as the peer reader.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/data/dictionary.h"
#include "core/crypto/hash.h"
#include "core/interop/interop.h"
#include "core/runtime/debug.h"
#include "core/runtime/log.h"
#include "core/notify/notification.h"
#include "core/text/str.h"
#include "tests/support/peer_command.h"
#include "tests/support/core_environment.h"
#include "tests/support/main_thread.h"

namespace test {

// One fake script object.
struct FakeObject {
  int serial;
  int processes = 0;
};

// What the factory does and what its objects saw. Classes:
//   "Test.Object"    keeps the id it is given;
//   "Test.Anonymous" clears the id;
//   "Test.Singleton" writes the id "singleton" and answers one object;
//   "Test.Bare"      has neither invoke nor release function.
struct FakeObjects {
  int created = 0;
  int released = 0;
  bool with_process = false;
  // Run by every process call; may change the registry.
  void (*on_process)(FakeObject* object) = nullptr;
  // Run by every invoke before it answers.
  void (*on_invoke)() = nullptr;
  FakeObject singleton{0};
  // Every "Test.Bare" object: nobody could release it.
  FakeObject bare{-1};
  std::vector<std::string> released_serials;
  // "methodHash" of every invoke.
  std::vector<int64_t> hashes;
};

inline FakeObjects* g_objects = nullptr;

inline uint32_t MethodHash(const char* method) {
  return CRC_Update(0, reinterpret_cast<const uint8_t*>(method), strlen(method));
}

// Serves "fire" (lower case only): {"returnValue": "fired <serial>"}, or
// with an argument "echo" {"returnValue": <echo>} and the private "#hash".
inline bool FakeInvoke(void* object, void* arguments, void* result) {
  auto* fake = static_cast<FakeObject*>(object);
  int64_t hash = 0;
  if (!Dictionary_GetInt64ByKey(arguments, "methodHash", &hash)) return false;
  g_objects->hashes.push_back(hash);
  if (g_objects->on_invoke != nullptr) g_objects->on_invoke();
  if (hash != MethodHash("fire")) return false;
  if (const std::optional<std::string>& echo = Dictionary_GetStringByKey(arguments, "echo")) {
    Dictionary_SetStringByKey(result, "returnValue", *echo);
    Dictionary_SetIntByKey(result, "#hash", hash);
    return true;
  }
  Dictionary_SetStringByKey(result, "returnValue", "fired " + std::to_string(fake->serial));
  return true;
}

inline int FakeRelease(void** object) {
  auto* fake = static_cast<FakeObject*>(*object);
  ++g_objects->released;
  g_objects->released_serials.push_back(std::to_string(fake->serial));
  if (fake != &g_objects->singleton) delete fake;
  *object = nullptr;
  return 0;
}

inline bool FakeProcess(void* object) {
  auto* fake = static_cast<FakeObject*>(object);
  ++fake->processes;
  if (g_objects->on_process != nullptr) g_objects->on_process(fake);
  return true;
}

inline bool FakeFactory(const char* class_name, char* id, int id_size, void*, InteropExecuteFunc,
                        InteropInvokeFunc* invoke, InteropReleaseFunc* release, InteropProcessFunc* process,
                        void** object) {
  const std::string name = class_name;
  if (name != "Test.Object" && name != "Test.Anonymous" && name != "Test.Singleton" && name != "Test.Bare")
    return false;
  ++g_objects->created;
  if (name == "Test.Bare") {
    *object = &g_objects->bare;
    return true;
  }
  *invoke = FakeInvoke;
  *release = FakeRelease;
  if (g_objects->with_process) *process = FakeProcess;
  if (name == "Test.Singleton") {
    String_CopyLength(id, "singleton", static_cast<size_t>(id_size));
    *object = &g_objects->singleton;
    return true;
  }
  if (name == "Test.Anonymous") id[0] = '\0';
  *object = new FakeObject{g_objects->created};
  return true;
}

// Batches handed to one page.
struct Page {
  std::vector<std::string> batches;
  std::vector<std::string> ids;
};

inline bool ReceiveBatch(void* user, const char* callback_id, const char* json) {
  auto* page = static_cast<Page*>(user);
  page->batches.emplace_back(json);
  page->ids.emplace_back(callback_id);
  return true;
}

class InteropTest : public PythonPeerTest {
 protected:
  InteropTest() {
    g_objects = &objects_;
    NotificationCenter_Init();
    Interop_Init();
    library_ = Interop_Add("test", nullptr, nullptr, FakeFactory, nullptr, nullptr);
  }
  ~InteropTest() override {
    Interop_RemoveInstancesActiveInRequester(nullptr);
    Interop_Remove();
    NotificationCenter_Remove();
    g_objects = nullptr;
  }

  // One pass of the main loop.
  void Pump() {
    main_.Pump();
    NotificationCenter_Process();
    Interop_Process();
  }

  // Creates an object of the class; its id (empty when refused).
  std::string Create(const char* class_name, const char* id = "", void* requester = nullptr) {
    char buffer[kClassIdSize] = {};
    String_CopyLength(buffer, id, sizeof buffer);
    if (!Interop_DispatchCreateInstance(class_name, buffer, requester, nullptr, nullptr)) return "";
    return buffer;
  }

  // Log lines written from now until LogText().
  static void CaptureLog() {
    Log_SetLevel(kLogLevelDebug);
    ::testing::internal::CaptureStdout();
  }
  static std::string LogText() { return ::testing::internal::GetCapturedStdout(); }

  // Each text read by python3's json with NaN and Infinity refused and
  // written back compact with sorted keys; a text it refuses fails the test.
  std::vector<std::string> StrictJSON(const std::vector<std::string>& texts) {
    std::vector<std::vector<uint8_t>> inputs;
    for (const std::string& text : texts) inputs.emplace_back(text.begin(), text.end());
    return Python(
        "__import__(\"json\").dumps(__import__(\"json\").loads(d, parse_constant=lambda c: 1/0), sort_keys=True, "
        "separators=(\",\", \":\"))",
        inputs);
  }

  ScopedCore core_{kDebugFlagConsole};
  MainThread main_;
  FakeObjects objects_;
  InteropLibrary* library_ = nullptr;
};

}  // namespace test
