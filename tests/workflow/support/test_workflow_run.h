// Workflows served to the library's workflow run: documents written to
// files in a temporary folder (file: URLs) or committed into the "workflow"
// web cache as the host's skin hook does, the test task type "Test" added to
// every workflow a run makes, and the runs' workflows found again by URL.
// Main thread.
#pragma once

#include <map>
#include <string>

#include "tests/support/temp_dir.h"

struct Workflow;

namespace test {

class TestWorkflowRun {
 public:
  TestWorkflowRun();
  ~TestWorkflowRun();
  TestWorkflowRun(const TestWorkflowRun&) = delete;
  TestWorkflowRun& operator=(const TestWorkflowRun&) = delete;

  // Writes the document (JSON or YAML text) to a file named `name` and
  // answers its file: URL.
  std::string Serve(const std::string& name, const std::string& document);
  // Commits the document into the "workflow" cache under `url`.
  static void ServeCached(const std::string& url, const std::string& document);
  // The workflow whose run started with that URL, while it lives (null
  // otherwise).
  ::Workflow* Get(const std::string& url) const;
  // The instance id of that workflow (empty before its run started).
  std::string IdOf(const std::string& url) const;
  int Starts() const { return starts_; }

 private:
  static bool OnRunStart(void* user, const char* type, const char* notification, const char* sender, void* payload);
  static bool OnRegister(void* user, const char* type, const char* notification, const char* sender, void* payload);

  TempDir dir_;
  std::map<std::string, std::string> workflows_;  // URL -> workflow id
  int starts_ = 0;
};

}  // namespace test
