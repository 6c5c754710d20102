// Interop libraries are loaded only after their check, and only the file
// that was checked.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/notify/notification.h"
#include "core/trust/authenticate-switch.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/app_fixture.h"
#include "workflow/app/workflow-app.h"

namespace {

class WorkflowAppInteropTest : public test::AppTest {
 protected:
  WorkflowAppInteropTest() {
    Init();
    for (const char* notification : {"Load", "Unload"})
      NotificationCenter_AddObserver("Interop", notification, &seen_, Record);
  }
  static bool Record(void* user, const char*, const char* notification, const char*, void* d) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(notification) + " " + test::ToJSONText(d));
    return true;
  }
  ~WorkflowAppInteropTest() override { NotificationCenter_RemoveObservers(&seen_); }

  std::vector<std::string> seen_;
};

TEST_F(WorkflowAppInteropTest, AnAcceptedLibraryLoadsInALaterPassAndUnloads) {
  LoadConfig(R"({"certificateStores": {"interop": ["vendor"]}})");
  Authenticate_SetEnabled(false);
  WorkflowApp_LoadInterop("plug", INTEROP_PLUGIN_PATH);
  EXPECT_EQ(Marks(), "") << "not before the check completed";
  Pass();
  EXPECT_EQ(Marks(), "load;");
  WorkflowApp_UnloadInterop("plug", INTEROP_PLUGIN_PATH);
  const std::string path = INTEROP_PLUGIN_PATH;
  EXPECT_EQ(seen_, (std::vector<std::string>{
                       R"(Load {"successful":true,"name":"plug","path":")" + path + R"("})",
                       R"(Unload {"successful":true,"name":"plug","path":")" + path + R"("})"}));
}

TEST_F(WorkflowAppInteropTest, ARefusedLibraryIsNeverLoaded) {
  Authenticate_SetEnabled(true);
  WorkflowApp_LoadInterop("plug", INTEROP_PLUGIN_PATH);
  // The check runs on its own thread: passes go on until it reported.
  for (int i = 0; i < 100000 && seen_.empty(); i++) {
    Pass();
    std::this_thread::yield();
  }
  EXPECT_EQ(Marks(), "");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].find(R"("successful":false)"), std::string::npos) << seen_[0];
}

// The check is one step; what the loader maps is checked again, so a file
// that stopped passing between the two is refused at load.
TEST_F(WorkflowAppInteropTest, AFileRefusedAtLoadTimeIsNotLoadedAfterAPassedCheck) {
  Authenticate_SetEnabled(false);
  WorkflowApp_LoadInterop("plug", INTEROP_PLUGIN_PATH);
  Authenticate_SetEnabled(true);  // the loader's own check now refuses
  Pass();
  EXPECT_EQ(Marks(), "");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].find(R"("successful":false)"), std::string::npos) << seen_[0];
}

}  // namespace
