/*
 * Loads real plug-in modules through the interop bridge and judges the outcome by /proc/self/maps,
 * the answers of "Plugin.Echo" objects, the log and a file the plug-in writes. The usual path is
 * to copy a build into the test's directory, load it, free it by name and then run passes of the
 * main loop until the mapping is gone, because a free only requests the unload, which then runs on
 * a thread of its own. The security switch, the module check and the unload deadline outlive a
 * test, so the fixture sets them anew for each one. The static fields of CheckRecord are not reset
 * there; a test that installs the recording check sets the ones it depends on.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/dictionary.h"
#include "core/formats/json.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "core/trust/authenticate-switch.h"
#include "tests/core/interop/interop_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Whether the file is mapped into this process.
bool Mapped(const std::string& path) {
  // The maps list resolved paths, so links in the path must be resolved before the search.
  // canonical() throws when the file does not exist, so ask only about existing files.
  const std::string canonical = std::filesystem::canonical(path).string();
  return test::ReadFile("/proc/self/maps").find(canonical) != std::string::npos;
}

// The address of an export of the loaded module at `path`; the loader
// matches the file, so this adds no mapping (the reference is dropped).
void* ExportOf(const std::string& path, const char* name) {
  // With RTLD_NOLOAD a module that is not loaded yields null instead of being loaded by the
  // question.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  // From here on only the bridge's own reference keeps the symbol's address valid, so it must not
  // be used after the module is unmapped.
  dlclose(handle);
  return symbol;
}

// Adds module handling to the base fixture, whose destructor runs after this one and removes the
// instances and libraries a test left behind.
class InteropLibraryTest : public test::InteropTest {
 protected:
  InteropLibraryTest() {
    Authenticate_SetEnabled(false);
    Interop_SetModuleCheck(nullptr);
    Interop_SetUnloadDeadline(120000);
    record_ = dir_ / "record";
  }
  ~InteropLibraryTest() override {
    // The bridge lets go of the configuration before the dictionary is released, so it is not left
    // holding a dead handle during the base tear-down.
    if (config_ != nullptr) {
      Interop_SetConfigHandle(nullptr);
      Dictionary_Release(&config_);
    }
    Authenticate_SetEnabled(false);
    Interop_SetModuleCheck(nullptr);
  }

  // A copy of a plug-in build in the test's directory, so the tests may
  // rename, chmod and map it without touching the build tree.
  std::string Copy(const char* built, const std::string& name) {
    const std::string path = dir_ / name;
    std::filesystem::copy_file(built, path, std::filesystem::copy_options::overwrite_existing);
    // Mode 0755 leaves write permission to the owner alone. The copy would otherwise keep the mode
    // of the built file, and group write is enough to be refused while security is on.
    chmod(path.c_str(), 0755);
    return path;
  }

  // Hands the plug-in the record option (and more) as configuration.
  void Configure(const std::string& json) {
    // Call it once per test and before the load: a second call would overwrite the only pointer to
    // the first dictionary. The ASSERT below leaves just this function, not the test.
    config_ = Dictionary_Create();
    ASSERT_TRUE(core::JSON(config_).Load(std::string_view(json)));
    Interop_SetConfigHandle(config_);
  }

  // Passes until `done`, letting unload threads run; false after 10 s.
  bool PassUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the first pass, so one that already holds costs no pass.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump();
      std::this_thread::yield();
    }
    return true;
  }

  // The answer of one JSON request to a new "Plugin.Echo" object, or "".
  std::string Ask(const char* method) {
    // An empty id means that no library would create the object. This path returns without running
    // a pass.
    const std::string id = Create("Plugin.Echo");
    if (id.empty()) return "";
    std::ostringstream out;
    const std::string request = std::string("{\"method\":\"") + method + "\"}";
    const bool answered = Interop_DispatchInvokeJSON(id.c_str(), request.c_str(), &out);
    // A live object holds back the unload of its library, so it is released before the answer is
    // returned. The pass that follows also moves any pending unload along.
    Interop_DispatchReleaseInstance(id.c_str());
    Pump();
    return answered ? out.str() : "";
  }

  // Tells which build is serving: the plain one answers 1, the other one 2, and "" means that no
  // library creates the class.
  std::string Build() { return Ask("build"); }

  test::TempDir dir_;
  // Path of the file in which the plug-in notes its unload; it reaches the plug-in as the option
  // "plugin.record".
  std::string record_;
  // Owned by the fixture; null unless the test called Configure().
  void* config_ = nullptr;
};

TEST_F(InteropLibraryTest, HostFunctionsAndOptionLeavesArriveInOrder) {
  Configure(R"({"top": "t", "plugin": {"record": ")" + record_ +
            R"(", "nested": {"a": 1, "list": ["x", "y"]}, "empty": {}}})");
  ASSERT_NE(Interop_LoadLibrary(INTEROP_PLUGIN_PLAIN), nullptr);
  // The whole list is compared, so a host function that is added, renamed or moved must be changed
  // here too.
  EXPECT_EQ(Ask("hosts"),
            "{\"returnValue\":\"Debug_Print Debug_Flags Class_ConvertFromInstanceId Class_ConvertToInstanceId "
            "Class_TrackInstance Class_UntrackInstance Authenticate_Enabled Dictionary_Create Dictionary_Delete "
            "Dictionary_Release NotificationCenter_AddInstanceObserver NotificationCenter_RemoveInstanceObserver "
            "NotificationCenter_AssertInstance NotificationCenter_Fire NotificationCenter_FireAfterDelay "
            "NotificationCenter_FireWithJSON NotificationCenter_FireWithJSONV "
            "NotificationCenter_FireAfterDelayWithJSON NotificationCenter_FireAfterDelayWithJSONV "
            "Interop_GenerateInstanceId\"}");
  // Only leaves arrive: nested names are joined with dots, list elements get an index, the number
  // 1 comes as text, and the empty object "empty" yields nothing.
  EXPECT_EQ(Ask("options"),
            "{\"returnValue\":\"top=t plugin.record=" + record_ +
                " plugin.nested.a=1 plugin.nested.list[0]=x plugin.nested.list[1]=y\"}");
  // The answer is JSON to a strict reader.
  EXPECT_EQ(StrictJSON({Ask("build")})[0], "{\"returnValue\":1}");
}

TEST_F(InteropLibraryTest, LoadedTwiceNeedsTwoRemovalsThenUnloadsOffTheMainThread) {
  const std::string path = Copy(INTEROP_PLUGIN_PLAIN, "plugin.so");
  Configure("{\"plugin\": {\"record\": \"" + record_ + "\"}}");
  InteropLibrary* first = Interop_LoadLibrary(path.c_str());
  ASSERT_NE(first, nullptr);
  // The second load answers the same library and adds a reference, so the first free below leaves
  // it serving.
  EXPECT_EQ(Interop_LoadLibrary(path.c_str()), first);
  EXPECT_TRUE(Interop_FreeLibraryByName(path.c_str()));
  // Several passes, to give an unload started too early the time to show.
  for (int pass = 0; pass < 5; ++pass) Pump();
  EXPECT_EQ(Build(), "{\"returnValue\":1}");
  EXPECT_TRUE(Mapped(path));
  // Any letter case names it.
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(Interop_FreeLibraryByName(upper.c_str()));
  // Has to be polled, since the unload ends on another thread at no fixed pass.
  ASSERT_TRUE(PassUntil([&] { return !Mapped(path); }));
  EXPECT_EQ(Build(), "");
  const std::string record = test::ReadFile(record_);
  ASSERT_EQ(record.rfind("unload ", 0), 0u) << record;
  // The record reads "unload " and a thread id. The prefix is 7 characters, so "unload 4711" gives
  // 4711, which must differ from the id of this main thread.
  EXPECT_NE(std::stol(record.substr(7)), static_cast<long>(gettid()));
  EXPECT_FALSE(Interop_FreeLibraryByName(path.c_str()));
}

TEST_F(InteropLibraryTest, OnlyModulesAreFreedByName) {
  // Named like a file but added by a call, not loaded from a module, so there is nothing to unload
  // and the free is refused.
  Interop_Add("/usr/bin/host", nullptr, nullptr, test::FakeFactory, nullptr, nullptr);
  EXPECT_FALSE(Interop_FreeLibraryByName("/usr/bin/host"));
  EXPECT_FALSE(Interop_FreeLibraryByName("test"));
}

TEST_F(InteropLibraryTest, RemovalWaitsForAnObjectAndForAPin) {
  const std::string path = Copy(INTEROP_PLUGIN_PLAIN, "plugin.so");
  ASSERT_NE(Interop_LoadLibrary(path.c_str()), nullptr);
  const std::string object = Create("Plugin.Echo");
  ASSERT_FALSE(object.empty());
  // Any address inside the module identifies its library; an export serves here.
  InteropLibrary* pinned = Interop_PinLibraryOfAddress(ExportOf(path, "Plugin_Build"));
  ASSERT_NE(pinned, nullptr);
  // A function of the test program itself lies in no loaded plug-in, so there is nothing to pin.
  EXPECT_EQ(Interop_PinLibraryOfAddress(reinterpret_cast<void*>(&Mapped)), nullptr);
  // True says that the request was accepted, not that the module is gone: the object and the pin
  // each hold it back.
  ASSERT_TRUE(Interop_FreeLibraryByName(path.c_str()));
  for (int pass = 0; pass < 5; ++pass) Pump();
  EXPECT_TRUE(Interop_DispatchHasInstance(object.c_str()));
  // With the object gone the pin is the last hold, so the next check tests the pin alone.
  Interop_DispatchReleaseInstance(object.c_str());
  for (int pass = 0; pass < 5; ++pass) Pump();
  EXPECT_TRUE(Mapped(path)) << "the pin holds it";
  Interop_UnpinLibrary(pinned);
  EXPECT_TRUE(PassUntil([&] { return !Mapped(path); }));
}

TEST_F(InteropLibraryTest, VariantsWithoutHooks) {
  // Capture starts before the load, as the messages are written during it.
  CaptureLog();
  EXPECT_EQ(Interop_LoadLibrary(INTEROP_PLUGIN_NOFACTORY), nullptr);
  const std::string log = LogText();
  EXPECT_NE(log.find("Failed to load interop: Interop_CreateInstance not found."), std::string::npos);
  EXPECT_NE(log.find("Failed to load interop (" INTEROP_PLUGIN_NOFACTORY ")"), std::string::npos);
  // A refused load must also close the module it had opened.
  EXPECT_FALSE(Mapped(INTEROP_PLUGIN_NOFACTORY));
  // Without an unload export the module is still removed and closed.
  ASSERT_NE(Interop_LoadLibrary(INTEROP_PLUGIN_NOUNLOAD), nullptr);
  ASSERT_TRUE(Interop_FreeLibraryByName(INTEROP_PLUGIN_NOUNLOAD));
  EXPECT_TRUE(PassUntil([] { return !Mapped(INTEROP_PLUGIN_NOUNLOAD); }));
  EXPECT_EQ(Interop_LoadLibrary((dir_ / "missing.so").c_str()), nullptr);
}

TEST_F(InteropLibraryTest, ALoadWhileTheUnloadRunsIsRefusedUntilTheRecordIsFreed) {
  const std::string path = Copy(INTEROP_PLUGIN_BLOCKING, "plugin.so");
  ASSERT_NE(Interop_LoadLibrary(path.c_str()), nullptr);
  // Fetched while the library is in normal service; the unload blocks until this function is
  // called.
  auto release = reinterpret_cast<void (*)()>(ExportOf(path, "Plugin_ReleaseUnload"));
  ASSERT_NE(release, nullptr);
  ASSERT_TRUE(Interop_FreeLibraryByName(path.c_str()));
  // One pass starts the unload thread, which then stays inside the plug-in, so the checks up to
  // release() all meet an unload in progress.
  Pump();
  EXPECT_EQ(Build(), "") << "creates skip an unloading library";
  // The module is still mapped and its export can be found, yet a pin is refused once the unload
  // has begun.
  EXPECT_EQ(Interop_PinLibraryOfAddress(ExportOf(path, "Plugin_Build")), nullptr);
  EXPECT_EQ(Interop_LoadLibrary(path.c_str()), nullptr);
  release();
  ASSERT_TRUE(PassUntil([&] { return !Mapped(path); }));
  ASSERT_NE(Interop_LoadLibrary(path.c_str()), nullptr);
  EXPECT_EQ(Build(), "{\"returnValue\":1}");
  // The freshly loaded module would block as well. Letting it go now spares the tear-down a wait
  // for the long deadline.
  reinterpret_cast<void (*)()>(ExportOf(path, "Plugin_ReleaseUnload"))();
}

TEST_F(InteropLibraryTest, AHungUnloadIsAbandonedAtTearDownWithItsModuleMapped) {
  const std::string path = Copy(INTEROP_PLUGIN_BLOCKING, "plugin.so");
  ASSERT_NE(Interop_LoadLibrary(path.c_str()), nullptr);
  auto release = reinterpret_cast<void (*)()>(ExportOf(path, "Plugin_ReleaseUnload"));
  ASSERT_TRUE(Interop_FreeLibraryByName(path.c_str()));
  Pump();
  // Shortened only after the unload thread has started, so that the removal below gives up soon on
  // a thread that cannot end.
  Interop_SetUnloadDeadline(50);
  CaptureLog();
  Interop_Remove();
  EXPECT_NE(LogText().find("Timeout waiting on interop shutdown thread"), std::string::npos);
  // The thread is still executing the module's code; unmapping it would pull that code away from
  // under the thread.
  EXPECT_TRUE(Mapped(path));
  // The abandoned thread may end now; the module stays mapped for good.
  release();
  // The base destructor calls Interop_Remove() a second time, with the normal deadline back in
  // place.
  Interop_SetUnloadDeadline(120000);
}

TEST_F(InteropLibraryTest, AnUnloadThatFiresAcrossThreadsEndsAtTearDown) {
  int unloads = 0;
  NotificationCenter_AddObserver("Plugin", "Unload", &unloads, [](void* user, const char*, const char*, const char*,
                                                                 void*) {
    ++*static_cast<int*>(user);
    return true;
  });
  ASSERT_NE(Interop_LoadLibrary(INTEROP_PLUGIN_FIRING), nullptr);
  ASSERT_TRUE(Interop_FreeLibraryByName(INTEROP_PLUGIN_FIRING));
  // Interop_Process alone: the thread now waits for the main thread.
  Interop_Process();
  // The removal must serve the main thread's work while it waits for the unload thread, or the two
  // would wait for each other. The count of 1 proves that the notification got through.
  Interop_Remove();
  EXPECT_EQ(unloads, 1);
  EXPECT_FALSE(Mapped(INTEROP_PLUGIN_FIRING));
  // The observer points at a local variable, so it must go before the test returns.
  NotificationCenter_RemoveObservers(&unloads);
}

TEST_F(InteropLibraryTest, AnObserverLeftInTheModuleKeepsItMapped) {
  const std::string path = Copy(INTEROP_PLUGIN_OBSERVER, "plugin.so");
  ASSERT_NE(Interop_LoadLibrary(path.c_str()), nullptr);
  ASSERT_TRUE(Interop_FreeLibraryByName(path.c_str()));
  CaptureLog();
  // Freeing by name doubles as a probe: it answers false once the library is no longer listed.
  // Waiting for the mapping to vanish would not work here, as it stays.
  for (int pass = 0; pass < 50 && Interop_FreeLibraryByName(path.c_str()); ++pass) Pump();
  PassUntil([&] { return !Interop_FreeLibraryByName(path.c_str()); });
  const std::string log = LogText();
  EXPECT_NE(log.find("kept mapped (" + path + ")"), std::string::npos) << log;
  EXPECT_TRUE(Mapped(path));
}

TEST_F(InteropLibraryTest, AStaleDescriptorNameIsNotTakenForTheNewModule) {
  // A module that cannot be unmapped keeps the name of the descriptor it
  // was loaded from; the next module opened gets the same number.
  const std::string first = Copy(INTEROP_PLUGIN_NODELETE, "nodelete.so");
  ASSERT_NE(Interop_LoadLibrary(first.c_str()), nullptr);
  ASSERT_TRUE(Interop_FreeLibraryByName(first.c_str()));
  // Waits for the library to leave the list, not for the unmapping, which never comes for this
  // build.
  ASSERT_TRUE(PassUntil([&] { return !Interop_FreeLibraryByName(first.c_str()); }));
  EXPECT_TRUE(Mapped(first));
  const std::string second = Copy(INTEROP_PLUGIN_OTHER, "other.so");
  ASSERT_NE(Interop_LoadLibrary(second.c_str()), nullptr);
  // An answer of 1 would mean that the first module had been taken for the second.
  EXPECT_EQ(Build(), "{\"returnValue\":2}");
}

// Static because the module check is a plain function without a user pointer. The values survive
// from test to test.
struct CheckRecord {
  static inline std::string path;
  static inline std::string rename_from;
  static inline bool verdict = true;
  static inline int calls = 0;
};

bool RecordingCheck(int descriptor, const char* path) {
  ++CheckRecord::calls;
  CheckRecord::path = path;
  struct stat status;
  // The descriptor must be open while the check runs, so that a check can read the file through
  // it.
  EXPECT_EQ(fstat(descriptor, &status), 0);
  // Puts another file in place of the one being checked. On POSIX the rename replaces the name,
  // while an open descriptor keeps referring to the old file.
  if (!CheckRecord::rename_from.empty()) std::rename(CheckRecord::rename_from.c_str(), path);
  return CheckRecord::verdict;
}

TEST_F(InteropLibraryTest, TheModuleCheckDecides) {
  const std::string path = Copy(INTEROP_PLUGIN_PLAIN, "plugin.so");
  CheckRecord::calls = 0;
  CheckRecord::rename_from.clear();
  // With no check installed the security switch alone decides; with one installed its verdict
  // does, for a file only its owner may write.
  const struct {
    const char* name;
    bool secure;
    bool with_check;
    bool verdict;
    bool loads;
  } cases[] = {
      {"no check, security off", false, false, true, true},
      {"no check, security on", true, false, true, false},
      {"check refuses", false, true, false, false},
      {"check accepts, security on", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Authenticate_SetEnabled(c.secure);
    Interop_SetModuleCheck(c.with_check ? RecordingCheck : nullptr);
    CheckRecord::verdict = c.verdict;
    InteropLibrary* library = Interop_LoadLibrary(path.c_str());
    EXPECT_EQ(library != nullptr, c.loads);
    if (library != nullptr) {
      // Unloaded before the next case, which would otherwise get the loaded library back instead
      // of a fresh decision.
      Interop_FreeLibraryByName(path.c_str());
      ASSERT_TRUE(PassUntil([&] { return !Mapped(path); }));
    }
  }
  // Only the last two of the four cases install the check.
  EXPECT_EQ(CheckRecord::calls, 2);
  EXPECT_EQ(CheckRecord::path, path);
}

TEST_F(InteropLibraryTest, TheCheckedBytesAreLoadedWhenTheFileIsReplacedMidCheck) {
  const std::string path = Copy(INTEROP_PLUGIN_PLAIN, "plugin.so");
  CheckRecord::rename_from = Copy(INTEROP_PLUGIN_OTHER, "swap.so");
  CheckRecord::verdict = true;
  Interop_SetModuleCheck(RecordingCheck);
  ASSERT_NE(Interop_LoadLibrary(path.c_str()), nullptr);
  CheckRecord::rename_from.clear();
  // By now the path names the build that answers 2. The answer 1 shows that the file opened before
  // the check was loaded, not whatever the path led to afterwards.
  EXPECT_EQ(Build(), "{\"returnValue\":1}");
}

TEST_F(InteropLibraryTest, SecurityRefusesModulesOthersMayWrite) {
  const std::string path = Copy(INTEROP_PLUGIN_PLAIN, "plugin.so");
  CheckRecord::rename_from.clear();
  CheckRecord::verdict = true;
  Interop_SetModuleCheck(RecordingCheck);
  // 0775 adds write permission for the group. The check would accept the file, so the refusal
  // comes from its mode.
  ASSERT_EQ(chmod(path.c_str(), 0775), 0);
  Authenticate_SetEnabled(true);
  EXPECT_EQ(Interop_LoadLibrary(path.c_str()), nullptr);
  Authenticate_SetEnabled(false);
  EXPECT_NE(Interop_LoadLibrary(path.c_str()), nullptr);
}

TEST_F(InteropLibraryTest, OptionsDispatchReachesEveryLibraryThatTakesThem) {
  ASSERT_NE(Interop_LoadLibrary(INTEROP_PLUGIN_PLAIN), nullptr);
  // An array, not a literal, because the value is passed as a pointer to non-const.
  char value[] = "v";
  EXPECT_TRUE(Interop_DispatchSetOption("a.b", value));
  // Loading again is how the test gets the handle of the library already loaded.
  InteropLibrary* library = Interop_LoadLibrary(INTEROP_PLUGIN_PLAIN);
  EXPECT_TRUE(Interop_SetLibraryOption(library, "c", value));
  // This library was added without a setter. The call still answers true, and the option does not
  // turn up at the plug-in below.
  EXPECT_TRUE(Interop_SetLibraryOption(library_, "ignored", value));
  EXPECT_EQ(Ask("options"), "{\"returnValue\":\"a.b=v c=v\"}");
}

// A setter that registers a library while the options are dispatched.
bool LoadingSetter(const char* name, void*) {
  if (strcmp(name, "load.now") == 0) Interop_LoadLibrary(INTEROP_PLUGIN_PLAIN);
  return true;
}

TEST_F(InteropLibraryTest, ASetterMayLoadALibraryWhileOptionsAreDispatched) {
  // The load inside the setter adds a library while the dispatch is going through them, which the
  // dispatch must survive.
  Interop_Add("setter", nullptr, nullptr, test::FakeFactory, nullptr, LoadingSetter);
  char value[] = "1";
  EXPECT_TRUE(Interop_DispatchSetOption("load.now", value));
  EXPECT_EQ(Build(), "{\"returnValue\":1}");
}

// Threads of this process.
int Threads() {
  int count = 0;
  // Linux keeps one entry per thread in this directory, so counting entries counts threads.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST_F(InteropLibraryTest, AtMostFourUnloadThreadsRunAtOnce) {
  std::vector<std::string> paths;
  std::vector<void (*)()> releases;
  for (int i = 0; i < 5; ++i) {
    // Each copy has its own path, as loading one path five times would give one library with five
    // references.
    paths.push_back(Copy(INTEROP_PLUGIN_BLOCKING, "blocking" + std::to_string(i) + ".so"));
    ASSERT_NE(Interop_LoadLibrary(paths.back().c_str()), nullptr);
    releases.push_back(reinterpret_cast<void (*)()>(ExportOf(paths.back(), "Plugin_ReleaseUnload")));
    ASSERT_NE(releases.back(), nullptr);
  }
  // Counted after the loads, so threads that existed by then do not disturb the difference.
  const int before = Threads();
  for (const std::string& path : paths) ASSERT_TRUE(Interop_FreeLibraryByName(path.c_str()));
  for (int pass = 0; pass < 5; ++pass) Pump();
  // Five unloads are wanted and none can end yet: four occupy the slots and the fifth has no
  // thread.
  EXPECT_EQ(Threads(), before + 4);
  // Each ended unload frees a slot for the one still waiting.
  for (auto release : releases) release();
  EXPECT_TRUE(PassUntil([&] {
    for (const std::string& path : paths) {
      if (Mapped(path)) return false;
    }
    return true;
  }));
}

TEST_F(InteropLibraryTest, AnUnparsableRequestIsLoggedByItsLengthOnly) {
  CaptureLog();
  std::ostringstream out;
  // The @ makes the text invalid JSON. A request may carry secrets, so the log gives its size, 28
  // bytes here, and none of its content.
  EXPECT_FALSE(Interop_DispatchInvokeJSON("none", R"({"password":"hunter2","n":@})", &out));
  const std::string log = LogText();
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_NE(log.find("(28 byte(s))"), std::string::npos) << log;
}

// Needs no fixture: EXPECT_DEATH runs the call in a child process and matches what that writes to
// stderr.
TEST(InteropLibraryDeathTest, BadLibraryHandlesAreFatal) {
  // Zeroed memory large enough to be looked at as a handle: it passes the null check and fails the
  // class check.
  int not_a_library[16] = {};
  EXPECT_DEATH(Interop_SetLibraryOption(nullptr, "a", nullptr), "Pointer is NULL");
  EXPECT_DEATH(Interop_SetLibraryOption(reinterpret_cast<InteropLibrary*>(not_a_library), "a", nullptr),
               "Class mismatch pointer");
}

}  // namespace
