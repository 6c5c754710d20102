// Workflows served to the library's workflow run: documents written to
// files in a temporary folder (file: URLs) or committed into the "workflow"
// web cache as the host's skin hook does, the test task types "Test" and
// "Macro" added to every workflow a run makes, and the runs' workflows and
// tasks found again by URL. Unsigned documents load while it lives.
//
// "Macro" stands for the task library's macro task in the run's "load": it
// adds its "keyValuePairs" to its workflow's macros and completes, which runs
// its "complete" entry. Main thread.
#pragma once

#include <map>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

struct Task;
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
  // The run task that fetched that URL, while it lives (null otherwise).
  Task* TaskOf(const std::string& url) const;
  int Starts() const { return starts_; }
  // Whether a run made its workflow and has not finished its first fetch.
  bool Fetching() const { return !fetching_.empty(); }

 private:
  static bool OnRunStart(void* user, const char* type, const char* notification, const char* sender, void* payload);
  static bool OnRun(void* user, const char* type, const char* notification, const char* sender, void* payload);
  static bool OnRegister(void* user, const char* type, const char* notification, const char* sender, void* payload);

  TempDir dir_;
  std::map<std::string, std::string> workflows_;  // URL -> workflow id
  std::map<std::string, std::string> tasks_;      // URL -> run task id
  std::set<std::string> fetching_;                // workflow ids
  bool authenticate_;
  int starts_ = 0;
};

}  // namespace test
