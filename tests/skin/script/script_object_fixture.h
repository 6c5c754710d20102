// The skin's own script objects under test: an attached skin directory, the
// interop bridge with the skin's library, and a record of every
// notification those objects fire ("<type>/<event>" plus the payload as
// compact JSON).
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/dictionary.h"
#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "skin/script/script-invoker.h"
#include "skin/script/skin-interop.h"
#include "tests/skin/skin_fixture.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/app/workflow-app.h"

namespace test {

class ScriptObjectTest : public SkinTest {
 protected:
  ScriptObjectTest() {
    WorkflowApp_InitMinimal("");
    Interop_Init();
    Interop_Add("skin", SkinInterop_Init, SkinInterop_Remove, SkinInterop_CreateInstance, nullptr, nullptr);
    NotificationCenter_AddInstanceObserver(nullptr, nullptr, nullptr, this, Record);
  }
  ~ScriptObjectTest() override {
    Settle();
    NotificationCenter_RemoveObservers(this);
    Interop_Remove();
    WorkflowApp_RemoveMinimal();
  }

  // One pass: the main queue, then the notification center.
  void Pump() {
    main_.Pump();
    NotificationCenter_Process();
  }
  // Passes until nothing is left to run (at most `passes`).
  void Settle(int passes = 200) {
    for (int pass = 0; pass < passes; ++pass) {
      const bool queue_empty = main_.Pump();
      if (!NotificationCenter_Process() && queue_empty) return;
    }
  }
  // Waits for worker threads' events until a notification `line` arrives.
  bool WaitFor(const std::string& line) {
    auto seen = [&] {
      NotificationCenter_Process();
      for (const std::string& event : events_)
        if (event.rfind(line, 0) == 0) return true;
      return false;
    };
    return seen() || main_.PumpUntil(seen);
  }
  std::vector<std::string> Take() { return std::exchange(events_, {}); }

  // The script interface as a page uses it.
  std::string Create(const char* class_name) {
    std::string id;
    EXPECT_TRUE(invoker_.CreateInstance(nullptr, class_name, &id)) << class_name;
    return id;
  }
  // The call's JSON answer; "<failed>" when the call fails.
  std::string Call(const std::string& id, const std::string& json) {
    std::ostringstream output;
    if (!invoker_.Invoke(id.c_str(), json.c_str(), &output)) return "<failed>";
    return output.str();
  }
  bool Release(const std::string& id) {
    const bool released = invoker_.ReleaseInstance(id.c_str());
    Interop_Process();
    return released;
  }

  skin::ScriptInvoker invoker_;
  std::vector<std::string> events_;
  // The "text" of every "TextFileReader"/"Read", as delivered.
  std::vector<std::string> texts_;

 private:
  static bool Record(void* user, const char* type, const char* event, const char*, void* dictionary) {
    const std::string_view kind(type);
    if (kind != "SkinFileExtract" && kind != "DirectorySize" && kind != "TextFileReader") return true;
    ScriptObjectTest* test = static_cast<ScriptObjectTest*>(user);
    std::string line = std::string(type) + "/" + event;
    if (dictionary != nullptr) line += " " + ToJSON(dictionary);
    test->events_.push_back(line);
    if (line.rfind("TextFileReader/Read", 0) == 0)
      test->texts_.push_back(Dictionary_GetStringByKey(dictionary, "text").value_or("<none>"));
    return true;
  }
};

}  // namespace test
