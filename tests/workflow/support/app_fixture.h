// The workflow application brought up and down around each test: the main
// thread's queue, the notification center, the web client's settings, a
// module file in a temporary folder, a launcher that records instead of
// starting programs, and the stand-ins' records cleared. Nothing here starts
// a process or sleeps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/main_thread.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace test {

// One call of the launcher hook.
struct Launch {
  std::string path;
  std::string arguments;
  bool elevated = false;
  bool check_signature = false;
};

class AppTest : public ::testing::Test {
 protected:
  AppTest();
  ~AppTest() override;

  // InitMinimal with the given command line (roles and switches).
  void Init(const char* command_line = "");
  // One pass of the application.
  void Pass();
  // Fires a notification whose payload is the JSON text (null: none).
  void Fire(const char* type, const char* notification, const char* sender, const char* json);
  // Loads a configuration given as JSON text.
  void LoadConfig(const char* json);

  std::string module_file() const { return temp_.path() + "bin/tarnex"; }
  // Loads the test interop library (security off) and answers whether it
  // loaded; Marks() is what it recorded so far.
  bool LoadPlugin(const char* path = INTEROP_PLUGIN_PATH);
  std::string Marks() const;

  test::MainThread main_;
  test::TempDir temp_;
  test::ScopedEnv mark_;
  bool security_ = false;

 public:
  // What the hooks answer and record.
  static std::string module_file_;
  static bool elevated_;
  static std::vector<Launch> launches_;
  static bool crashed_;
};

// The compact JSON text of a dictionary.
std::string ToJSONText(void* dictionary);

// One event queued on the analytics collector: its name and its JSON text
// as Dump gives it, without the stamps "machine" and "session".
struct AnalyticsEvent {
  std::string name;
  std::string json;
};
// The queued events, in order; the queue is emptied.
std::vector<AnalyticsEvent> TakeAnalyticsEvents();

}  // namespace test
