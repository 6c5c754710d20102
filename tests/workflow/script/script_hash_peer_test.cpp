// The method hashes against python's zlib.crc32.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/data/dictionary.h"
#include "tests/support/peer_command.h"
#include "tests/workflow/script/script_fixture.h"

namespace {

using test::AllMethods;
using test::ClassMethods;
using ScriptHashTest = test::ScriptClassesTest;

// Python's zlib.crc32 of each name as a signed 32-bit value, one per line.
std::vector<int64_t> SignedCrc32(const std::vector<std::string>& names) {
  std::string command =
      "python3 -c 'import sys,zlib\nfor n in sys.argv[1:]:\n c=zlib.crc32(n.encode())\n "
      "print(c-(1<<32) if c>=1<<31 else c)'";
  for (const std::string& name : names) command += " " + name;
  std::vector<int64_t> hashes;
  const std::optional<std::string> output = test::RunCommand(command);
  EXPECT_TRUE(output.has_value());
  std::istringstream lines(output.value_or(""));
  for (int64_t hash = 0; lines >> hash;) hashes.push_back(hash);
  return hashes;
}

// Each of the 116 names, with python's signed CRC-32 under "#methodHash" and
// a "method" text that names nothing, is a method of its class: it answers,
// or (having arguments) complains about its first one; an unknown hash is
// refused without a word.
TEST_F(ScriptHashTest, EveryMethodIsSelectedByPythonsSignedCrc32OfItsName) {
  std::vector<std::string> names;
  for (const ClassMethods& entry : AllMethods())
    for (const char* method : entry.methods) names.emplace_back(method);
  ASSERT_EQ(names.size(), 116u);
  const std::vector<int64_t> hashes = SignedCrc32(names);
  ASSERT_EQ(hashes.size(), names.size());
  size_t index = 0;
  int negative = 0;
  for (const ClassMethods& entry : AllMethods()) {
    void* object = std::string(entry.class_name) == "Task"       ? static_cast<void*>(task_)
                   : std::string(entry.class_name) == "Workflow" ? static_cast<void*>(workflow_.get())
                                                                 : nullptr;
    for (const char* method : entry.methods) {
      const int64_t hash = hashes[index++];
      negative += hash < 0;
      void* arguments = Dictionary_Create();
      void* result = Dictionary_Create();
      Dictionary_SetStringByKey(arguments, "method", "unnamed");
      Dictionary_SetIntByKey(arguments, "#methodHash", hash);
      CaptureLog();
      const bool answered = entry.invoke(object, arguments, result);
      const std::string log = LogText();
      const std::string missing = std::string("Parameter missing (") + entry.class_name + ".unnamed::";
      EXPECT_TRUE(answered || log.find(missing) != std::string::npos) << entry.class_name << "." << method << log;
      Dictionary_Release(&arguments);
      Dictionary_Release(&result);
    }
  }
  EXPECT_GT(negative, 0) << "some hashes have the top bit set";
  EXPECT_EQ(crashes_, 1) << "crash asked the hook";
  void* arguments = Dictionary_Create();
  void* result = Dictionary_Create();
  Dictionary_SetStringByKey(arguments, "method", "getName");
  Dictionary_SetIntByKey(arguments, "#methodHash", 12345);
  CaptureLog();
  EXPECT_FALSE(Task_Invoke(task_, arguments, result));
  EXPECT_EQ(LogText().find("unnamed"), std::string::npos);
  Dictionary_Release(&arguments);
  Dictionary_Release(&result);
}

}  // namespace
