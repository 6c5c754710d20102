// The fixture workflow written in YAML and, through python3's own YAML and
// JSON modules, the same document in JSON: both give one Dictionary and run
// load -> start -> unload to the same events.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "tests/support/fake_time.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/engine/workflow.h"

namespace {

// "defaults.missing" and "optional?" name nothing in the document, and load must succeed all the
// same. The outcome "hold" keeps start running until it is cancelled, which gives unload a running
// task to end. The other tasks with an outcome get "done" from defaults.base.
constexpr const char* kFixture = R"(# The fixture workflow: every engine-read key in one document.
defaults:
  base:
    type: Test
    outcome: done
  quiet:
    ignoreError: true
load:
  template: [defaults.base, defaults.quiet, defaults.missing]
  status: [Loading, Loaded, Load failed]
  error: Load_Warning_Ignored
  success:
    action: prepare
    note: from load
  complete: "optional?"
prepare:
  template: defaults.base
  status:
    start: Preparing
    success: Prepared
start:
  type: Test
  outcome: hold
  title: Main action
  status: Starting
state:
  template: defaults.base
  error: Custom_Error_1
  ignoreError: [Custom_Error_1, Other]
  success: hidden
"#hidden":
  template: defaults.base
  errorMap:
    "1": Mapped_Error_One
unload:
  template: defaults.base
  failure: prepare
)";

class WorkflowPeerTest : public test::TaskTest {
 protected:
  // The "WorkflowEvent"/"Complete"s of one run as "<name> ok|failed
  // [cancelled] [errors]"; the document is kept in document_.
  std::vector<std::string> Run(const std::string& path) {
    ::Workflow* workflow = Workflow_Create();
    // The type has to be known before the queued tasks are created from the document.
    Workflow_RegisterTaskHandler(workflow, &test::kTestTaskType);
    EXPECT_TRUE(Workflow_LoadFile(workflow, path.c_str())) << path;
    // Kept as text because the workflow is released before this method returns.
    document_ = test::ToJSON(Workflow_GetDictionaryHandle(workflow));
    std::vector<std::string> lines;
    NotificationCenter_AddInstanceObserver(
        "WorkflowEvent", "Complete", reinterpret_cast<const char*>(workflow), &lines,
        [](void* user, const char*, const char*, const char*, void* payload) {
          // The defaults set here stand if the payload lacks a key, so a gap shows up in the line
          // and does not leave a value undefined.
          const char* name = "";
          Dictionary_GetStringPtrByKey(payload, "name", &name);
          bool successful = false;
          bool cancelled = false;
          Dictionary_GetBooleanByKey(payload, "successful", &successful);
          Dictionary_GetBooleanByKey(payload, "cancelled", &cancelled);
          std::string line = std::string(name) + (successful ? " ok" : " failed") + (cancelled ? " cancelled" : "");
          void* errors = nullptr;
          // The part is left out when there is no error list. A single error prints as a bare JSON
          // string without brackets, as the expected line for start shows.
          if (Dictionary_GetListByKey(payload, "errors", &errors)) line += " " + test::ToJSON(errors);
          static_cast<std::vector<std::string>*>(user)->push_back(line);
          return true;
        });
    for (const char* name : {"load", "state", "start"}) Workflow_QueueTask(workflow, name, nullptr, nullptr, nullptr);
    // Each round moves the clock by one poll interval and then delivers what became due; twelve
    // rounds leave room for load and state to finish and for start to begin.
    for (int i = 0; i < 12; ++i) {
      time_.Advance(kWorkflowPollInterval);
      Settle();
    }
    // Makes sure that unload meets a task still running; otherwise the cancelled line for start
    // would prove nothing.
    EXPECT_TRUE(Workflow_IsTaskRunning(workflow, "start"));
    Workflow_QueueTask(workflow, "unload", nullptr, nullptr, nullptr);
    for (int i = 0; i < 12; ++i) {
      time_.Advance(kWorkflowPollInterval);
      Settle();
    }
    EXPECT_FALSE(Workflow_IsActivated(workflow));
    // The observer points at the local list, so it is removed before the release and the last
    // Settle, neither of which may add to the list.
    NotificationCenter_RemoveObservers(&lines);
    Workflow_Release(&workflow);
    Settle();
    return lines;
  }

  // Kept for the whole test, because both runs load their files from here.
  test::TempDir dir_;
  test::FakeTime time_{3000.0};
  std::string document_;
};

TEST_F(WorkflowPeerTest, YAMLAndItsJSONFormRunAlike) {
  ASSERT_TRUE(test::HaveProgram("python3"));
  const std::string yaml_path = dir_ / "fixture.yaml";
  // The temporary stream closes the file at the end of the statement, so python3 reads it
  // complete.
  std::ofstream(yaml_path) << kFixture;
  // The path is passed as an argument, which spares quoting it inside the python text.
  const std::optional<std::string> json = test::RunCommand(
      "python3 -c 'import json, sys, yaml; json.dump(yaml.safe_load(open(sys.argv[1])), sys.stdout)' " + yaml_path);
  ASSERT_TRUE(json.has_value());
  // The upper-case extension must lead to the JSON reader as well.
  const std::string json_path = dir_ / "fixture.JSON";
  std::ofstream(json_path) << *json;

  const std::vector<std::string> from_yaml = Run(yaml_path);
  // Copied now because the second run overwrites document_.
  const std::string yaml_document = document_;
  const std::vector<std::string> from_json = Run(json_path);
  EXPECT_EQ(yaml_document, document_);
  EXPECT_EQ(from_yaml, from_json);
  // Equal runs could still be equally wrong, so one is also checked against fixed lines. Only the
  // four queued tasks appear: prepare and hidden, named by success keys, add no line. The end of
  // start comes before that of unload, because unload cancels it first.
  EXPECT_EQ(from_yaml, (std::vector<std::string>{"load ok", "state ok", R"(start failed cancelled "Task_Error_Cancelled")",
                                                 "unload ok"}));
}

}  // namespace
