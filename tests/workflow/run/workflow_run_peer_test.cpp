// Workflow runs against a python3 server: two runs of one address make one
// request, the second served from the "workflow" response cache.
#include "workflow/run/workflow-run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/data/dictionary.h"
#include "core/notify/notification.h"
#include "tests/support/python_http_peer.h"
#include "tests/workflow/support/task_fixture.h"
#include "tests/workflow/support/test_workflow_run.h"
#include "workflow/engine/workflow.h"

namespace {

class WorkflowRunPeer : public test::TaskTest {
 protected:
  bool Until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      main_.PumpUntil(done, 10);
      Pump();
    }
    return true;
  }

  test::TestWorkflowRun run_;
  test::PythonHttpPeer server_;
};

TEST_F(WorkflowRunPeer, TwoRunsOfOneAddressMakeOneRequest) {
  ASSERT_TRUE(server_.ok());
  server_.Answer("/flow.yaml", {{200, {{"Content-Type", "application/yaml"}}, "load: {type: Test, outcome: done}\n"}});
  const std::string url = server_.Url("/flow.yaml");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    NotificationCenter_FireWithJSON("WorkflowRun", "Start", nullptr, R"({"url": "%s"})", url.c_str());
    ASSERT_TRUE(Until([&] { return run_.Starts() == run + 1 && !run_.Fetching(); }));
    ::Workflow* workflow = run_.Get(url);
    ASSERT_NE(workflow, nullptr);
    // The run's "load" macro task and the document's own load under it.
    EXPECT_EQ(Dictionary_ItemGetCount(Workflow_GetDictionaryHandle(workflow)), 2);
  }
  EXPECT_EQ(server_.Count("/flow.yaml"), 1);
  EXPECT_EQ(WorkflowRun_GetRunningCount(), 2);
}

}  // namespace
