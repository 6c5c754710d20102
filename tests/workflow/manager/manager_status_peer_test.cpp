// The manager's status as a script sees it: the batch a script observer
// receives, read by python3's json module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/interop/interop.h"
#include "core/notify/notification.h"
#include "tests/support/fake_time.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "tests/workflow/support/task_fixture.h"
#include "workflow/manager/manager.h"
#include "workflow/engine/workflow.h"

namespace {

bool NoSleep(bool) { return true; }

bool RecordBatch(void* user, const char*, const char* json) {
  static_cast<std::vector<std::string>*>(user)->push_back(json);
  return true;
}

class ManagerStatusPeerTest : public test::TaskTest {
 protected:
  ManagerStatusPeerTest() {
    WorkflowManager_Init();
    WorkflowManager_SetSleepHook(NoSleep);
    WorkflowManager_SetFlowControl(false);
    Interop_AddExecuteCallback(&handle_, &batches_, RecordBatch);
  }
  ~ManagerStatusPeerTest() override {
    Interop_RemoveExecuteCallback(&handle_);
    WorkflowManager_Remove();
    Interop_Process();
  }

  void Loop() {
    for (int i = 0; i < 4; ++i) {
      Pump();
      Interop_Process();
    }
  }

  test::FakeTime time_{7000.0};
  test::TempDir dir_;
  std::vector<std::string> batches_;
  InteropExecuteCallback* handle_ = nullptr;
};

TEST_F(ManagerStatusPeerTest, TwoChangesBeforeDeliveryReachAScriptAsOneStatus) {
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(NotificationCenter_AddObserverInterop("WorkflowManager", "Status", "status-observer"));
  ::Workflow* a = Workflow(R"({"install": {"type": "Test"}, "state": {"type": "Test"}})").get();
  ::Workflow* b = Workflow(R"({"install": {"type": "Test"}})").get();
  WorkflowManager_SetMaximumActiveTasks(1);
  ASSERT_TRUE(WorkflowManager_QueueTask(a, "install"));
  time_.Advance(1.0);
  WorkflowManager_Process();  // first change: a runs
  ASSERT_TRUE(WorkflowManager_QueueTask(b, "install"));
  time_.Advance(1.0);
  WorkflowManager_Process();  // second change before delivery: b waits
  Loop();
  std::string all;
  for (const std::string& batch : batches_) all += batch + "\n";
  const std::string path = test::WriteBytes(dir_, "batches.json", std::vector<uint8_t>(all.begin(), all.end()));
  const std::string script =
      "import json,sys\n"
      "found=[]\n"
      "for line in open(sys.argv[1]):\n"
      "  line=line.strip()\n"
      "  if not line: continue\n"
      "  for record in json.loads(line, object_pairs_hook=lambda pairs: pairs):\n"
      "    record=dict(record)\n"
      "    info=record.get('info')\n"
      "    if info is None: continue\n"
      "    found.append(info)\n"
      "print(len(found))\n"
      "for info in found: print(','.join(k for k,v in (info if isinstance(info,list) else [])))\n"
      "for info in found:\n"
      "  d=json.loads(json.dumps(dict(info)), object_pairs_hook=dict)\n"
      "  print(len(d['queued']), len(d['active']))\n";
  const std::string script_path =
      test::WriteBytes(dir_, "read.py", std::vector<uint8_t>(script.begin(), script.end()));
  const auto answer = test::RunCommand("python3 " + script_path + " " + path);
  NotificationCenter_RemoveObserverInterop("WorkflowManager", "Status", "status-observer");
  ASSERT_TRUE(answer) << all;
  EXPECT_EQ(*answer, "1\nprogress,active,available,dependencies,queued,queuedDependencies,workflowId,errors\n1 1\n") << all;
}

}  // namespace
