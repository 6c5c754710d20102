/*
 * Runs the tasks that load and unload a plugin library, set analytics values and load a
 * certificate store, and judges them by their effects. The plugin leaves its traces in a mark file
 * named by an environment variable, which the tests read back together with the task's errors, log
 * and notifications. The fixture starts interop for each test and restores the process's
 * authentication switch afterwards, because the tests turn it both ways.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/interop/interop.h"
#include "core/trust/authenticate-switch.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/tasks/tasks_fixture.h"
#include "workflow/engine/workflow.h"
#include "core/web/analytics.h"

namespace {

class InteropTaskTest : public test::TasksTest {
 protected:
  // dir_ is declared before mark_, so the folder already exists when the environment variable is
  // set to a path inside it. Swapping the two members would use dir_ before it is constructed.
  InteropTaskTest() : mark_("TARNEX_INTEROP_MARK", (dir_.path() + "mark").c_str()) {
    security_ = Authenticate_Enabled();
    Interop_Init();
  }
  ~InteropTaskTest() override {
    Settle();
    Interop_Remove();
    Authenticate_SetEnabled(security_);
  }
  std::string Marks() const { return test::ReadFile(dir_.path() + "mark"); }
  // A shared library in the process appears in its memory map under its file path, so this finds
  // the plugin even if none of its functions has run.
  static bool Mapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("interop_plugin") != std::string::npos;
  }

  test::TempDir dir_;
  test::ScopedEnv mark_;
  bool security_ = true;
};

TEST_F(InteropTaskTest, ALoadedLibraryGetsExactlyItsOptions) {
  Authenticate_SetEnabled(false);
  const test::TaskRun run = Run(std::string(R"({"main": {"type": "InteropLoad", "name": "tool", "path": ")") +
                                INTEROP_PLUGIN_PATH + R"(", "level": "{appVersion}", "nested": {"x": 1}}})");
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.errors.empty());
  // Only level reaches the plugin, prefixed with the library's name and with its macro expanded.
  // The task's own keys and the nested object must not show up here.
  EXPECT_EQ(Marks(), "load;tool.level=8.0.43;");
  EXPECT_TRUE(run.log.Has(std::string("Loading interop library (") + INTEROP_PLUGIN_PATH + ") (v"));
  const test::TaskRun unload = Run(std::string(R"({"main": {"type": "InteropUnload", "name": "tool", "path": ")") +
                                   INTEROP_PLUGIN_PATH + "\"}}");
  EXPECT_TRUE(unload.errors.empty());
}

TEST_F(InteropTaskTest, AnUnsignedLibraryIsRefusedWhileTheSecuritySwitchIsOn) {
  Authenticate_SetEnabled(true);
  std::string fired;
  auto record = [](void* user, const char*, const char* event, const char*, void* payload) {
    *static_cast<std::string*>(user) += std::string(event) + " " + test::ToJSON(payload) + ";";
    return true;
  };
  NotificationCenter_AddObserver("Interop", "Load", &fired, record);
  NotificationCenter_AddObserver("Workflow", "RegisterTaskHandlers", &fired, record);
  // The check runs on its own thread.
  const test::TaskRun run = RunUntilDone(std::string(R"({"main": {"type": "InteropLoad", "name": "tool", "path": ")") +
                                         INTEROP_PLUGIN_PATH + "\"}}");
  // The observers hold the address of the local string, so they have to go before it does.
  NotificationCenter_RemoveObservers(&fired);
  EXPECT_TRUE(run.completed);
  EXPECT_TRUE(run.HasError("Interop_Error_Authenticate"));
  EXPECT_EQ(Marks(), "");
  // An empty mark file shows only that the plugin recorded no load; this adds that the library is
  // not left mapped in the process.
  EXPECT_FALSE(Mapped());
  // A refused load is still announced, so listeners to either event learn that the library brought
  // nothing.
  EXPECT_NE(fired.find(R"(Load {"successful":false,"name":"tool")"), std::string::npos) << fired;
  EXPECT_NE(fired.find(R"(RegisterTaskHandlers {"interop":"tool","canRemote":false})"), std::string::npos) << fired;
  EXPECT_TRUE(Run(R"({"main": {"type": "InteropLoad", "name": "tool"}})").HasError("Task_Error_MissingArg"));
}

TEST_F(InteropTaskTest, AnalyticsKeepsTypesAndCertStoreLoadRefusesANonTextUrl) {
  auto& workflow = Workflow(R"({"main": {"type": "Analytics", "key": "count", "value": 42,
      "keyValuePairs": {"v": "{appVersion}"}},
      "global": {"type": "Analytics", "global": true, "key": "flag", "value": true}})");
  for (const char* name : {"main", "global"}) {
    Task* task = workflow.Create(name);
    Task_Start(task);
    Settle();
    EXPECT_EQ(Task_GetErrorCount(task), 0) << name;
  }
  // 42 stays a number instead of turning into text, while the macro inside keyValuePairs is
  // expanded. The flag is absent here because its task sets global, which sends it to the shared
  // properties checked next.
  EXPECT_EQ(test::ToJSON(Workflow_GetAnalyticsDictionaryHandle(workflow.get())), R"({"count":42,"v":"8.0.43"})");
  void* global = core::Analytics::Get().CopyGlobalProperties();
  EXPECT_NE(test::ToJSON(global).find(R"("flag":true)"), std::string::npos);
  Dictionary_Release(&global);
  EXPECT_TRUE(Run(R"({"main": {"type": "Analytics"}})").HasError("Task_Error_MissingArg"));

  const test::TaskRun store = Run(R"({"main": {"type": "CertStoreLoad", "url": {"no": "text"}, "name": "x"}})");
  EXPECT_TRUE(store.completed);
  EXPECT_TRUE(store.HasError("Task_Error_InvalidArg"));
  EXPECT_TRUE(store.log.Has("url argument is invalid"));
}

}  // namespace
