// The command-line hand-off and the restart arguments, read back by their
// real readers: python's json for the hand-off, a restarted python program
// for the restart line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/notify/notification.h"
#include "core/runtime/cmdline.h"
#include "host/host-internal.h"
#include "host/host.h"
#include "core/runtime/host-switches-internal.h"
#include "tests/support/main_thread.h"
#include "tests/support/peer_command.h"
#include "tests/support/temp_dir.h"
#include "workflow/app/workflow-app.h"

namespace {

std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  for (std::string& item : items) pointers.push_back(item.data());
  return pointers;
}

// What python's json reads from the text, one item per line.
std::string PythonArgs(const test::TempDir& dir, const std::string& json) {
  const std::string path = dir / "handoff.json";
  EXPECT_TRUE(test::WriteFile(path, json));
  return test::RunCommand("python3 -c 'import json,sys; print(\"\\n\".join(json.load(open(sys.argv[1]))[\"args\"]))' " +
                          path)
      .value_or("(python refused the text)");
}

class HandOffPeerTest : public ::testing::Test {
 protected:
  HandOffPeerTest() {
    host::impl::Switches_ResetEmbeddedCommandLine();
  }
  test::TempDir dir_;
};

TEST_F(HandOffPeerTest, FiltersSwitchesAndEscapesForJson) {
  std::vector<std::string> items = {"--skin=/s", "--open=\"tarnex://x?a=\\\"b\\\"\"", "--crashreport",
                                    "--wfworker",  "--proxy=http://p:1",           "--cef",
                                    "plain \"quoted\" \\ tab\t",
                                    "--lang=de"};
  std::vector<char*> pointers = Pointers(items);
  const std::string json = host::impl::HandOffJson(pointers, host::impl::kHandOffBufferSize - 1);
  ASSERT_FALSE(json.empty());
  // proxy is a core switch: it stays behind too.
  EXPECT_EQ(PythonArgs(dir_, json), std::string("--open=\"tarnex://x?a=\\\"b\\\"\"\nplain \"quoted\" \\ tab\t\n--lang=de\n"));
  std::vector<std::string> removed_only = {"--skin=/s", "--elevated", "--maxdays=3"};
  std::vector<char*> removed_pointers = Pointers(removed_only);
  EXPECT_EQ(host::impl::HandOffJson(removed_pointers, 4095), "");
}

TEST_F(HandOffPeerTest, TooLongDropsWholeTrailingArguments) {
  std::vector<std::string> items;
  for (int i = 0; i < 40; ++i) items.push_back("--item" + std::to_string(i) + "=" + std::string(150, 'a' + i % 26));
  std::vector<char*> pointers = Pointers(items);
  const std::string json = host::impl::HandOffJson(pointers, host::impl::kHandOffBufferSize - 1);
  ASSERT_LE(json.size(), 4095u);
  const std::string read = PythonArgs(dir_, json);
  // Every item python reads is whole and in order; the rest are gone.
  std::string expected;
  size_t kept = 0;
  for (const std::string& item : items) {
    if (expected.size() + item.size() + 1 > read.size()) break;
    expected += item + "\n";
    ++kept;
  }
  EXPECT_EQ(read, expected);
  EXPECT_GT(kept, 20u);
  EXPECT_LT(kept, items.size());
}

// The restart line reaches a restarted program as the same arguments.
class RestartPeerTest : public ::testing::Test {
 protected:
  RestartPeerTest() {
    host::impl::Switches_ResetEmbeddedCommandLine();
    NotificationCenter_Init();
    program_ = dir_ / "restarted.py";
    output_ = dir_ / "argv.json";
    test::WriteFile(program_, "#!/usr/bin/env python3\nimport json, sys\nopen('" + output_ +
                                  ".tmp', 'w').write(json.dumps(sys.argv[1:]))\nimport os\nos.rename('" + output_ +
                                  ".tmp', '" + output_ + "')\n");
    test::RunCommand("chmod +x " + program_);
    // The restarted program counts as our own file: no signature gate.
    hooks_ = *WorkflowApp_SetHooks(nullptr);
    hooks_.module_file = [] { return program_path_; };
    program_path_ = program_;
    WorkflowApp_SetHooks(&hooks_);
  }
  ~RestartPeerTest() override {
    WorkflowApp_SetHooks(nullptr);
    NotificationCenter_Remove();
  }

  // The argv the restarted program saw, as python's json list text.
  std::string RunRestart(const std::string& arguments) {
    EXPECT_TRUE(Host_PlatformRestart(program_.c_str(), arguments.c_str(), 2));
    for (int i = 0; i < 10000 && test::ReadFile(output_).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return test::RunCommand("python3 -c 'import json,sys; print(\"|\".join(json.load(open(sys.argv[1]))))' " + output_)
        .value_or("(no argv)");
  }

  test::MainThread main_;
  test::TempDir dir_;
  std::string program_;
  std::string output_;
  WorkflowAppHooks hooks_{};
  static inline std::string program_path_;
};

TEST_F(RestartPeerTest, EachArgumentArrivesWhole) {
  std::vector<std::string> items = {"--skin=/path with blanks/skin", "--title=say \"hi\"", "--name=it's",
                                    "$(touch " + dir_.path() + "pwned)", "`id`", "--wfworker", "--debugfileid=7",
                                    "--proxy=http://p:1", "two words"};
  std::vector<char*> pointers = Pointers(items);
  const std::string line = host::impl::RestartArguments(pointers);
  // The switches only this process uses stay behind.
  EXPECT_EQ(line.find("wfworker"), std::string::npos);
  EXPECT_EQ(line.find("debugfileid"), std::string::npos);
  EXPECT_EQ(RunRestart(line),
            "--skin=/path with blanks/skin|--title=say \"hi\"|--name=it's|$(touch " + dir_.path() +
                "pwned)|`id`|--proxy=http://p:1|two words\n");
  EXPECT_TRUE(test::ReadFile(dir_ / "pwned").empty());
}

}  // namespace
