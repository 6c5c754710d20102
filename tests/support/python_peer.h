// Runs one python3 expression over several byte buffers, written to files in
// the test's own temporary directory, as a peer implementation to compare
// against. The expression sees a buffer as `d` and gives a one-line text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test {

class PythonPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/python-peer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // One answer per input, in order.
  std::vector<std::string> Python(const std::string& expression, const std::vector<std::vector<uint8_t>>& inputs) {
    std::string command =
        "python3 -c 'import base64,sys\nfor p in sys.argv[1:]:\n d=open(p,\"rb\").read()\n print(" + expression +
        ")'";
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string path = directory_ + "/input" + std::to_string(i);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(inputs[i].data()), static_cast<std::streamsize>(inputs[i].size()));
      command += " " + path;
    }
    std::vector<std::string> answers;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return answers;
    std::string output;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
      answers.push_back(output.substr(start, end - start));
    }
    return answers;
  }

 private:
  std::string directory_;
};

}  // namespace test
