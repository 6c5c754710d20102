#include "core/runtime/host-switches.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/runtime/cmdline.h"
#include "core/trust/executable.h"
#include "core/runtime/host-switches-internal.h"
#include "skin/app/switches.h"
#include "tests/support/elf_fixture.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/switches.h"

namespace {

using host::ChildType;

// Names that appear in some table or are plainly host switches, so that
// every table is checked both ways over one set.
const std::vector<std::string> kCandidates = {
    "append", "cmdline", "commit", "crashautosend", "crashid", "crashreport", "debug", "debugdir",
    "debugfile", "debugfileid", "debuginterop", "debugthread", "devserver", "devtools",
    "disable-setuid-sandbox", "disablesecurity", "elevated", "maxdays", "memoryreport", "memorytest",
    "memorytracking", "no-sandbox", "open", "perday", "perprocess", "proxy", "proxy-wpad", "session",
    "skin", "type", "verbose", "wfendpoint", "wfselfupdate", "wfworker", "Skin", "", "skin ", "window",
};

std::set<std::string> Passed(ChildType type) {
  std::set<std::string> passed;
  for (const std::string& name : kCandidates)
    if (host::ShouldPassSwitchToChild(name, type)) passed.insert(name);
  return passed;
}

class SwitchesTest : public ::testing::Test {
 protected:
  SwitchesTest() : original_(Executable_GetCurrentModuleAppPath()) { host::impl::Switches_ResetEmbeddedCommandLine(); }
  ~SwitchesTest() override {
    Executable_SetCurrentModuleAppPath(original_.c_str());
    host::impl::Switches_ResetEmbeddedCommandLine();
  }
  // Makes the running application a program file whose embedded command
  // line is `line` (none for an empty text).
  void Embed(const std::string& line) {
    const std::string path = dir_ / ("app" + std::to_string(++count_));
    const std::string json = line.empty() ? "{}" : "{\"CommandLine\": \"" + line + "\"}";
    ASSERT_TRUE(test::WriteFile(path, test::MakeElf({{".version.json", json}})));
    Executable_SetCurrentModuleAppPath(path.c_str());
  }

  test::TempDir dir_;
  std::string original_;
  int count_ = 0;
};

TEST_F(SwitchesTest, ChildTablesAsListed) {
  const std::set<std::string> no_sandbox = {"append", "cmdline", "commit", "debug", "debugdir", "debugfile",
                                            "debugfileid", "debugthread", "devserver", "memoryreport",
                                            "memorytest", "memorytracking", "perday", "perprocess", "skin",
                                            "verbose"};
  const std::set<std::string> sandboxed = {"append", "cmdline", "commit", "debug", "debugfileid", "debugthread",
                                           "devserver", "disable-setuid-sandbox", "memoryreport", "memorytest",
                                           "memorytracking", "perday", "perprocess", "skin", "verbose"};
  const std::set<std::string> crash = {"append", "cmdline", "commit", "debug", "debugdir", "debugfile",
                                       "debugthread", "devserver", "memoryreport", "memorytest", "memorytracking",
                                       "perday", "perprocess", "skin", "verbose"};
  EXPECT_EQ(Passed(ChildType::kBrowserNoSandbox), no_sandbox);
  EXPECT_EQ(Passed(ChildType::kBrowserSandboxed), sandboxed);
  EXPECT_EQ(Passed(ChildType::kCrashReporter), crash);
  std::set<std::string> restart(kCandidates.begin(), kCandidates.end());
  for (const char* withheld : {"debugfileid", "wfendpoint", "wfselfupdate", "wfworker"}) restart.erase(withheld);
  EXPECT_EQ(Passed(ChildType::kRestart), restart);
  // A kind value outside the enumeration passes everything.
  EXPECT_TRUE(host::ShouldPassSwitchToChild("wfworker", static_cast<ChildType>(7)));
}

TEST_F(SwitchesTest, EdgeCasesOfInheritance) {
  // skin reaches every browser child and the sender but not the running instance.
  for (ChildType type : {ChildType::kBrowserNoSandbox, ChildType::kBrowserSandboxed, ChildType::kCrashReporter})
    EXPECT_TRUE(host::ShouldPassSwitchToChild("skin", type));
  EXPECT_TRUE(host::ShouldRemoveSwitch("skin"));
  // debugfileid: both browser children, neither the sender nor a restart.
  EXPECT_TRUE(host::ShouldPassSwitchToChild("debugfileid", ChildType::kBrowserNoSandbox));
  EXPECT_TRUE(host::ShouldPassSwitchToChild("debugfileid", ChildType::kBrowserSandboxed));
  EXPECT_FALSE(host::ShouldPassSwitchToChild("debugfileid", ChildType::kCrashReporter));
  EXPECT_FALSE(host::ShouldPassSwitchToChild("debugfileid", ChildType::kRestart));
  // proxy reaches a restart but no browser child.
  EXPECT_TRUE(host::ShouldPassSwitchToChild("proxy", ChildType::kRestart));
  EXPECT_FALSE(host::ShouldPassSwitchToChild("proxy", ChildType::kBrowserNoSandbox));
  EXPECT_FALSE(host::ShouldPassSwitchToChild("proxy", ChildType::kBrowserSandboxed));
  // Case-sensitive.
  EXPECT_FALSE(host::ShouldPassSwitchToChild("Skin", ChildType::kCrashReporter));
  EXPECT_FALSE(host::ShouldRemoveSwitch("Skin"));
}

TEST_F(SwitchesTest, EmbeddedCommandLineSwitchesAreNeverPassed) {
  Embed("--proxy=http://p:1 --skin=/s --verbose");
  for (ChildType type : {ChildType::kBrowserNoSandbox, ChildType::kBrowserSandboxed, ChildType::kCrashReporter,
                         ChildType::kRestart}) {
    EXPECT_FALSE(host::ShouldPassSwitchToChild("skin", type));
    EXPECT_FALSE(host::ShouldPassSwitchToChild("verbose", type));
  }
  EXPECT_FALSE(host::ShouldPassSwitchToChild("proxy", ChildType::kRestart));
  EXPECT_TRUE(host::ShouldPassSwitchToChild("debug", ChildType::kCrashReporter));
  // Read once: a later change of the embedded line is not seen.
  Embed("");
  EXPECT_FALSE(host::ShouldPassSwitchToChild("skin", ChildType::kCrashReporter));
}

TEST_F(SwitchesTest, HandOffFiltersAsListed) {
  std::set<std::string> host_removed;
  std::set<std::string> workflow_removed;
  for (const std::string& name : kCandidates) {
    if (host::ShouldRemoveSwitch(name)) host_removed.insert(name);
    if (workflow::ShouldRemoveSwitch(name)) workflow_removed.insert(name);
  }
  EXPECT_EQ(host_removed, (std::set<std::string>{"crashautosend", "crashid", "crashreport", "devserver", "devtools",
                                                 "disablesecurity", "elevated", "skin"}));
  EXPECT_EQ(workflow_removed,
            (std::set<std::string>{"debuginterop", "maxdays", "wfendpoint", "wfselfupdate", "wfworker"}));
}

}  // namespace
