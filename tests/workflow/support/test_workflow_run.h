// A stand-in for the workflow run: answers "WorkflowRun"/"Start" for the
// fixture documents it was given, by URL. The fixture becomes a global
// Workflow with the test task type; the run fires "WorkflowRun"/"RunStart"
// and "Run" with the start's arguments and queues "load" in the workflow.
// A URL it does not know is left alone (no run starts). Main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/workflow/test_workflow.h"

namespace test {

class TestWorkflowRun {
 public:
  TestWorkflowRun();
  ~TestWorkflowRun();
  TestWorkflowRun(const TestWorkflowRun&) = delete;
  TestWorkflowRun& operator=(const TestWorkflowRun&) = delete;

  // The document (JSON or YAML text) served for url.
  void Serve(const std::string& url, const std::string& document);
  // The workflows started so far, by URL (null when none started).
  ::Workflow* Get(const std::string& url) const;
  // Lets the workflow of that run go (as if its last holder released it).
  void Drop(const std::string& url);
  int Starts() const { return starts_; }

 private:
  static bool OnStart(void* user, const char* type, const char* notification, const char* sender, void* payload);

  std::map<std::string, std::string> documents_;
  std::map<std::string, std::unique_ptr<TestWorkflow>> runs_;
  int starts_ = 0;
};

}  // namespace test
