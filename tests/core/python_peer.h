// Runs a python3 snippet over bytes written to a file in the test's own
// temporary directory, as a peer implementation to compare against. The
// snippet sees the bytes as `d` and writes its answer to standard output.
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

  std::string Python(const std::string& script, const std::vector<uint8_t>& input) {
    const std::string path = directory_ + "/input";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    const std::string command =
        "python3 -c 'import base64,sys; d=open(sys.argv[1],\"rb\").read(); " + script + "' " + path;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "<python3 did not start>";
    std::string output;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
  }

 private:
  std::string directory_;
};

}  // namespace test
